#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Rules/AutomationRule.h"
#include "OrvaneDomain/Rules/BundleInfo.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

class RuleSentenceReader;

// The rules engine: the user's automation rules, kept in ascending priority
// and evaluated against new mail; the sender screener; the sender and
// domain patterns of the bundles.
//
// A main-thread object: no operation suspends, so a batch is evaluated
// against one rule set. The rules live under "automation.rules" and the
// bundle patterns under "automation.bundlePatterns" of the standard
// settings store, both read when the engine is made and written (then
// copied to the settings backup) after every change. The screener lives
// in memory only. The operations are virtual so that a stand-in can take
// the engine's place.
class AutomationEngine {
public:
    // The screener's answer for one envelope.
    enum class ScreenerVerdict { allowed, blocked, pendingScreening };

    // `sentenceReader` reads rules described in a sentence while the AI
    // switch is on; without one the fixed phrases alone read them.
    explicit AutomationEngine(std::shared_ptr<RuleSentenceReader> sentenceReader = nullptr);
    virtual ~AutomationEngine();
    AutomationEngine(const AutomationEngine &) = delete;
    AutomationEngine &operator=(const AutomationEngine &) = delete;

    static const QLoggingCategory &logger();
    static QString rulesDefaultsKey();
    static QString bundlePatternsDefaultsKey();
    // Where the stored rules that do not read are kept for the user, as a
    // list (a stored value that is no list at all is kept as one element).
    static QString unreadableRulesDefaultsKey();
    // The five built-in bundles, in the order every list of bundles shows
    // them first, each with no patterns.
    static const QList<BundleInfo> &defaultBundles();

    // Reads the stored rules and bundle patterns again in place of those in
    // memory. The program calls it once its settings are back from their
    // backup: the engine was made before, over settings that held nothing,
    // and its first change would otherwise write over what came back.
    void readStoredState();

    // --- Rule store. Sorted means a stable sort by ascending priority.
    // Replaces the rule set with `rules`, sorted.
    virtual void loadRules(QList<AutomationRule> rules);
    // Appends the rule (after the rules of its priority), even when one with
    // its id is there.
    virtual void addRule(AutomationRule rule);
    // Replaces the first rule with the same id; nothing when there is none.
    virtual void updateRule(AutomationRule rule);
    // Removes every rule with that id.
    virtual void removeRule(const QString &id);
    // In evaluation order.
    virtual QList<AutomationRule> allRules() const;

    // --- Rules described in a sentence. A new rule (not added), from the
    // sentence reader while the AI switch is on, else, or
    // when the model fails, from a few fixed phrases; none when neither
    // finds a condition and an action. Never throws.
    virtual orvane::Task<std::optional<AutomationRule>> parseNaturalLanguageRule(QString description);
    // The fixed phrases alone, lower-cased: "from ", "subject contains ",
    // "move to ", then the archive, read, star and delete words.
    static std::optional<AutomationRule> parseNaturalLanguageRuleLocal(const QString &description);

    // --- Evaluation.
    virtual RuleMatchResult evaluate(const MessageEnvelope &message);
    // One result per envelope, in the order given, each from evaluate().
    virtual QList<RuleMatchResult> evaluateBatch(const QList<MessageEnvelope> &messages);

    // --- Screener (in memory). Addresses are lower-cased before use.
    virtual ScreenerVerdict screenMessage(const MessageEnvelope &message);
    // The undecided entries, the latest first seen first.
    virtual QList<ScreenerEntry> pendingScreenerEntries() const;
    virtual QList<ScreenerEntry> allScreenerEntries() const;
    // approve: approved and known; reject: known; block: blocked. Approval
    // and knowledge win over a block; no decision removes an address.
    virtual void processScreenerDecision(const QString &senderEmail, ScreenerEntry::ScreenerDecision decision);

    // --- Bundle patterns: a sender address or a whole domain (lower case)
    // to a bundle id.
    virtual void setBundlePattern(const QString &senderOrDomain, const QString &bundleID);
    virtual void removeBundlePattern(const QString &senderOrDomain);
    // The same as for the message's sender address.
    virtual std::optional<QString> assignBundle(const MessageEnvelope &message);
    // The address's own entry, else its domain's (that exact domain only).
    virtual std::optional<QString> assignBundle(const QString &senderAddress);
    // The defaults in their order, then the custom bundles, with counts.
    virtual QList<BundleInfo> allBundles() const;
    // The keys that point to the bundle, in ascending order.
    virtual QStringList patternsForBundle(const QString &bundleID) const;

    // Installs saved screener state as given (no lower-casing); queue
    // entries replace those under the same address, the others stay.
    virtual void loadScreenerData(QSet<QString> known, QSet<QString> approved, QSet<QString> blocked,
                                  QList<ScreenerEntry> queue);
    // Replaces the whole map, keys as given.
    virtual void loadBundlePatterns(QMap<QString, QString> patterns);

private:
    virtual void persistBundlePatterns();
    virtual bool matchesRule(const MessageEnvelope &message, const AutomationRule &rule);
    virtual bool matchesCondition(const MessageEnvelope &message, const RuleCondition &condition);
    virtual QString extractFieldValue(const MessageEnvelope &message, RuleCondition::ConditionField field) const;

    void sortRules();
    void persistRules();
    void readStoredRules();
    void readStoredBundlePatterns();
    // Compiled once per pattern and size of text (its step limit grows with
    // the text); an invalid one stays invalid.
    const QRegularExpression &expression(const QString &pattern, qsizetype textLength);

    std::shared_ptr<RuleSentenceReader> m_sentenceReader;
    QList<AutomationRule> m_rules;
    QSet<QString> m_knownSenders;
    QHash<QString, ScreenerEntry> m_screenerQueue;
    QSet<QString> m_approvedSenders;
    QSet<QString> m_blockedSenders;
    QMap<QString, QString> m_bundlePatterns;
    QHash<QString, QRegularExpression> m_expressions;
};

} // namespace orvane
