#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/AI/AIAssistantTypes.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneUI/Assistant/ComposeAIResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::ui {

// The assistant's own reply proposals and their tones.
using orvane::AIQuickReply;
using orvane::ReplyTone;

// What the dictation engine reports when it cannot listen.
class VoiceEngineError : public OrvaneError {
public:
    enum class Kind { notAuthorized, recognizerUnavailable, alreadyListening, audioEngineFailure };
    explicit VoiceEngineError(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_message;
};

// Live dictation. startListening calls onResult with the whole best
// transcript heard so far, for every partial result and the final one, from
// any thread.
class VoiceEngine {
public:
    virtual ~VoiceEngine() = default;
    virtual orvane::Task<bool> requestAuthorization() = 0;
    virtual orvane::Task<> startListening(std::function<void(QString)> onResult) = 0;
    virtual void stopListening() = 0;

    // The process's engine. On Linux no speech recognizer is available:
    // permission is granted and listening fails with recognizerUnavailable.
    static std::shared_ptr<VoiceEngine> shared();
};

// The services the compose window's writing help calls: the stored message
// a reply, forward or reopened draft comes from, the templates, the
// assistant's proposals and completions, and dictation. Each is a narrow
// face so that tests can put the real database, or a double, behind it.
struct ComposeHelpServices {
    std::function<orvane::Task<std::optional<Message>>(QString messageID)> fetchMessage;
    std::function<orvane::Task<QList<MessageStore::AttachmentInfo>>(QString messageID)> fetchAttachments;
    std::function<orvane::Task<QByteArray>(QString messageID, QString attachmentID, Account account)>
        fetchAttachmentData;
    std::function<orvane::Task<QList<EmailTemplate>>()> fetchTemplates;
    std::function<orvane::Task<>(EmailTemplate)> recordTemplateUsage;
    // Three proposals in three tones; throws when the service fails. Empty
    // where no assistant is wired: then no proposal is asked for.
    std::function<orvane::Task<QList<AIQuickReply>>(QString subject, QString bodyText, QString senderName)>
        generateQuickReplies;
    // One next sentence, or empty text; throws when the service fails.
    std::function<orvane::Task<QString>(QString prefix, QString context, std::optional<QString> tone,
                                        AIService service)>
        suggestCompletion;
    std::shared_ptr<VoiceEngine> voice;
    // The private folder (0700) forwarded attachments are copied into.
    QString forwardFolder;

    static ComposeHelpServices standard();
};

} // namespace orvane::ui
