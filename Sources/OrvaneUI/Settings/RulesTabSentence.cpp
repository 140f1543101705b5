// The Rules tab's sentence popover: a rule described in plain words, read by
// the engine, shown back, and added once the user accepts it.

#include "OrvaneUI/Settings/RulesTabModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RuleLabels.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcRulesTabSentence, "RulesSettingsTab")

// Blanks are the space separators and the tab; line breaks are text.
QString trimmedOfBlanks(const QString &text)
{
    return text::trimmedBy(text, text::isHorizontalBlank);
}

} // namespace

void RulesTabModel::setShowNLInput(bool shown)
{
    if (m_showNLInput == shown)
        return;
    m_showNLInput = shown;
    Q_EMIT nlStateChanged();
}

void RulesTabModel::setNaturalLanguageText(const QString &text)
{
    if (m_naturalLanguageText == text)
        return;
    m_naturalLanguageText = text;
    Q_EMIT nlStateChanged();
}

bool RulesTabModel::canParse() const
{
    return !m_nlParsingInProgress && !trimmedOfBlanks(m_naturalLanguageText).isEmpty();
}

QStringList RulesTabModel::pendingConditionTexts() const
{
    QStringList texts;
    if (m_pendingNLRule) {
        for (const RuleCondition &condition : m_pendingNLRule->conditions)
            texts.append(rulelabels::conditionSentence(condition));
    }
    return texts;
}

QStringList RulesTabModel::pendingActionTexts() const
{
    QStringList texts;
    if (m_pendingNLRule) {
        for (const RuleAction &action : m_pendingNLRule->actions)
            texts.append(rulelabels::actionSentence(action));
    }
    return texts;
}

void RulesTabModel::parseNLRule()
{
    const QString description = trimmedOfBlanks(m_naturalLanguageText);
    if (description.isEmpty() || m_nlParsingInProgress)
        return;
    m_nlParsingInProgress = true;
    m_nlParseError.reset();
    Q_EMIT nlStateChanged();
    orvane::detach(runParse(description, ++m_nlParseCount), u"RulesTabModel.parseNLRule"_s);
}

orvane::Task<> RulesTabModel::runParse(QString description, quint64 parse)
{
    QPointer<RulesTabModel> self(this);
    // The engine is kept for the parse: the tab may close while it runs.
    const std::shared_ptr<AutomationEngine> engine = m_engine;
    std::optional<AutomationRule> rule;
    if (engine)
        rule = co_await engine->parseNaturalLanguageRule(description);
    if (!self)
        co_return;
    // A sentence asked after this one supersedes it: its rule must not take
    // the place of the one the user is looking at, or about to look at.
    if (parse != self->m_nlParseCount)
        co_return;
    // Stored even after Cancel: reopening the popover shows the outcome.
    if (!rule) {
        self->m_nlParseError = u"Could not understand the rule. Try rephrasing."_s;
        self->m_nlParsingInProgress = false;
    } else {
        self->m_pendingNLRule = std::move(rule);
        self->m_showNLConfirmation = true;
        self->m_nlParsingInProgress = false;
        qCInfo(lcRulesTabSentence, "NL rule parsed, awaiting confirmation: %s",
               qUtf8Printable(privateValue(self->m_pendingNLRule->name)));
    }
    Q_EMIT self->nlStateChanged();
}

void RulesTabModel::acceptPendingNLRule(bool forEditing)
{
    if (!m_pendingNLRule)
        return;
    const AutomationRule rule = *m_pendingNLRule;
    m_rules.append(rule);
    copyChanged();
    setSelectedRuleID(rule.id);
    if (forEditing)
        m_unsavedRuleIDs.insert(rule.id);
    else if (m_engine)
        m_engine->addRule(rule);
    const QByteArray name = privateValue(rule.name).toUtf8();
    if (forEditing)
        qCInfo(lcRulesTabSentence, "NL rule accepted for editing: %s", name.constData());
    else
        qCInfo(lcRulesTabSentence, "NL rule confirmed and saved: %s", name.constData());
    resetNLState();
}

void RulesTabModel::resetNLState()
{
    m_naturalLanguageText.clear();
    m_pendingNLRule.reset();
    m_showNLConfirmation = false;
    m_nlParsingInProgress = false;
    m_nlParseError.reset();
    m_showNLInput = false;
    Q_EMIT nlStateChanged();
}

} // namespace orvane
