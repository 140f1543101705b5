#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneIntegration/MCPServer/ClaudeCodeTriggerRule.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>

#include <memory>
#include <optional>

namespace orvane {

// The handle of one run of the `claude` tool. The run goes on to the child's
// end whatever happens to the handle: cancelling it is a request the run does
// not act on, and the child is never stopped by us.
struct ClaudeCLIRun {
    qint64 processId = 0;
    CancellationToken cancellation;
};

// The coding-assistant bridge: a table of trigger rules kept in
// ~/.orvane/trigger_rules.json, matched against new mail; each rule that
// fires leaves a trigger file in ~/.orvane/triggers (the 100 newest are kept)
// and starts one run of the `claude` command-line tool with the prompt,
// which is watched by a detached task and never awaited.
//
// Lives on its owner's thread and is used from there only. Nothing creates it
// yet: its owner makes one, calls initialize(), hands new messages to
// evaluateMessage() and calls teardown() at the end. Nothing here fails to
// the caller; each failure is logged and kept in lastError().
//
// The folders are made 0700 and every file 0600: the trigger files hold
// whole mail bodies. A rules file that is there but cannot be read is left
// as it is, and no default rules are installed over it.
class ClaudeCodeBridge : public QObject {
    Q_OBJECT
public:
    static constexpr float urgentThreshold = 0.8f;
    static constexpr float highPriorityThreshold = 0.7f;
    static constexpr qsizetype messageIDPrefixLength = 8;
    static constexpr qsizetype triggerFilesKept = 100;

    // Touches no file; the two locations come from the home folder now.
    explicit ClaudeCodeBridge(QObject *parent = nullptr);
    ~ClaudeCodeBridge() override;

    // The description of the latest failure; a later success leaves it.
    std::optional<QString> lastError() const { return m_lastError; }
    const QHash<QString, ClaudeCodeTriggerRule> &triggerRules() const { return m_triggerRules; }
    // The run started last; absent before the first and after teardown().
    std::shared_ptr<ClaudeCLIRun> pendingCLITask() const { return m_pendingCLITask; }
    const QString &triggersDirectory() const { return m_triggersDirectory; }
    const QString &rulesFileURL() const { return m_rulesFileURL; }

    // Makes the trigger folder, loads the rules file and, when that leaves
    // the table empty after a good load, installs the four default rules.
    void initialize();
    // Asks the latest run to cancel and forgets it; the bridge stays usable.
    void teardown();
    // Adds the rule or replaces the one with its id, then saves.
    ClaudeCodeTriggerRule addRule(ClaudeCodeTriggerRule rule);
    bool removeRule(const QString &id);
    // Oldest first.
    QList<ClaudeCodeTriggerRule> listRules() const;
    bool setRuleEnabled(const QString &id, bool enabled);

    // Fires every enabled rule of the message's account whose event the
    // message matches; ends once each run has been started.
    orvane::Task<> evaluateMessage(Message message);

    // The steps of a firing that need no state of the bridge.
    static bool matchesEvent(ClaudeCodeTriggerEvent event, const Message &message);
    static QString buildPrompt(const ClaudeCodeTriggerRule &rule, const Message &message);
    static QString formatEmailContext(const Message &message);
    // The first executable of the fixed candidates; PATH is not searched.
    static std::optional<QString> findClaudeBinary();
    // "2025-03-01T09-15-00-123Z_urgent_email_4F2A9C1E.json"
    static QString triggerFileName(const QString &timestamp, ClaudeCodeTriggerEvent event, const QString &messageID);

    static const QLoggingCategory &logger();

private:
    orvane::Task<> invokeClaude(QString prompt, Message message, ClaudeCodeTriggerEvent event);
    orvane::Task<> spawnClaudeCLI(QString prompt);
    void writeTriggerFile(const QString &prompt, const Message &message, ClaudeCodeTriggerEvent event);
    void cleanupOldTriggers();
    // False when a file is there that could not be read.
    bool loadTriggerRules();
    void saveTriggerRules();
    void installDefaultRules();
    void recordFailure(const char *format, const QString &description);

    std::optional<QString> m_lastError;
    QHash<QString, ClaudeCodeTriggerRule> m_triggerRules;
    QString m_triggersDirectory;
    QString m_rulesFileURL;
    std::shared_ptr<ClaudeCLIRun> m_pendingCLITask;
};

} // namespace orvane
