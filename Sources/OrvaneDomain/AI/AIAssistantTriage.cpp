/*
 * Sorts mail by keywords and asks a model for thread summaries, snooze times and priority scores.
 * The keyword half is synchronous: address, subject and snippet become one lower-case text that is
 * tested against word lists in a fixed order. The model half works in steps: a prompt builder
 * writes the question, callAI passes it to the chosen provider, and a reader turns the free text
 * of the reply into a typed result. The snooze and priority readers fall back to defaults when a
 * reply is malformed. Thread text must pass the PHIPA scan before it reaches callAI.
 */
#include "OrvaneDomain/AI/AIAssistant.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Outbox/PHIPAScanner.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <initializer_list>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAIAssistant, "AIAssistant")

namespace {

// Matches substrings and minds case, so the text must already be lower-case, as classificationText
// leaves it, and the listed words must be too. "alert" also matches "alerts". An empty list gives
// false.
bool containsAny(const QString &text, std::initializer_list<const char16_t *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char16_t *word) { return text.contains(QStringView(word)); });
}

// The spaces keep two fields from forming a keyword between them: without one, a subject ending in
// "sa" and a snippet starting with "le" would read as "sale". A missing subject or snippet counts
// as empty text.
QString classificationText(const QString &fromAddress, const std::optional<QString> &subject,
                           const std::optional<QString> &snippet)
{
    return (fromAddress + u' ' + subject.value_or(QString()) + u' ' + snippet.value_or(QString())).toLower();
}

// The first test that matches decides, so the order of the tests is their priority. A LinkedIn
// digest is social, not a newsletter; moving a test changes where mail with several keywords
// lands.
InboxCategory categoryOf(const QString &text)
{
    if (containsAny(text, {u"linkedin", u"facebook", u"twitter", u"instagram"}))
        return InboxCategory::social;
    // Needs both signs. A digest with "unsubscribe" and "discount" stops here, while one with
    // "discount" alone goes on to the newsletter test.
    if (text.contains(u"unsubscribe") && containsAny(text, {u"sale", u"discount", u"offer", u"%", u"deal"}))
        return InboxCategory::promotions;
    if (containsAny(text, {u"newsletter", u"digest", u"weekly update", u"read online"}))
        return InboxCategory::newsletters;
    // The sender's address is part of the text, so an address such as noreply@ is enough to match.
    if (containsAny(text, {u"noreply", u"notification", u"automated", u"alert"}))
        return InboxCategory::updates;
    if (containsAny(text, {u"forum", u"community", u"discussion", u"group"}))
        return InboxCategory::forums;
    return InboxCategory::primary;
}

// An empty QString() among the parts becomes a blank line, which is how the prompts separate their
// sections.
QString lines(std::initializer_list<QString> parts)
{
    return QStringList(parts).join(u'\n');
}

// Only an absent subject gets the placeholder; one that is present but empty stays empty.
QString subjectOrPlaceholder(const std::optional<QString> &subject)
{
    return subject ? *subject : QStringLiteral("(No Subject)");
}

} // namespace

InboxCategory AIAssistant::categorizeEmail(const QString &fromAddress, const QString &subject,
                                           const std::optional<QString> &snippet)
{
    return categoryOf(classificationText(fromAddress, subject, snippet));
}

// The receipt words are tested before the categories and win over them: "payment alert" gives
// "receipts" here, though categorizeEmail would call the same text updates.
std::optional<QString> AIAssistant::categorizeBundleID(const QString &fromAddress, const std::optional<QString> &subject,
                                                       const std::optional<QString> &snippet)
{
    const QString text = classificationText(fromAddress, subject, snippet);
    if (containsAny(text, {u"receipt", u"invoice", u"order confirmation", u"payment", u"paid", u"transaction",
                           u"statement"}))
        return QStringLiteral("receipts");
    switch (categoryOf(text)) {
    case InboxCategory::social:
    case InboxCategory::updates:
    case InboxCategory::forums:
    case InboxCategory::newsletters:
        // The bundle id is the category's raw text, such as "newsletters", so renaming a raw value
        // in EnumText also renames the bundle.
        return toString(categoryOf(text));
    // These two have no bundle. They are listed instead of using a default label, so that a
    // compiler with switch warnings on can point out a new category.
    case InboxCategory::promotions:
    case InboxCategory::primary:
        break;
    }
    return std::nullopt;
}

// Numbers the messages from 1 in list order and sets a "---" line between them. An empty list
// gives empty text.
QString AIAssistant::threadText(const QList<ThreadMessage> &messages)
{
    QStringList blocks;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ThreadMessage &message = messages.at(i);
        blocks.append(u'[' + QString::number(i + 1) + QStringLiteral("] From: ") + message.from
                      + QStringLiteral("\nSubject: ") + subjectOrPlaceholder(message.subject) + u'\n' + message.body);
    }
    // The limit applies to the joined text, not to each message, so a long thread loses its last
    // messages first and the cut can fall inside one.
    return perceived::prefix(blocks.join(QStringLiteral("\n---\n")), 4000);
}

// Puts the thread text in as it is given; the length limit has already been applied by threadText.
QString AIAssistant::threadPrompt(qsizetype messageCount, const QString &threadText)
{
    return lines({QStringLiteral("Summarize the following email thread concisely. Provide:"),
                  QStringLiteral("1. A 1-2 sentence summary"), QStringLiteral("2. Key points (bullet list)"),
                  QStringLiteral("3. Action items (if any)"),
                  QStringLiteral("4. Overall sentiment (positive/neutral/negative/urgent)"), QString(),
                  QStringLiteral("Thread (") + QString::number(messageCount) + QStringLiteral(" message(s)):"),
                  QString(), threadText});
}

// Takes its arguments by value because a coroutine can outlive the call that started it;
// references to the caller's temporaries could dangle after the first suspension.
orvane::Task<EmailSummary> AIAssistant::summarizeThread(QList<ThreadMessage> messages, AIProvider provider)
{
    // Lives in the coroutine frame across each co_await, and is destroyed when the task finishes,
    // whether by a result or by an exception.
    const Processing processing(*this);
    const QString text = threadText(messages);
    // The exact text that would leave is what gets scanned.
    const PHIPAScanner::ScanResult scan =
        co_await runOnPool([scanner = m_phipaScanner, text] { return scanner->scan(QString(), text); });
    // Must stay ahead of callAI: the throw is what keeps a flagged thread from being sent.
    if (scan.containsPHI) {
        qCCritical(lcAIAssistant) << "AI summarize blocked: PHIPA scan detected PHI in thread content";
        throw AIServiceError::phiDetected(scan.recommendation);
    }
    // Reuses the scanned text instead of building it again. The prompt adds only fixed wording and
    // the message count; any further message content added to it would go out unscanned.
    const QString reply = co_await callAI(threadPrompt(messages.size(), text), provider);
    // The empty check has to come first, because first() requires a non-empty list. An empty
    // thread gets a fresh upper-case UUID instead.
    co_return summaryFromReply(reply, messages.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                         : messages.first().from);
}

QString AIAssistant::snoozePrompt(const std::optional<QString> &subject, const QString &bodyText,
                                  const QString &senderEmail, const QDateTime &currentDate)
{
    // Weekday and hour must both come from the converted time. Monday 02:00 UTC is Sunday 21:00 at
    // UTC-5, so the prompt then says day 1 (7 % 7 + 1) and hour 21.
    const QDateTime local = currentDate.toTimeZone(QTimeZone::systemTimeZone());
    // Qt counts Monday as 1; the prompt counts Sunday as 1.
    const int weekday = local.date().dayOfWeek() % 7 + 1;
    return lines({QStringLiteral("Analyze this email and suggest when the user should be reminded about it."),
                  QStringLiteral("Consider the content urgency, sender, and current time context."), QString(),
                  QStringLiteral("Subject: ") + subjectOrPlaceholder(subject), QStringLiteral("From: ") + senderEmail,
                  QStringLiteral("Current day of week: ") + QString::number(weekday) + QStringLiteral(" (1=Sun, 7=Sat)"),
                  QStringLiteral("Current hour: ") + QString::number(local.time().hour()),
                  QStringLiteral("Body preview: ") + perceived::prefix(bodyText, 1000), QString(),
                  QStringLiteral("Return ONLY a JSON object with this format:"),
                  QStringLiteral("{\"preset\": \"later_today|tonight|tomorrow|next_week|next_month\", \"reason\": "
                                 "\"brief explanation\"}"),
                  QString(), QStringLiteral("Choose based on:"),
                  QStringLiteral("- \"later_today\": needs attention today but not immediately"),
                  QStringLiteral("- \"tonight\": can wait until evening"),
                  QStringLiteral("- \"tomorrow\": not urgent, handle tomorrow morning"),
                  QStringLiteral("- \"next_week\": low priority, revisit next week"),
                  QStringLiteral("- \"next_month\": very low priority or long-term follow-up")});
}

// Looks for the preset names anywhere in the reply instead of parsing JSON, so code fences or
// added prose do no harm. If several names occur, the order of these tests decides, not their
// order in the reply.
SnoozePreset AIAssistant::readSnooze(const QString &reply)
{
    const QString lower = reply.toLower();
    if (lower.contains(u"later_today"))
        return SnoozePreset::laterToday;
    if (lower.contains(u"tonight"))
        return SnoozePreset::tonight;
    if (lower.contains(u"next_week"))
        return SnoozePreset::nextWeek;
    if (lower.contains(u"next_month"))
        return SnoozePreset::nextMonth;
    // Covers both a reply that says "tomorrow" and one that names no known preset, including an
    // empty reply.
    return SnoozePreset::tomorrow;
}

orvane::Task<SnoozePreset> AIAssistant::predictSnooze(std::optional<QString> subject, QString bodyText,
                                                      QString senderEmail, QDateTime currentDate, AIProvider provider)
{
    const Processing processing(*this);
    const QString reply = co_await callAI(snoozePrompt(subject, bodyText, senderEmail, currentDate), provider);
    co_return readSnooze(reply);
}

// Without a snippet the preview is the start of the body, cut at 500, and so repeats what the body
// line holds. A given snippet is not shortened.
QString AIAssistant::priorityPrompt(const std::optional<QString> &subject, const QString &bodyText,
                                    const QString &fromAddress, const std::optional<QString> &snippet)
{
    return lines(
        {QStringLiteral("Analyze this email's priority and urgency. Score it from 0.0 (ignore) to 1.0 (urgent)."),
         QString(), QStringLiteral("From: ") + fromAddress, QStringLiteral("Subject: ") + subjectOrPlaceholder(subject),
         QStringLiteral("Preview: ") + (snippet ? *snippet : perceived::prefix(bodyText, 500)), QString(),
         QStringLiteral("Body: ") + perceived::prefix(bodyText, 1500), QString(),
         QStringLiteral("Return ONLY a JSON object:"),
         QStringLiteral("{\"score\": 0.X, \"tier\": \"urgent|important|normal|low\", \"reasoning\": \"1-2 sentence "
                        "explanation\"}"),
         QString(), QStringLiteral("Scoring guide:"),
         QStringLiteral("- 0.8-1.0 = urgent (needs immediate action, deadlines, emergencies)"),
         QStringLiteral("- 0.6-0.8 = important (requires response, from key contacts)"),
         QStringLiteral("- 0.3-0.6 = normal (standard correspondence)"),
         QStringLiteral("- 0.0-0.3 = low (newsletters, promotions, automated)")});
}

// Reads each field with its own pattern, so a reply that is not valid JSON as a whole can still
// give a score, a tier or a reason. A field that is not found keeps its default.
AIAssistant::PriorityResult AIAssistant::readPriority(const QString &reply)
{
    static const QRegularExpression scorePattern(QStringLiteral("\"score\"\\s*:\\s*(\\d+\\.?\\d*)"));
    static const QRegularExpression notNumber(QStringLiteral("[^0-9.]"));
    static const QRegularExpression tierPattern(QStringLiteral("\"tier\"\\s*:\\s*\"(\\w+)\""));
    static const QRegularExpression reasoningPattern(QStringLiteral("\"reasoning\"\\s*:\\s*\"([^\"]+)\""));
    static const QRegularExpression reasoningKey(QStringLiteral("\"reasoning\"\\s*:\\s*\""));

    PriorityResult result;
    result.reasoning = QStringLiteral("AI analysis completed.");
    // The whole match is stripped down to digits and points: "score": 0.85 becomes 0.85. A value
    // of 1.5 is then clamped to 1.0.
    if (const QRegularExpressionMatch match = scorePattern.match(reply); match.hasMatch()) {
        bool ok = false;
        const float value = match.captured(0).remove(notNumber).toFloat(&ok);
        if (ok)
            result.score = std::min(std::max(value, 0.0f), 1.0f);
    }
    // A tier named in the reply wins over the score: 0.9 with "low" stays low. A word that fits
    // none of the names, such as "medium", becomes normal.
    if (const QRegularExpressionMatch match = tierPattern.match(reply); match.hasMatch()) {
        const QString tier = match.captured(0).toLower();
        if (tier.contains(u"urgent"))
            result.tier = TriageScore::PriorityTier::urgent;
        else if (tier.contains(u"important"))
            result.tier = TriageScore::PriorityTier::important;
        else if (tier.contains(u"low"))
            result.tier = TriageScore::PriorityTier::low;
        else
            result.tier = TriageScore::PriorityTier::normal;
    } else if (result.score >= 0.8f) {
        // With no tier in the reply the score decides. The tests run from the highest bound down
        // and each bound belongs to the upper tier, so 0.8 is urgent and 0.6 important.
        result.tier = TriageScore::PriorityTier::urgent;
    } else if (result.score >= 0.6f) {
        result.tier = TriageScore::PriorityTier::important;
    } else if (result.score >= 0.3f) {
        result.tier = TriageScore::PriorityTier::normal;
    } else {
        result.tier = TriageScore::PriorityTier::low;
    }
    // The match includes the key and the quotes, which are removed to leave the bare sentence. An
    // empty reason does not match, so the default text stays.
    if (const QRegularExpressionMatch match = reasoningPattern.match(reply); match.hasMatch())
        result.reasoning = match.captured(0).remove(reasoningKey).remove(u'"');
    return result;
}

orvane::Task<AIAssistant::PriorityResult> AIAssistant::scorePriority(std::optional<QString> subject, QString bodyText,
                                                                     QString fromAddress,
                                                                     std::optional<QString> snippet,
                                                                     AIProvider provider)
{
    const Processing processing(*this);
    const QString reply = co_await callAI(priorityPrompt(subject, bodyText, fromAddress, snippet), provider);
    co_return readPriority(reply);
}

} // namespace orvane
