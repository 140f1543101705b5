#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace orvane {

// The provider a caller asks the assistant to use. There is no OpenAI case:
// the assistant cannot be asked for it. No local model exists, so the
// on-device case sends nothing and fails.
enum class AIProvider { claude, gemini, onDevice };

template<>
struct EnumText<AIProvider> {
    static constexpr std::pair<AIProvider, std::string_view> cases[] = {
        {AIProvider::claude, "claude"}, {AIProvider::gemini, "gemini"}, {AIProvider::onDevice, "on_device"}};
};

// The tone a reply is written in.
enum class ReplyTone { professional, friendly, concise, detailed };

template<>
struct EnumText<ReplyTone> {
    static constexpr std::pair<ReplyTone, std::string_view> cases[] = {{ReplyTone::professional, "professional"},
                                                                       {ReplyTone::friendly, "friendly"},
                                                                       {ReplyTone::concise, "concise"},
                                                                       {ReplyTone::detailed, "detailed"}};
};

// The overall mood of a summarised message.
enum class EmailSentiment { positive, neutral, negative, urgent };

template<>
struct EnumText<EmailSentiment> {
    static constexpr std::pair<EmailSentiment, std::string_view> cases[] = {{EmailSentiment::positive, "positive"},
                                                                            {EmailSentiment::neutral, "neutral"},
                                                                            {EmailSentiment::negative, "negative"},
                                                                            {EmailSentiment::urgent, "urgent"}};
};

// The inbox tabs the keyword classification sorts mail into.
enum class InboxCategory { primary, social, promotions, updates, forums, newsletters };

template<>
struct EnumText<InboxCategory> {
    static constexpr std::pair<InboxCategory, std::string_view> cases[] = {
        {InboxCategory::primary, "primary"},   {InboxCategory::social, "social"},
        {InboxCategory::promotions, "promotions"}, {InboxCategory::updates, "updates"},
        {InboxCategory::forums, "forums"},     {InboxCategory::newsletters, "newsletters"}};
};

namespace ai {

// Claude, Gemini, On-Device.
QList<AIProvider> allProviders();
QString displayName(AIProvider provider);
inline QString rawValue(AIProvider provider) { return toString(provider); }
// Exact, case-sensitive; none for any other text.
inline std::optional<AIProvider> providerFromRawValue(QStringView raw) { return fromString<AIProvider>(raw); }

QList<ReplyTone> allTones();

QList<InboxCategory> allCategories();
QString displayName(InboxCategory category);
// The symbol shown beside the category.
QString iconName(InboxCategory category);

} // namespace ai

// One suggested reply. Its id is made with it: two replies of the same text
// are still two replies.
class AIQuickReply {
public:
    AIQuickReply(QString text, ReplyTone tone, double confidence)
        : text(std::move(text)), tone(tone), confidence(confidence)
    {
    }

    const QUuid &id() const { return m_id; }
    // The id in its text form, as lists and views name the reply.
    QString idText() const { return m_id.toString(QUuid::WithoutBraces); }

    QString text;
    ReplyTone tone = ReplyTone::professional;
    double confidence = 0;

private:
    QUuid m_id = QUuid::createUuid();
};

// A summary of one message or one thread.
class EmailSummary {
public:
    EmailSummary(QString messageID, QString summary, QStringList keyPoints, QStringList actionItems,
                 EmailSentiment sentiment, QDateTime generatedAt)
        : messageID(std::move(messageID)), summary(std::move(summary)), keyPoints(std::move(keyPoints)),
          actionItems(std::move(actionItems)), sentiment(sentiment), generatedAt(std::move(generatedAt))
    {
    }

    const QUuid &id() const { return m_id; }

    QString messageID;
    QString summary;
    QStringList keyPoints;
    QStringList actionItems;
    EmailSentiment sentiment = EmailSentiment::neutral;
    QDateTime generatedAt;

private:
    QUuid m_id = QUuid::createUuid();
};

} // namespace orvane
