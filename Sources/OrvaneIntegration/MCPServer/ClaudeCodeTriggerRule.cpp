/*
 * Converts trigger rules and trigger files between their structs and JSON text. Rules pass through
 * RuleEntry, which holds the creation time as text, so that decodeRules can check its exact form
 * before keeping it as a date; trigger files hold texts only and go straight to the codec. The
 * json::Record specialisations pair keys with members, and both encoders share one layout. No
 * state is kept between calls.
 */
#include "OrvaneIntegration/MCPServer/ClaudeCodeTriggerRule.h"

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QRegularExpression>

namespace orvane {

namespace {

// A rule as the rules file holds it: the creation time in its text form.
struct RuleEntry {
    std::optional<QString> accountFilter;
    QString createdAt;
    ClaudeCodeTriggerEvent event = ClaudeCodeTriggerEvent::urgentEmail;
    QString id;
    bool isEnabled = false;
    std::optional<QString> prompt;
};

constexpr json::WriterOptions documentLayout{.indented = true, .sortedKeys = true, .indentation = 2};

} // namespace

// These specialisations must stand before the encode and decode calls below: a template may not be
// specialised after a use has instantiated it.
template<>
struct json::Record<RuleEntry> {
    static constexpr auto fields = std::tuple{
        json::field("accountFilter", &RuleEntry::accountFilter), json::field("createdAt", &RuleEntry::createdAt),
        json::field("event", &RuleEntry::event),                 json::field("id", &RuleEntry::id),
        json::field("isEnabled", &RuleEntry::isEnabled),         json::field("prompt", &RuleEntry::prompt)};
};

template<>
struct json::Record<TriggerContext> {
    static constexpr auto fields = std::tuple{
        json::field("accountID", &TriggerContext::accountID), json::field("from", &TriggerContext::from),
        json::field("messageID", &TriggerContext::messageID), json::field("priority", &TriggerContext::priority),
        json::field("prompt", &TriggerContext::prompt),       json::field("snippet", &TriggerContext::snippet),
        json::field("subject", &TriggerContext::subject)};
};

template<>
struct json::Record<TriggerFileContent> {
    static constexpr auto fields = std::tuple{
        json::field("context", &TriggerFileContent::context), json::field("event", &TriggerFileContent::event),
        json::field("timestamp", &TriggerFileContent::timestamp),
        json::field("triggerID", &TriggerFileContent::triggerID)};
};

namespace claudecode {

QByteArray encodeRules(const QList<ClaudeCodeTriggerRule> &rules)
{
    // A rule created at 09:30:00.750 is written as 09:30:00Z, so what decodeRules returns compares
    // unequal to the rule that was saved.
    QList<RuleEntry> entries;
    entries.reserve(rules.size());
    for (const ClaudeCodeTriggerRule &rule : rules) {
        // Whole seconds only: a fraction is dropped, not rounded.
        entries.append({rule.accountFilter, rule.createdAt.toUTC().toString(Qt::ISODate), rule.event, rule.id,
                        rule.isEnabled, rule.prompt});
    }
    return json::encode(entries, documentLayout);
}

QList<ClaudeCodeTriggerRule> decodeRules(const QByteArray &text)
{
    // Qt's ISO parser alone would take more, such as an offset of +02:00, milliseconds, or no zone
    // at all, which it reads as local time.
    static const QRegularExpression secondsForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QList<RuleEntry> entries = json::decode<QList<RuleEntry>>(text);
    QList<ClaudeCodeTriggerRule> rules;
    rules.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RuleEntry &entry = entries.at(i);
        const QDateTime createdAt = QDateTime::fromString(entry.createdAt, Qt::ISODate);
        // Both tests are needed: 2025-13-01T00:00:00Z fits the pattern, but isValid() refuses
        // month 13. One bad entry discards the rules already read; the third is reported as
        // [2].createdAt.
        if (!secondsForm.match(entry.createdAt).hasMatch() || !createdAt.isValid())
            throw JsonDecodingError(QStringLiteral("[%1].createdAt").arg(i), QStringLiteral("not a date of whole seconds"));
        rules.append({entry.id, entry.event, entry.isEnabled, entry.prompt, entry.accountFilter, createdAt.toUTC()});
    }
    return rules;
}

QByteArray encodeTriggerFile(const TriggerFileContent &content)
{
    return json::encode(content, documentLayout);
}

TriggerFileContent decodeTriggerFile(const QByteArray &text)
{
    return json::decode<TriggerFileContent>(text);
}

} // namespace claudecode
} // namespace orvane
