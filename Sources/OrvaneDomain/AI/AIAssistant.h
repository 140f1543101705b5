#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/AI/AIAssistantTypes.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"
#include "OrvaneDomain/Triage/TriageScore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

class AIServiceClient;
class PHIPAScanner;

// The mail-facing side of the AI features: writes the prompts for
// summaries, replies, compose help, inbox questions, snooze suggestions and
// priority scores, sends each as one request through the client the
// program's composition root hands it, and reads the model's free text into
// values. Sorting mail into categories and bundles is a local keyword test
// that asks no model.
//
// Lives on the main thread; operations await the client, so several may be
// in flight at once. Only the thread summary is scanned for health
// information before it leaves, with a scanner of the assistant's own.
class AIAssistant {
public:
    // One message of a thread to summarise.
    struct ThreadMessage {
        std::optional<QString> subject;
        // The sender as the caller wants it shown.
        QString from;
        QString body;
    };
    // One recent message an inbox question may be about.
    struct InboxEntry {
        QString subject;
        QString from;
        QString snippet;
    };
    struct PriorityResult {
        TriageScore::PriorityTier tier = TriageScore::PriorityTier::normal;
        // Within 0 to 1.
        float score = 0.5f;
        QString reasoning;
    };

    // `client`: the one every request goes through; until one is given (and
    // after it is taken back with none) a request fails with requestFailed
    // and nothing is sent. The program's composition root makes one
    // assistant and hands it to the views and the integrations alike.
    explicit AIAssistant(std::shared_ptr<AIServiceClient> client = nullptr);
    void setClient(std::shared_ptr<AIServiceClient> client) { m_client = std::move(client); }
    AIAssistant(const AIAssistant &) = delete;
    AIAssistant &operator=(const AIAssistant &) = delete;
    ~AIAssistant();

    // True while at least one operation that asks a model is under way.
    bool isProcessing() const { return m_inFlight > 0; }

    // A compose rewrite, refused with aiDisabled while the AI switch is off.
    orvane::Task<QString> executeAction(ComposeAIAction action, QString text, AIService service,
                                        std::optional<QString> language);
    orvane::Task<EmailSummary> summarizeEmail(QString subject, QString bodyText,
                                              AIProvider provider = AIProvider::claude);

    // Up to three replies, professional, friendly and concise in that
    // order; always asks Claude.
    orvane::Task<QList<AIQuickReply>> generateQuickReplies(QString subject, QString bodyText, QString senderName);
    // A drafted body for the user's intent; always asks Claude.
    orvane::Task<QString> assistCompose(QString prompt, std::optional<QString> context,
                                        ReplyTone tone = ReplyTone::professional);
    // An answer about the first 20 entries; always asks Claude.
    orvane::Task<QString> chatAboutInbox(QString question, QList<InboxEntry> emailContext);

    // Fails with phiDetected, sending nothing, when the text to be sent
    // holds health information.
    orvane::Task<EmailSummary> summarizeThread(QList<ThreadMessage> messages,
                                               AIProvider provider = AIProvider::claude);

    // Never custom.
    orvane::Task<SnoozePreset> predictSnooze(std::optional<QString> subject, QString bodyText, QString senderEmail,
                                             QDateTime currentDate, AIProvider provider = AIProvider::claude);
    orvane::Task<PriorityResult> scorePriority(std::optional<QString> subject, QString bodyText, QString fromAddress,
                                               std::optional<QString> snippet,
                                               AIProvider provider = AIProvider::claude);

    // Local keyword tables; never fail, ask nothing, read no setting.
    static InboxCategory categorizeEmail(const QString &fromAddress, const QString &subject,
                                         const std::optional<QString> &snippet);
    // One of the default bundle ids, or none.
    static std::optional<QString> categorizeBundleID(const QString &fromAddress, const std::optional<QString> &subject,
                                                     const std::optional<QString> &snippet);

    // Readers of a model's reply. The first non-empty line, unchanged (the
    // whole reply when there is none).
    static QString extractSummary(const QString &reply);
    // The items after the line naming `section`, up to a blank line or a
    // "#" heading.
    static QStringList extractBulletPoints(const QString &reply, const QString &section);
    static EmailSentiment detectSentiment(const QString &reply);
    static SnoozePreset readSnooze(const QString &reply);
    static PriorityResult readPriority(const QString &reply);

    // The prompts sent.
    static QString summaryPrompt(const QString &subject, const QString &bodyText);
    static QString quickReplyPrompt(const QString &subject, const QString &bodyText, const QString &senderName);
    static QString composePrompt(const QString &prompt, const std::optional<QString> &context, ReplyTone tone);
    static QString inboxPrompt(const QString &question, const QList<InboxEntry> &emailContext);
    // The joined blocks, cut to 4000 user-perceived characters.
    static QString threadText(const QList<ThreadMessage> &messages);
    static QString threadPrompt(qsizetype messageCount, const QString &threadText);
    static QString snoozePrompt(const std::optional<QString> &subject, const QString &bodyText,
                                const QString &senderEmail, const QDateTime &currentDate);
    static QString priorityPrompt(const std::optional<QString> &subject, const QString &bodyText,
                                  const QString &fromAddress, const std::optional<QString> &snippet);
    // Up to three replies read from the model's paragraphs.
    static QList<AIQuickReply> readQuickReplies(const QString &reply);

private:
    // Counts one operation in flight for as long as it lives.
    class Processing {
    public:
        explicit Processing(AIAssistant &assistant) : m_assistant(assistant) { ++m_assistant.m_inFlight; }
        ~Processing() { --m_assistant.m_inFlight; }
        Processing(const Processing &) = delete;
        Processing &operator=(const Processing &) = delete;

    private:
        AIAssistant &m_assistant;
    };

    // The one road to a model: Claude or Gemini with the client's defaults.
    // The on-device provider sends nothing: no local model exists.
    orvane::Task<QString> callAI(QString prompt, AIProvider provider);
    EmailSummary summaryFromReply(const QString &reply, QString messageID) const;

    // The client, held by each request for its whole length.
    std::shared_ptr<AIServiceClient> client() const;

    std::shared_ptr<PHIPAScanner> m_phipaScanner;
    std::shared_ptr<AIServiceClient> m_client;
    int m_inFlight = 0;
};

// The new-message pipeline's fallback bundle step: the assistant's keyword
// classification.
class AssistantBundleCategorizer final : public BundleCategorizer {
public:
    std::optional<QString> categorizeBundleID(const QString &fromAddress, const std::optional<QString> &subject,
                                              const std::optional<QString> &snippet) const override
    {
        return AIAssistant::categorizeBundleID(fromAddress, subject, snippet);
    }
};

} // namespace orvane
