#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/AI/AIAssistantTypes.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"
#include "OrvaneUI/Assistant/ComposeAIResult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {
struct ViewServices;
}

namespace orvane::ui {

// The assistant's own reply proposals and their tones.
using orvane::AIQuickReply;
using orvane::ReplyTone;
using orvane::VoiceEngine;

// The services the compose window's writing help calls: the stored message
// a reply, forward or reopened draft comes from, the templates, the
// assistant's proposals and completions, and dictation. Each is a narrow
// face so that tests can put the real database, or a double, behind it.
struct ComposeHelpServices {
    std::function<orvane::Task<std::optional<Message>>(QString messageID)> fetchMessage;
    std::function<orvane::Task<QList<MessageStore::AttachmentInfo>>(QString messageID)> fetchAttachments;
    // The names a queued message's recipients were given, by address in
    // lower case; empty where none are kept.
    std::function<orvane::Task<QHash<QString, QString>>(QString messageID)> fetchRecipientNames;
    std::function<orvane::Task<QByteArray>(QString messageID, QString attachmentID, Account account)>
        fetchAttachmentData;
    // Those attachments fetched into the cache over one connection, before
    // fetchAttachmentData takes them one by one; never throws. Empty where
    // nothing is fetched ahead.
    std::function<orvane::Task<>(QString messageID, QStringList attachmentIDs, Account account)>
        fetchAttachmentsIntoCache;
    std::function<orvane::Task<QList<EmailTemplate>>()> fetchTemplates;
    std::function<orvane::Task<>(EmailTemplate)> recordTemplateUsage;
    // Three proposals in three tones; throws when the service fails. Empty
    // where no assistant is wired: then no proposal is asked for.
    std::function<orvane::Task<QList<AIQuickReply>>(QString subject, QString bodyText, QString senderName)>
        generateQuickReplies;
    // One next sentence, or empty text; throws when the service fails.
    // Empty where no language-model client is wired: then none is offered.
    std::function<orvane::Task<QString>(QString prefix, QString context, std::optional<QString> tone,
                                        AIService service)>
        suggestCompletion;
    // Dictation; none where no engine is wired.
    VoiceEngine *voice = nullptr;
    // The private folder (0700) forwarded attachments are copied into.
    QString forwardFolder;

    // The program's stores, assistant, dictation and language-model client
    // among `engines`; one missing there leaves its help empty.
    static ComposeHelpServices standard(const ViewServices &engines);
};

} // namespace orvane::ui
