#include "OrvaneDomain/Triage/TriageEngine.h"

#include "OrvaneCore/App/AppConstants.h"

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

struct Keyword {
    QString pattern;
    float weight;
};

// Plain substrings of lower-cased text: "reminders" holds "reminder",
// "insurgent" holds "urgent", and "follow-up" does not hold "follow up".
const QList<Keyword> &urgencyKeywords()
{
    static const QList<Keyword> keywords{
        {u"urgent"_s, 0.8f},         {u"asap"_s, 0.7f},           {u"immediately"_s, 0.7f},
        {u"deadline"_s, 0.6f},       {u"time-sensitive"_s, 0.7f}, {u"action required"_s, 0.7f},
        {u"critical"_s, 0.8f},       {u"emergency"_s, 0.9f},      {u"due today"_s, 0.7f},
        {u"due tomorrow"_s, 0.5f},   {u"past due"_s, 0.8f},       {u"overdue"_s, 0.7f},
        {u"expiring"_s, 0.6f},       {u"expires today"_s, 0.8f},  {u"please respond"_s, 0.5f},
        {u"awaiting your"_s, 0.5f},  {u"follow up"_s, 0.4f},      {u"reminder"_s, 0.3f},
    };
    return keywords;
}

// Bulk and automated mail, in wording or in the sender's address.
const QStringList &lowPriorityPatterns()
{
    static const QStringList patterns{
        u"unsubscribe"_s,   u"newsletter"_s,     u"no-reply"_s,       u"noreply"_s,
        u"do not reply"_s,  u"automated message"_s, u"weekly digest"_s, u"monthly report"_s,
        u"daily summary"_s, u"marketing"_s,      u"promotion"_s,
    };
    return patterns;
}

bool containsLowPriorityPattern(const QString &lowered)
{
    return std::any_of(lowPriorityPatterns().cbegin(), lowPriorityPatterns().cend(),
                       [&](const QString &pattern) { return lowered.contains(pattern); });
}

float highestUrgencyWeight(const QString &lowered)
{
    float highest = 0;
    for (const Keyword &keyword : urgencyKeywords()) {
        if (keyword.weight > highest && lowered.contains(keyword.pattern))
            highest = keyword.weight;
    }
    return highest;
}

float clampedUnit(float value)
{
    return std::min(1.0f, std::max(0.0f, value));
}

} // namespace

TriageEngine::TriageEngine(const DateProvider &clock) : m_clock(clock) {}

void TriageEngine::setOwnerEmails(QSet<QString> emails)
{
    m_ownerEmails = std::move(emails);
}

TriageScore TriageEngine::score(const MessageEnvelope &envelope) const
{
    const TriageScore::Factors factors{
        .senderImportance = scoreSenderImportance(envelope),
        .contentUrgency = scoreContentUrgency(envelope),
        .threadActivity = scoreThreadActivity(envelope),
        .timeSensitivity = scoreTimeSensitivity(envelope),
        .recipientRelevance = scoreRecipientRelevance(envelope),
        .historicalPattern = scoreHistoricalPattern(envelope),
    };
    // Single precision, added in this order, so the same envelope gives the
    // same float wherever it is scored.
    float total = 0;
    total += 0.25f * factors.senderImportance;
    total += 0.2f * factors.contentUrgency;
    total += 0.15f * factors.threadActivity;
    total += 0.15f * factors.timeSensitivity;
    total += 0.15f * factors.recipientRelevance;
    total += 0.1f * factors.historicalPattern;
    return TriageScore{.score = clampedUnit(total), .factors = factors, .timestamp = m_clock.now()};
}

orvane::Task<QList<QPair<MessageEnvelope, TriageScore>>> TriageEngine::scoreBatch(QList<MessageEnvelope> envelopes)
{
    const qsizetype taken = std::min<qsizetype>(envelopes.size(), AppConstants::AI::defaultTriageBatchSize);
    QList<QPair<MessageEnvelope, TriageScore>> scored;
    scored.reserve(taken);
    for (qsizetype i = 0; i < taken; ++i) {
        scored.append({envelopes.at(i), score(envelopes.at(i))});
        if (i > 0 && i % 50 == 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &a, const auto &b) { return a.second.score > b.second.score; });
    co_return scored;
}

float TriageEngine::scoreSenderImportance(const MessageEnvelope &envelope) const
{
    const QString sender = envelope.fromAddress.toLower();
    const auto profile = m_senderProfiles.constFind(sender);
    if (profile != m_senderProfiles.cend())
        return profile->importance(m_clock.now());
    return containsLowPriorityPattern(sender) ? 0.1f : 0.4f;
}

float TriageEngine::scoreContentUrgency(const MessageEnvelope &envelope) const
{
    const QString text = envelope.subject.value_or(QString()).toLower() + u' ' + envelope.snippet.value_or(QString()).toLower();
    // Bulk wording outweighs every keyword: "Weekly digest: urgent" is a digest.
    if (containsLowPriorityPattern(text))
        return 0.1f;
    return highestUrgencyWeight(text);
}

float TriageEngine::scoreThreadActivity(const MessageEnvelope &envelope) const
{
    // An empty In-Reply-To still says the message answers something.
    return envelope.inReplyTo.has_value() || !envelope.references.isEmpty() ? 0.6f : 0.3f;
}

float TriageEngine::scoreTimeSensitivity(const MessageEnvelope &envelope) const
{
    // A message without a usable date is taken as old rather than as new.
    if (!envelope.date.isValid())
        return 0.1f;
    const double hours = double(envelope.date.msecsTo(m_clock.now())) / 1000.0 / 3600.0;
    if (hours < 1)
        return 0.9f;
    if (hours < 4)
        return 0.7f;
    if (hours < 12)
        return 0.5f;
    if (hours < 24)
        return 0.4f;
    if (hours < 48)
        return 0.3f;
    return 0.1f;
}

float TriageEngine::scoreRecipientRelevance(const MessageEnvelope &envelope) const
{
    auto names = [this](const QList<EmailAddress> &list) {
        return std::any_of(list.cbegin(), list.cend(),
                           [this](const EmailAddress &a) { return m_ownerEmails.contains(a.address.toLower()); });
    };
    const bool direct = names(envelope.toAddresses);
    if (direct && envelope.toAddresses.size() == 1)
        return 0.9f;
    if (direct && envelope.toAddresses.size() <= 3)
        return 0.7f;
    if (direct)
        return 0.5f;
    if (names(envelope.ccAddresses))
        return 0.3f;
    return 0.2f;
}

float TriageEngine::scoreHistoricalPattern(const MessageEnvelope &envelope) const
{
    const auto profile = m_senderProfiles.constFind(envelope.fromAddress.toLower());
    return profile != m_senderProfiles.cend() ? profile->importance(m_clock.now()) : 0.3f;
}

float TriageEngine::detectUrgencyInBody(const QString &text) const
{
    return highestUrgencyWeight(text.toLower());
}

} // namespace orvane
