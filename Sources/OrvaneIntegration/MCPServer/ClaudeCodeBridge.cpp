#include "OrvaneIntegration/MCPServer/ClaudeCodeBridge.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Text/Charset.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>


#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcClaudeCodeBridge, "ClaudeCodeBridge")

namespace {

QByteArray loggable(const QString &value)
{
    return privateValue(value).toUtf8();
}

QByteArray rawText(ClaudeCodeTriggerEvent event)
{
    return loggable(toString(event));
}

QString scoreText(float score)
{
    return QString::asprintf("%.2f", double(score));
}

bool containsAny(const QString &text, std::initializer_list<const char *> keywords)
{
    for (const char *keyword : keywords) {
        if (text.contains(QLatin1String(keyword)))
            return true;
    }
    return false;
}

// The lead text and the instruction of each event's built-in prompt.
std::pair<const char *, const char *> promptTexts(ClaudeCodeTriggerEvent event)
{
    switch (event) {
    case ClaudeCodeTriggerEvent::urgentEmail:
        return {"An urgent email has arrived in ",
                ". Please analyze and suggest a response priority and draft reply if appropriate."};
    case ClaudeCodeTriggerEvent::invoiceDetected:
        return {"An invoice or payment-related email was detected in ",
                ". Please extract key details (amount, due date, vendor, account)."};
    case ClaudeCodeTriggerEvent::securityAlert:
        return {"A security alert was received in ", ". Please assess the threat level and recommend immediate actions."};
    case ClaudeCodeTriggerEvent::appointmentRequest:
        return {"An appointment or meeting request was received in ",
                ". Please extract the proposed date/time, participants, and suggest a response."};
    case ClaudeCodeTriggerEvent::highPriorityUnread:
        return {"A high-priority unread email requires attention in ", ". Please summarize and suggest next steps."};
    case ClaudeCodeTriggerEvent::bulkNewsletterArrival:
        return {"Newsletter/digest emails have arrived in ", ". Please summarize the key points worth reading."};
    }
    return {"", ""};
}

QDateTime creationDate(const QFileInfo &entry)
{
    // Not every file system keeps a birth time; the last change is the next
    // best thing, so a new file is never taken for an old one.
    const QDateTime born = entry.birthTime();
    return born.isValid() ? born : entry.lastModified();
}

// Waits for the child, reading both of its streams as they fill (QProcess
// takes what arrives on the loop), and logs how it ended. Holds nothing of
// the bridge: the run outlives a bridge that goes away.
orvane::Task<> watchRun(std::unique_ptr<QProcess> process)
{
    co_await processEnded(*process);
    // A child ended by a signal gives CrashExit with the signal's number as
    // its exit code, which is the status logged.
    const int status = process->exitCode();
    if (status != 0) {
        const QString errors =
            TextDecoding::strictUtf8(process->readAllStandardError()).value_or(QStringLiteral("(no stderr)"));
        qCCritical(lcClaudeCodeBridge, "Claude Code exited with status %d: %s", status, loggable(errors).constData());
        co_return;
    }
    const QString output =
        TextDecoding::strictUtf8(process->readAllStandardOutput()).value_or(QStringLiteral("(no output)"));
    qCInfo(lcClaudeCodeBridge, "Claude Code responded (%lld chars)", qint64(perceived::count(output)));
}

} // namespace

const QLoggingCategory &ClaudeCodeBridge::logger()
{
    return lcClaudeCodeBridge();
}

ClaudeCodeBridge::ClaudeCodeBridge(QObject *parent)
    : QObject(parent), m_triggersDirectory(QDir::homePath() + QStringLiteral("/.orvane/triggers")),
      m_rulesFileURL(QDir::homePath() + QStringLiteral("/.orvane/trigger_rules.json"))
{
}

ClaudeCodeBridge::~ClaudeCodeBridge() = default;

void ClaudeCodeBridge::recordFailure(const char *format, const QString &description)
{
    qCCritical(lcClaudeCodeBridge, format, loggable(description).constData());
    m_lastError = description;
}

// MARK: - Rules

void ClaudeCodeBridge::initialize()
{
    try {
        AppPaths::ensurePrivateDirectory(m_triggersDirectory);
    } catch (const FileSystemError &error) {
        recordFailure("Failed to initialize Claude Code bridge: %s", error.description());
        return;
    }
    // Defaults saved over a file that failed to load would replace the
    // user's rules; that file stays as it is until the user acts.
    if (loadTriggerRules())
        installDefaultRules();
    qCInfo(lcClaudeCodeBridge, "%s Claude Code bridge initialized with %lld rule(s)",
           loggable(AppConstants::appShortName()).constData(), qint64(m_triggerRules.size()));
}

void ClaudeCodeBridge::teardown()
{
    if (m_pendingCLITask)
        m_pendingCLITask->cancellation.cancel();
    m_pendingCLITask.reset();
}

ClaudeCodeTriggerRule ClaudeCodeBridge::addRule(ClaudeCodeTriggerRule rule)
{
    m_triggerRules.insert(rule.id, rule);
    saveTriggerRules();
    qCInfo(lcClaudeCodeBridge, "Added/updated trigger rule: %s (id=%s)", rawText(rule.event).constData(),
           loggable(rule.id).constData());
    return rule;
}

bool ClaudeCodeBridge::removeRule(const QString &id)
{
    if (m_triggerRules.remove(id) == 0)
        return false;
    saveTriggerRules();
    return true;
}

QList<ClaudeCodeTriggerRule> ClaudeCodeBridge::listRules() const
{
    QList<ClaudeCodeTriggerRule> rules = m_triggerRules.values();
    std::stable_sort(rules.begin(), rules.end(),
                     [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    return rules;
}

bool ClaudeCodeBridge::setRuleEnabled(const QString &id, bool enabled)
{
    const auto found = m_triggerRules.find(id);
    if (found == m_triggerRules.end())
        return false;
    found->isEnabled = enabled;
    saveTriggerRules();
    return true;
}

bool ClaudeCodeBridge::loadTriggerRules()
{
    if (!QFileInfo::exists(m_rulesFileURL))
        return true;
    QList<ClaudeCodeTriggerRule> rules;
    try {
        QFile file(m_rulesFileURL);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(m_rulesFileURL,
                                  QStringLiteral("Could not read %1: %2").arg(m_rulesFileURL, file.errorString()));
        rules = claudecode::decodeRules(file.readAll());
    } catch (const OrvaneError &error) {
        recordFailure("Failed to load trigger rules: %s", error.description());
        return false;
    }
    for (const ClaudeCodeTriggerRule &rule : rules)
        m_triggerRules.insert(rule.id, rule);
    qCInfo(lcClaudeCodeBridge, "Loaded %lld trigger rule(s)", qint64(rules.size()));
    return true;
}

void ClaudeCodeBridge::saveTriggerRules()
{
    try {
        // The folder is made here too, for a bridge changed before (or
        // without) a successful initialize().
        AppPaths::ensurePrivateDirectory(QFileInfo(m_rulesFileURL).path());
        AppPaths::writeFileAtomically(m_rulesFileURL, claudecode::encodeRules(m_triggerRules.values()));
    } catch (const FileSystemError &error) {
        recordFailure("Failed to save trigger rules: %s", error.description());
    }
}

void ClaudeCodeBridge::installDefaultRules()
{
    if (!m_triggerRules.isEmpty())
        return;
    const std::pair<ClaudeCodeTriggerEvent, bool> defaults[] = {
        {ClaudeCodeTriggerEvent::urgentEmail, true},
        {ClaudeCodeTriggerEvent::invoiceDetected, true},
        {ClaudeCodeTriggerEvent::securityAlert, true},
        {ClaudeCodeTriggerEvent::appointmentRequest, false},
    };
    for (const auto &[event, enabled] : defaults) {
        const ClaudeCodeTriggerRule rule{.event = event, .isEnabled = enabled};
        m_triggerRules.insert(rule.id, rule);
    }
    saveTriggerRules();
    qCInfo(lcClaudeCodeBridge, "Installed %lld default trigger rule(s)", qint64(std::size(defaults)));
}

// MARK: - Evaluation

orvane::Task<> ClaudeCodeBridge::evaluateMessage(Message message)
{
    const QPointer<ClaudeCodeBridge> self(this);
    // A copy: rules changed while a run starts do not change this walk.
    const QList<ClaudeCodeTriggerRule> rules = m_triggerRules.values();
    for (const ClaudeCodeTriggerRule &rule : rules) {
        if (!rule.isEnabled)
            continue;
        if (rule.accountFilter && *rule.accountFilter != message.accountID)
            continue;
        if (!matchesEvent(rule.event, message))
            continue;
        qCInfo(lcClaudeCodeBridge, "Trigger rule matched: %s for message %s", rawText(rule.event).constData(),
               loggable(message.id).constData());
        co_await invokeClaude(buildPrompt(rule, message), message, rule.event);
        if (!self)
            co_return;
    }
}

bool ClaudeCodeBridge::matchesEvent(ClaudeCodeTriggerEvent event, const Message &message)
{
    const QString subject = message.subject.value_or(QString()).toLower();
    const QString body = message.bodyText.value_or(QString()).toLower();
    const auto inSubjectOrBody = [&](std::initializer_list<const char *> keywords) {
        for (const char *keyword : keywords) {
            if (subject.contains(QLatin1String(keyword)) || body.contains(QLatin1String(keyword)))
                return true;
        }
        return false;
    };
    switch (event) {
    case ClaudeCodeTriggerEvent::urgentEmail:
        if (message.priorityScore && *message.priorityScore >= urgentThreshold)
            return true;
        return containsAny(subject, {"urgent", "asap", "critical", "emergency", "time-sensitive"});
    case ClaudeCodeTriggerEvent::invoiceDetected:
        return inSubjectOrBody({"invoice", "receipt", "payment", "billing", "statement"}) || message.hasAttachments;
    case ClaudeCodeTriggerEvent::securityAlert:
        return containsAny(subject, {"security alert", "suspicious", "login attempt", "password reset",
                                     "unauthorized", "breach", "compromised"});
    case ClaudeCodeTriggerEvent::appointmentRequest:
        return inSubjectOrBody({"appointment", "meeting", "schedule", "calendar invite", "booking", "reservation"});
    case ClaudeCodeTriggerEvent::highPriorityUnread:
        return !message.isRead && message.priorityScore.value_or(0.0f) >= highPriorityThreshold;
    case ClaudeCodeTriggerEvent::bulkNewsletterArrival:
        return containsAny(message.fromAddress.toLower(), {"noreply", "newsletter", "digest"});
    }
    return false;
}

QString ClaudeCodeBridge::buildPrompt(const ClaudeCodeTriggerRule &rule, const Message &message)
{
    if (rule.prompt) {
        // In this order, each on the text the one before made.
        QString prompt = *rule.prompt;
        prompt.replace(QStringLiteral("{{subject}}"), message.subject.value_or(QStringLiteral("(no subject)")));
        prompt.replace(QStringLiteral("{{from}}"), message.fromAddress);
        prompt.replace(QStringLiteral("{{body}}"), message.bodyText.value_or(message.snippet.value_or(QString())));
        prompt.replace(QStringLiteral("{{id}}"), message.id);
        prompt.replace(QStringLiteral("{{account}}"), message.accountID);
        return prompt;
    }
    const auto [lead, instruction] = promptTexts(rule.event);
    return QLatin1String(lead) + AppConstants::appName() + QLatin1String(instruction) + QStringLiteral("\n\n")
        + formatEmailContext(message);
}

QString ClaudeCodeBridge::formatEmailContext(const Message &message)
{
    QStringList lines{QStringLiteral("--- Email Context ---"), QStringLiteral("ID: ") + message.id};
    lines.append(message.fromName ? QStringLiteral("From: %1 <%2>").arg(*message.fromName, message.fromAddress)
                                  : QStringLiteral("From: ") + message.fromAddress);
    lines.append(QStringLiteral("To: ") + message.toAddresses.join(QStringLiteral(", ")));
    if (!message.ccAddresses.isEmpty())
        lines.append(QStringLiteral("CC: ") + message.ccAddresses.join(QStringLiteral(", ")));
    lines.append(QStringLiteral("Date: ") + message.date.toUTC().toString(Qt::ISODateWithMs));
    lines.append(QStringLiteral("Subject: ") + message.subject.value_or(QStringLiteral("(no subject)")));
    if (message.priorityScore)
        lines.append(QStringLiteral("Priority Score: ") + scoreText(*message.priorityScore));
    if (message.hasAttachments)
        lines.append(QStringLiteral("Attachments: ") + QString::number(message.attachmentCount));
    lines.append(QStringLiteral("---"));
    lines.append(message.bodyText.value_or(message.snippet.value_or(QStringLiteral("(no body content)"))));
    lines.append(QStringLiteral("--- End Email Context ---"));
    return lines.join(QLatin1Char('\n'));
}

// MARK: - Trigger files

QString ClaudeCodeBridge::triggerFileName(const QString &timestamp, ClaudeCodeTriggerEvent event,
                                          const QString &messageID)
{
    // The id comes from a mail server: a "/" or NUL in it would lead the
    // name out of the folder or cut it short.
    QString idPart = perceived::prefix(messageID, messageIDPrefixLength);
    idPart.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    QString stamp = timestamp;
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    return stamp + QLatin1Char('_') + toString(event) + QLatin1Char('_') + idPart + QStringLiteral(".json");
}

void ClaudeCodeBridge::writeTriggerFile(const QString &prompt, const Message &message, ClaudeCodeTriggerEvent event)
{
    const QString timestamp = RecordClock::now().toUTC().toString(Qt::ISODateWithMs);
    const TriggerContext context{
        .messageID = message.id,
        .accountID = message.accountID,
        .subject = message.subject,
        .from = message.fromAddress,
        .snippet = message.snippet,
        .priority = message.priorityScore ? std::optional<QString>(scoreText(*message.priorityScore)) : std::nullopt,
        .prompt = prompt,
    };
    const TriggerFileContent content{newRecordID(), toString(event), timestamp, context};
    const QString stampedName = triggerFileName(timestamp, event, message.id);
    QString name = stampedName;
    try {
        // The folder is initialize()'s to make; until then no file is written.
        if (!QFileInfo(m_triggersDirectory).isDir())
            throw FileSystemError(m_triggersDirectory,
                                  QStringLiteral("Could not write %1: the folder %2 does not exist")
                                      .arg(name, m_triggersDirectory));
        // Rules of one event firing for one message are written within the
        // same millisecond, so their names are the same: each later one gets
        // a number rather than replacing the file (and the request) before it.
        for (int copy = 2; QFileInfo::exists(m_triggersDirectory + QLatin1Char('/') + name); ++copy)
            name = stampedName.chopped(5) + QStringLiteral("_%1.json").arg(copy);
        AppPaths::writeFileAtomically(m_triggersDirectory + QLatin1Char('/') + name,
                                      claudecode::encodeTriggerFile(content));
        qCInfo(lcClaudeCodeBridge, "Wrote trigger file: %s", loggable(name).constData());
    } catch (const FileSystemError &error) {
        recordFailure("Failed to write trigger file: %s", error.description());
    }
    cleanupOldTriggers();
}

void ClaudeCodeBridge::cleanupOldTriggers()
{
    const QDir folder(m_triggersDirectory);
    if (!folder.exists() || !QFileInfo(m_triggersDirectory).isReadable()) {
        qCCritical(lcClaudeCodeBridge, "Trigger file cleanup failed: %s",
                   loggable(QStringLiteral("Could not list %1").arg(m_triggersDirectory)).constData());
        return;
    }
    struct Entry {
        QString path;
        QString name;
        QDateTime created;
    };
    QList<Entry> entries;
    // Hidden entries (the writer's temporary files among them) are left out.
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files, QDir::NoSort)) {
        if (info.suffix() == QLatin1String("json"))
            entries.append({info.filePath(), info.fileName(), creationDate(info)});
    }
    if (entries.size() <= triggerFilesKept)
        return;
    // Newest first; an unreadable date counts as the distant past. Equal
    // dates go by name, which starts with the time of writing.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.created.isValid() != b.created.isValid())
            return a.created.isValid();
        if (a.created != b.created)
            return a.created > b.created;
        return a.name > b.name;
    });
    for (qsizetype i = triggerFilesKept; i < entries.size(); ++i) {
        QFile file(entries.at(i).path);
        if (!file.remove()) {
            qCCritical(lcClaudeCodeBridge, "Trigger file cleanup failed: %s",
                       loggable(QStringLiteral("Could not remove %1: %2").arg(entries.at(i).path, file.errorString()))
                           .constData());
            return;
        }
    }
    qCInfo(lcClaudeCodeBridge, "Cleaned up %lld old trigger file(s)", qint64(entries.size() - triggerFilesKept));
}

// MARK: - Runs of the tool

orvane::Task<> ClaudeCodeBridge::invokeClaude(QString prompt, Message message, ClaudeCodeTriggerEvent event)
{
    // The run starts whether or not the file could be written.
    writeTriggerFile(prompt, message, event);
    co_await spawnClaudeCLI(std::move(prompt));
}

std::optional<QString> ClaudeCodeBridge::findClaudeBinary()
{
    const QString home = QDir::homePath();
    const QString candidates[] = {
        QStringLiteral("/usr/local/bin/claude"),
        QStringLiteral("/opt/homebrew/bin/claude"),
        home + QStringLiteral("/.local/bin/claude"),
        home + QStringLiteral("/.claude/bin/claude"),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return std::nullopt;
}

orvane::Task<> ClaudeCodeBridge::spawnClaudeCLI(QString prompt)
{
    const std::optional<QString> binary = findClaudeBinary();
    if (!binary) {
        qCInfo(lcClaudeCodeBridge, "Claude CLI not found in PATH — trigger file written for hook-based invocation");
        co_return;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(*binary);
    // One argument each, no shell: the prompt reaches the tool byte for byte,
    // but for a NUL, which would end the argument there: mail may hold one,
    // and everything after it (the user's own words among it) would be lost.
    prompt.replace(QChar(0), QChar::ReplacementCharacter);
    process->setArguments({QStringLiteral("--message"), prompt, QStringLiteral("--output-format"),
                           QStringLiteral("json")});
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Starting is only the fork and exec, so waiting for it holds the loop
    // for moments; a failed exec (a prompt too long for one argument) is
    // known here.
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted()) {
        recordFailure("Failed to spawn Claude CLI: %s", process->errorString());
        co_return;
    }
    auto run = std::make_shared<ClaudeCLIRun>();
    run->processId = process->processId();
    m_pendingCLITask = run;
    orvane::detach(watchRun(std::move(process)), QStringLiteral("ClaudeCodeBridge run"));
}

} // namespace orvane
