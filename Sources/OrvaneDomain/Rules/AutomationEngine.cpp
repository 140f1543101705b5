#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Rules/RuleSentenceReader.h"
#include "OrvaneDomain/Rules/SenderDomain.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/StructuredSetting.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcAutomation, "AutomationEngine")

using Field = RuleCondition::ConditionField;
using Comparison = RuleCondition::ConditionComparison;

// Digits with one optional leading sign, within the signed 64-bit range;
// anything else (spaces, fractions, units, overflow) reads as 0.
qint64 wholeNumber(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        ++at;
    }
    if (at == text.size())
        return 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const quint64 digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

QString joinedAddresses(const QList<EmailAddress> &addresses)
{
    QStringList texts;
    for (const EmailAddress &address : addresses)
        texts.append(address.address);
    return texts.join(u", "_s);
}

bool isTruthy(const QString &fieldValue)
{
    return !fieldValue.isEmpty() && fieldValue != u"false"_s;
}

} // namespace

AutomationEngine::AutomationEngine(std::shared_ptr<RuleSentenceReader> sentenceReader)
    : m_sentenceReader(std::move(sentenceReader))
{
    readStoredState();
}

void AutomationEngine::readStoredState()
{
    m_rules.clear();
    m_expressions.clear();
    readStoredRules();
    m_bundlePatterns.clear();
    readStoredBundlePatterns();
}

AutomationEngine::~AutomationEngine() = default;

const QLoggingCategory &AutomationEngine::logger()
{
    return lcAutomation();
}

QString AutomationEngine::rulesDefaultsKey()
{
    return u"automation.rules"_s;
}

QString AutomationEngine::bundlePatternsDefaultsKey()
{
    return u"automation.bundlePatterns"_s;
}

QString AutomationEngine::unreadableRulesDefaultsKey()
{
    return u"automation.rules.unreadable"_s;
}

// --- Rule store

void AutomationEngine::sortRules()
{
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const AutomationRule &a, const AutomationRule &b) { return a.priority < b.priority; });
}

void AutomationEngine::loadRules(QList<AutomationRule> rules)
{
    m_rules = std::move(rules);
    sortRules();
    m_expressions.clear();
    persistRules();
}

void AutomationEngine::addRule(AutomationRule rule)
{
    m_rules.append(std::move(rule));
    sortRules();
    persistRules();
}

void AutomationEngine::updateRule(AutomationRule rule)
{
    const auto found = std::find_if(m_rules.begin(), m_rules.end(),
                                    [&](const AutomationRule &stored) { return stored.id == rule.id; });
    if (found == m_rules.end())
        return;
    *found = std::move(rule);
    sortRules();
    m_expressions.clear();
    persistRules();
}

void AutomationEngine::removeRule(const QString &id)
{
    if (m_rules.removeIf([&](const AutomationRule &rule) { return rule.id == id; }) == 0)
        return;
    m_expressions.clear();
    persistRules();
}

QList<AutomationRule> AutomationEngine::allRules() const
{
    return m_rules;
}

// The rules outlive the program: the whole list after every change.
void AutomationEngine::persistRules()
{
    StructuredSetting(rulesDefaultsKey(), nullptr).write(json::parse(AutomationRule::encodeList(m_rules)));
    UserDefaultsBackup::backupNow();
}

void AutomationEngine::readStoredRules()
{
    const StructuredSetting setting(rulesDefaultsKey(), nullptr);
    const std::optional<QJsonValue> stored = setting.read();
    if (!stored)
        return;
    // Each rule reads on its own: one that does not (damaged, or written by
    // a version with an action this one lacks) costs only itself.
    QJsonArray unreadable;
    if (!stored->isArray()) {
        qCCritical(lcAutomation, "Stored rules could not be read (not a list); kept under %s",
                   qUtf8Printable(unreadableRulesDefaultsKey()));
        unreadable.append(*stored);
    } else {
        const QJsonArray array = stored->toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                m_rules.append(AutomationRule::fromJson(array.at(i)));
            } catch (const JsonDecodingError &error) {
                const QJsonValue name = array.at(i).toObject().value(u"name"_s);
                qCCritical(lcAutomation, "Stored rule %lld \"%s\" could not be read (%s); kept under %s",
                           qlonglong(i + 1), qUtf8Printable(privateValue(name.isString() ? name.toString() : QString())),
                           qUtf8Printable(privateValue(error.description())), qUtf8Printable(unreadableRulesDefaultsKey()));
                unreadable.append(array.at(i));
            }
        }
        sortRules();
    }
    if (unreadable.isEmpty())
        return;
    // The next change writes the readable rules alone: the others are kept
    // aside first, where the user (or a later version) can find them, after
    // those kept there before.
    const StructuredSetting aside(unreadableRulesDefaultsKey(), nullptr);
    const std::optional<QJsonValue> before = aside.read();
    QJsonArray kept;
    if (before && before->isArray())
        kept = before->toArray();
    else if (before)
        kept.append(*before);
    for (const QJsonValue &rule : std::as_const(unreadable))
        if (!kept.contains(rule))
            kept.append(rule);
    if (before != QJsonValue(kept)) {
        aside.write(kept);
        UserDefaultsBackup::backupNow();
    }
}

// --- Evaluation

RuleMatchResult AutomationEngine::evaluate(const MessageEnvelope &message)
{
    RuleMatchResult result{message, {}, {}};
    for (const AutomationRule &rule : std::as_const(m_rules)) {
        if (!rule.isEnabled || !matchesRule(message, rule))
            continue;
        result.matchedRules.append(rule);
        result.actions.append(rule.actions);
        if (rule.stopProcessing)
            break;
    }
    return result;
}

QList<RuleMatchResult> AutomationEngine::evaluateBatch(const QList<MessageEnvelope> &messages)
{
    QList<RuleMatchResult> results;
    results.reserve(messages.size());
    for (const MessageEnvelope &message : messages)
        results.append(evaluate(message));
    return results;
}

bool AutomationEngine::matchesRule(const MessageEnvelope &message, const AutomationRule &rule)
{
    // Every condition is tested, whatever the earlier ones gave.
    qsizetype held = 0;
    for (const RuleCondition &condition : rule.conditions)
        if (matchesCondition(message, condition))
            ++held;
    if (rule.conditionLogic == ConditionLogic::any)
        return held > 0;
    return held == rule.conditions.size();
}

const QRegularExpression &AutomationEngine::expression(const QString &pattern, qsizetype textLength)
{
    // PCRE2 gives up on a search after ten million steps by default: some
    // 12 ms for an expression that backtracks without end ("^(\w+\s?)+$"
    // on any subject that ends in "!"), for each message and on the main
    // thread, so a first sync of 20,000 messages stood still for minutes. A
    // search whose work grows with its text takes about one step for each
    // character; 64 for each (rounded up to a power of two, from 64 on)
    // leave it ample room and end a runaway hundreds of times sooner. A
    // limit the user's expression sets itself comes after this one and takes
    // its place, never beyond PCRE2's own.
    int exponent = 6;
    while (exponent < 40 && (qsizetype(1) << exponent) < textLength)
        ++exponent;
    const QString key = QString::number(exponent) + u' ' + pattern;
    auto found = m_expressions.find(key);
    if (found == m_expressions.end()) {
        const qint64 steps = std::min<qint64>(qint64(64) << exponent, 10'000'000);
        found = m_expressions.insert(key, QRegularExpression(u"(*LIMIT_MATCH=%1)"_s.arg(steps) + pattern));
    }
    return found.value();
}

bool AutomationEngine::matchesCondition(const MessageEnvelope &message, const RuleCondition &condition)
{
    const QString fieldValue = extractFieldValue(message, condition.field);
    const QString &value = condition.value;
    switch (condition.comparison) {
    case Comparison::contains:
        return fieldValue.contains(value, Qt::CaseInsensitive);
    case Comparison::notContains:
        return !fieldValue.contains(value, Qt::CaseInsensitive);
    case Comparison::equals:
        return fieldValue.compare(value, Qt::CaseInsensitive) == 0;
    case Comparison::notEquals:
        return fieldValue.compare(value, Qt::CaseInsensitive) != 0;
    case Comparison::startsWith:
        return fieldValue.toLower().startsWith(value.toLower());
    case Comparison::endsWith:
        return fieldValue.toLower().endsWith(value.toLower());
    case Comparison::matches: {
        // A runaway search ends at its step limit, and then finds nothing.
        const QRegularExpression &pattern = expression(value, fieldValue.size());
        return pattern.isValid() && pattern.match(fieldValue).hasMatch();
    }
    case Comparison::greaterThan:
        return wholeNumber(fieldValue) > wholeNumber(value);
    case Comparison::lessThan:
        return wholeNumber(fieldValue) < wholeNumber(value);
    case Comparison::exists:
        return isTruthy(fieldValue);
    case Comparison::notExists:
        return !isTruthy(fieldValue);
    }
    return false;
}

QString AutomationEngine::extractFieldValue(const MessageEnvelope &message, RuleCondition::ConditionField field) const
{
    const auto truth = [](bool value) { return value ? u"true"_s : u"false"_s; };
    switch (field) {
    case Field::from:
        return message.fromName.value_or(QString()) + u' ' + message.fromAddress;
    case Field::to:
        return joinedAddresses(message.toAddresses);
    case Field::cc:
        return joinedAddresses(message.ccAddresses);
    case Field::subject:
        return message.subject.value_or(QString());
    case Field::body:
        // The preview only: rules never read the full bodies.
        return message.snippet.value_or(QString());
    case Field::hasAttachment:
        return truth(message.hasAttachments);
    case Field::attachmentName:
        return {};
    case Field::size:
        return QString::number(message.size);
    case Field::date:
        return message.date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
    case Field::isRead:
        return truth(message.isRead);
    case Field::isStarred:
        return truth(message.isStarred);
    case Field::folder:
        return message.folderPath.value_or(QString());
    case Field::label:
        return message.labels.join(u", "_s);
    case Field::senderDomain:
        return senderDomainOf(message.fromAddress);
    case Field::recipientCount:
        return QString::number(message.toAddresses.size() + message.ccAddresses.size());
    }
    return {};
}

} // namespace orvane
