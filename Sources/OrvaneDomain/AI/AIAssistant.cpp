#include "OrvaneDomain/AI/AIAssistant.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Preferences/PreferencesReader.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Outbox/PHIPAScanner.h"

#include <QRegularExpression>

namespace orvane {

namespace {

} // namespace

AIAssistant::AIAssistant(std::shared_ptr<AIServiceClient> client)
    : m_phipaScanner(std::make_shared<PHIPAScanner>(PHIPAScanner::Configuration::defaults())),
      m_client(std::move(client))
{
}

AIAssistant::~AIAssistant() = default;

std::shared_ptr<AIServiceClient> AIAssistant::client() const
{
    if (!m_client)
        throw AIServiceError::requestFailed(QStringLiteral("No language-model client"));
    return m_client;
}

orvane::Task<QString> AIAssistant::callAI(QString prompt, AIProvider provider)
{
    switch (provider) {
    case AIProvider::claude:
        co_return co_await client()->complete(std::move(prompt), AIService::claude);
    case AIProvider::gemini:
        co_return co_await client()->complete(std::move(prompt), AIService::gemini);
    case AIProvider::onDevice:
        break;
    }
    // Handing the on-device choice to a cloud vendor would send mail where
    // the user chose that none goes.
    throw AIServiceError::requestFailed(QStringLiteral("On-device model not available"));
}

orvane::Task<QString> AIAssistant::executeAction(ComposeAIAction action, QString text, AIService service,
                                                 std::optional<QString> language)
{
    if (!PreferencesReader().aiEnabled())
        throw AIServiceError::aiDisabled();
    const Processing processing(*this);
    co_return co_await client()->completeWhole(compose_ai::buildPrompt(action, text, language), service,
                                               AppConstants::AI::defaultMaxTokens, 0.4);
}

QString AIAssistant::summaryPrompt(const QString &subject, const QString &bodyText)
{
    return QStringLiteral("Summarize the following email concisely. Provide:\n1. A 1-2 sentence summary\n2. Key "
                          "points (bullet list)\n3. Action items (if any)\n4. Overall sentiment "
                          "(positive/neutral/negative/urgent)\n\nSubject: ")
           + subject + QStringLiteral("\n\n") + perceived::prefix(bodyText, 3000);
}

EmailSummary AIAssistant::summaryFromReply(const QString &reply, QString messageID) const
{
    QStringList keyPoints = extractBulletPoints(reply, QStringLiteral("Key points"));
    QStringList actionItems = extractBulletPoints(reply, QStringLiteral("Action items"));
    const EmailSentiment sentiment = detectSentiment(reply);
    return EmailSummary(std::move(messageID), extractSummary(reply), std::move(keyPoints), std::move(actionItems),
                        sentiment, QDateTime::currentDateTimeUtc());
}

orvane::Task<EmailSummary> AIAssistant::summarizeEmail(QString subject, QString bodyText, AIProvider provider)
{
    const Processing processing(*this);
    const QString reply = co_await callAI(summaryPrompt(subject, bodyText), provider);
    co_return summaryFromReply(reply, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QString AIAssistant::extractSummary(const QString &reply)
{
    for (const QString &line : reply.split(u'\n')) {
        if (!line.isEmpty())
            return line;
    }
    return reply;
}

QStringList AIAssistant::extractBulletPoints(const QString &reply, const QString &section)
{
    static const QRegularExpression bullet(QStringLiteral("^[-\u2022*]\\s*"));
    const QString heading = section.toLower();
    QStringList points;
    bool inSection = false;
    for (const QString &line : reply.split(u'\n')) {
        if (line.toLower().contains(heading)) {
            inSection = true;
            continue;
        }
        if (!inSection)
            continue;
        QString cleaned = text::trimmedBy(line, text::isHorizontalBlank);
        cleaned.remove(bullet);
        if (cleaned.isEmpty() || cleaned.startsWith(u'#'))
            return points;
        points.append(cleaned);
    }
    return points;
}

EmailSentiment AIAssistant::detectSentiment(const QString &reply)
{
    const QString lower = reply.toLower();
    if (lower.contains(u"urgent"))
        return EmailSentiment::urgent;
    if (lower.contains(u"positive"))
        return EmailSentiment::positive;
    if (lower.contains(u"negative"))
        return EmailSentiment::negative;
    return EmailSentiment::neutral;
}

QString AIAssistant::quickReplyPrompt(const QString &subject, const QString &bodyText, const QString &senderName)
{
    return QStringLiteral("Generate 3 brief reply options for this email. Each should be a different tone:\n1. "
                          "Professional and brief\n2. Friendly and warm\n3. Direct and concise\n\nFrom: ")
           + senderName + QStringLiteral("\nSubject: ") + subject + QStringLiteral("\nBody: ")
           + perceived::prefix(bodyText, 1000) + QStringLiteral("\n\nFormat each reply as a separate paragraph.");
}

QList<AIQuickReply> AIAssistant::readQuickReplies(const QString &reply)
{
    static const ReplyTone tones[] = {ReplyTone::professional, ReplyTone::friendly, ReplyTone::concise};
    QList<AIQuickReply> replies;
    for (const QString &piece : reply.split(QStringLiteral("\n\n"))) {
        const QString text = piece.trimmed();
        if (text.isEmpty())
            continue;
        replies.append(AIQuickReply(text, tones[replies.size()], 0.85));
        if (replies.size() == 3)
            break;
    }
    return replies;
}

orvane::Task<QList<AIQuickReply>> AIAssistant::generateQuickReplies(QString subject, QString bodyText,
                                                                    QString senderName)
{
    const Processing processing(*this);
    const QString reply = co_await callAI(quickReplyPrompt(subject, bodyText, senderName), AIProvider::claude);
    co_return readQuickReplies(reply);
}

QString AIAssistant::composePrompt(const QString &prompt, const std::optional<QString> &context, ReplyTone tone)
{
    QString text = QStringLiteral("Write an email with the following intent: ") + prompt + QStringLiteral("\nTone: ")
                   + toString(tone);
    if (context)
        text += QStringLiteral("\nContext: ") + *context;
    return text + QStringLiteral("\nWrite only the email body, no subject line.");
}

orvane::Task<QString> AIAssistant::assistCompose(QString prompt, std::optional<QString> context, ReplyTone tone)
{
    const Processing processing(*this);
    co_return co_await callAI(composePrompt(prompt, context, tone), AIProvider::claude);
}

QString AIAssistant::inboxPrompt(const QString &question, const QList<InboxEntry> &emailContext)
{
    QStringList lines;
    for (qsizetype i = 0; i < emailContext.size() && i < 20; ++i) {
        const InboxEntry &entry = emailContext.at(i);
        lines.append(QString::number(i + 1) + QStringLiteral(". From: ") + entry.from + QStringLiteral(" | Subject: ")
                     + entry.subject + QStringLiteral(" | ") + entry.snippet);
    }
    return QStringLiteral("You are an email assistant. The user has the following recent emails:\n\n")
           + lines.join(u'\n') + QStringLiteral("\n\nUser question: ") + question
           + QStringLiteral("\n\nAnswer based on the emails above. Be concise and helpful.");
}

orvane::Task<QString> AIAssistant::chatAboutInbox(QString question, QList<InboxEntry> emailContext)
{
    const Processing processing(*this);
    co_return co_await callAI(inboxPrompt(question, emailContext), AIProvider::claude);
}

} // namespace orvane
