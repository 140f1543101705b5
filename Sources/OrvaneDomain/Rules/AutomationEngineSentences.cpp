// Rules described in a sentence: the language model's reading, and the
// fixed phrases it falls back to.

#include "OrvaneDomain/Rules/AutomationEngine.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Preferences/PreferencesReader.h"
#include "OrvaneDomain/Rules/RuleSentenceReader.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The text after the first `keyword`, if it occurs.
std::optional<QString> remainderAfter(const QString &text, QLatin1StringView keyword)
{
    const qsizetype at = text.indexOf(keyword);
    if (at < 0)
        return std::nullopt;
    return text.mid(at + keyword.size());
}

QString upToFirst(const QString &text, QChar stop)
{
    const qsizetype at = text.indexOf(stop);
    return at < 0 ? text : text.left(at);
}

bool containsAny(const QString &text, std::initializer_list<QLatin1StringView> words)
{
    return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return text.contains(word); });
}

} // namespace

orvane::Task<std::optional<AutomationRule>> AutomationEngine::parseNaturalLanguageRule(QString description)
{
    // Nothing of the engine is touched: its rules may change while the model
    // is asked, and the engine may even be gone when it answers.
    const std::shared_ptr<RuleSentenceReader> reader = m_sentenceReader;
    if (!reader || !PreferencesReader().aiEnabled())
        co_return parseNaturalLanguageRuleLocal(description);
    try {
        AutomationRule rule = co_await reader->readRule(description);
        qCInfo(logger(), "AI parsed NL rule: %lld conditions, %lld actions", qint64(rule.conditions.size()),
               qint64(rule.actions.size()));
        co_return rule;
    } catch (const OrvaneError &error) {
        qCCritical(logger(), "AI rule parsing failed, falling back to pattern matching: %s",
                   qUtf8Printable(error.description()));
    } catch (const std::exception &error) {
        qCCritical(logger(), "AI rule parsing failed, falling back to pattern matching: %s", error.what());
    }
    co_return parseNaturalLanguageRuleLocal(description);
}

std::optional<AutomationRule> AutomationEngine::parseNaturalLanguageRuleLocal(const QString &description)
{
    // Plain substring searches: a keyword also counts inside a longer word
    // ("restart" stars), and only its first occurrence gives a value.
    const QString text = description.toLower();
    QList<RuleCondition> conditions;
    QList<RuleAction> actions;
    using Field = RuleCondition::ConditionField;
    using Type = RuleAction::ActionType;

    if (const auto rest = remainderAfter(text, "from "_L1)) {
        const QString word = upToFirst(*rest, u' ');
        conditions.append({.field = Field::from,
                           .comparison = RuleCondition::ConditionComparison::contains,
                           .value = text::trimmedBy(word, [](char32_t c) { return QChar::isPunct(c); })});
    }
    if (const auto rest = remainderAfter(text, "subject contains "_L1)) {
        conditions.append({.field = Field::subject,
                           .comparison = RuleCondition::ConditionComparison::contains,
                           .value = text::trimmedBy(upToFirst(*rest, u','), text::isHorizontalBlank)});
    }
    if (const auto rest = remainderAfter(text, "move to "_L1))
        actions.append({.type = Type::moveToFolder, .value = upToFirst(*rest, u' ')});
    if (text.contains("archive"_L1))
        actions.append({.type = Type::archive});
    if (containsAny(text, {"mark read"_L1, "mark as read"_L1}))
        actions.append({.type = Type::markRead});
    if (containsAny(text, {"star"_L1, "flag"_L1}))
        actions.append({.type = Type::star});
    if (containsAny(text, {"delete"_L1, "trash"_L1}))
        actions.append({.type = Type::deleteMessage});

    if (conditions.isEmpty() || actions.isEmpty()) {
        qCCritical(logger(), "Could not parse rule from: %s", qUtf8Printable(privateValue(description)));
        return std::nullopt;
    }
    AutomationRule rule;
    rule.name = perceived::prefix(description, 50);
    rule.conditions = std::move(conditions);
    rule.actions = std::move(actions);
    return rule;
}

} // namespace orvane
