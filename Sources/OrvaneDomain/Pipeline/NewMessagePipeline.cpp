#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneData/Preferences/PreferencesReader.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "OrvaneDomain/Triage/SenderProfileBook.h"
#include "OrvaneDomain/Triage/TriageEngine.h"

#include "OrvaneCore/Foundation/DateProvider.h"

#include <QPointer>
#include <QRegularExpression>

#include <utility>

namespace orvane {

namespace {

// The pipeline's lines have always been the state object's; the channel keeps its name.
ORVANE_LOG_CATEGORY(lcPipeline, "AppState")

} // namespace

NewMessagePipeline::NewMessagePipeline(DatabaseManager &database, MessageChanges &changes, PipelineServices services,
                                       Host host)
    : m_database(database), m_changes(changes), m_services(std::move(services)), m_host(std::move(host))
{
}

const QLoggingCategory &NewMessagePipeline::logger()
{
    return lcPipeline();
}

QDateTime NewMessagePipeline::now() const
{
    const std::shared_ptr<const DateProvider> dates = m_services.dates;
    return dates ? dates->now() : QDateTime::currentDateTimeUtc();
}

QString NewMessagePipeline::timestampText(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return utc.addMSecs(-utc.time().msec()).toString(Qt::ISODate);
}

std::optional<QDateTime> NewMessagePipeline::parseTimestamp(const QString &text)
{
    // Qt's reader would also take a date alone, a missing zone or a fraction.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

bool NewMessagePipeline::screenerSwitchedOn()
{
    return UserFeatureFlags::standard().isEnabled(UserFeatureFlag::gatekeeperAlwaysOn) ||
           UserDefaults::standard().boolForKey(prefkeys::aiEmailScreener);
}

bool NewMessagePipeline::categorizationAllowed()
{
    return UserDefaults::standard().boolForKey(prefkeys::autoCategorization, true) &&
           PreferencesReader().aiEnabled();
}

orvane::Task<> NewMessagePipeline::run(QString accountID, QList<MessageEnvelope> messages, Arrival arrival)
{
    if (messages.isEmpty())
        co_return;
    // Decided once, as the batch comes: the pass that brought it may record
    // its success while the phases run.
    const bool firstSync = arrival == Arrival::firstSync || isFirstSync(accountID);
    messages = co_await claim(std::move(messages));
    if (messages.isEmpty())
        co_return;
    // The phases up to the bundles decide their marks first; the marks are
    // then written in one transaction, and each phase reports after it.
    MessageStateStore::ArrivalMarks marks;
    const QList<MessageEnvelope> working = markSenders(messages, marks);
    const QSet<QString> blocked(marks.trashed.cbegin(), marks.trashed.cend());
    const QSet<QString> mutedIDs(marks.muted.cbegin(), marks.muted.cend());
    scoreSpam(working, marks);
    co_await scoreTriage(working, marks);
    const QSet<QString> flagged = co_await scanSecurity(working);
    co_await assignBundles(working, marks);
    co_await writeMarks(accountID, std::move(marks));
    // Muted threads stay silent: the dispatcher has no mute test of its own,
    // so their messages are held back from it (every other phase keeps them).
    // So does the user's own mail: a sent copy is not news to its writer.
    // And mail that comes already read (read on another device before this
    // pass, or moved in by another client) is news to nobody.
    // So is the mail of a sender the user turned away in the screener: the
    // screener holds it again below, and it is no news the user wants.
    QList<MessageEnvelope> toNotify = working;
    const QSet<QString> rejected = co_await rejectedSenders(working);
    toNotify.removeIf([&](const MessageEnvelope &m) {
        return m.isRead || mutedIDs.contains(m.id) || isOwnMail(accountID, m)
            || rejected.contains(foldedAddress(m.fromAddress));
    });
    co_await notify(accountID, toNotify, firstSync);
    co_await runRules(accountID, messages, firstSync, blocked);
    // Being a contact vouches for a sender (the screener lets known senders
    // through): a message the scan flags makes no one a contact.
    QList<MessageEnvelope> vouched = messages;
    vouched.removeIf([&](const MessageEnvelope &m) { return flagged.contains(m.id); });
    co_await countContacts(vouched);
    co_await trackSubscriptions(accountID, working);
    co_await detectReceipts(working);
    co_await screenUnknownSenders(accountID, working);
    co_await replyWhileAway(accountID, working, firstSync);
    if (m_host.indexForSearch)
        co_await m_host.indexForSearch(accountID, working);
    if (m_host.handOffNewSenders)
        m_host.handOffNewSenders(working);
}

QList<MessageEnvelope> NewMessagePipeline::markSenders(QList<MessageEnvelope> messages,
                                                     MessageStateStore::ArrivalMarks &marks) const
{
    const PipelineServices &services = m_services;
    if (services.blockedSenders)
        for (const MessageEnvelope &message : messages)
            if (services.blockedSenders->isBlocked(message.fromAddress))
                marks.trashed.append(message.id);
    if (services.mutedThreads)
        for (const MessageEnvelope &message : messages)
            if (services.mutedThreads->isMuted(message.threadID))
                marks.muted.append(message.id);
    // Blocked mail leaves every later list even when its trash write fails.
    const QSet<QString> blocked(marks.trashed.cbegin(), marks.trashed.cend());
    messages.removeIf([&](const MessageEnvelope &m) { return blocked.contains(m.id); });
    return messages;
}

void NewMessagePipeline::scoreSpam(QList<MessageEnvelope> working, MessageStateStore::ArrivalMarks &marks) const
{
    const std::shared_ptr<SpamScorer> scorer = m_services.spamScorer;
    if (working.isEmpty() || !scorer)
        return;
    marks.spamScores = [scorer, working] {
        // Only a score strictly above this is worth keeping.
        constexpr float threshold = 0.1f;
        QList<QPair<QString, float>> kept;
        for (const MessageEnvelope &message : working) {
            QStringList to;
            for (const EmailAddress &address : message.toAddresses)
                to.append(address.address);
            const float score =
                scorer->score(message.fromAddress, message.fromName, message.subject, message.bodyText, to);
            if (score > threshold)
                kept.append({message.id, score});
        }
        return kept;
    };
}

orvane::Task<> NewMessagePipeline::scoreTriage(QList<MessageEnvelope> working, MessageStateStore::ArrivalMarks &marks)
{
    const std::shared_ptr<TriageEngine> engine = m_services.triageEngine;
    if (!engine)
        co_return;
    // The engine's contract is to score the first hundred; holding it to
    // that here keeps a batch's cost bounded whatever engine is installed.
    const QList<MessageEnvelope> taken =
        working.first(qMin(working.size(), qsizetype(AppConstants::AI::defaultTriageBatchSize)));
    // The muted mail of the batch counts as read already: its mark is
    // written with the scores.
    if (const std::shared_ptr<SenderProfileBook> profiles = m_services.senderProfiles)
        co_await profiles->refresh(taken, marks.muted);
    const QList<QPair<MessageEnvelope, TriageScore>> scored = co_await engine->scoreBatch(taken);
    for (const auto &[envelope, score] : scored)
        marks.priorityScores.append({envelope.id, double(score.score)});
}

orvane::Task<QSet<QString>> NewMessagePipeline::scanSecurity(QList<MessageEnvelope> working)
{
    QSet<QString> flagged;
    const std::shared_ptr<IncomingMailScanner> sentinel = m_services.securitySentinel;
    if (!sentinel)
        co_return flagged;
    for (const MessageEnvelope &message : working) {
        const QList<SecurityThreat> threats = co_await sentinel->scanIncoming(message, std::nullopt);
        if (!threats.isEmpty())
            qCInfo(NewMessagePipeline::logger(), "Security: %lld threat(s) in message %s", qlonglong(threats.size()),
                   qUtf8Printable(privateValue(message.id)));
        // A tracker or a breached domain says nothing against the sender.
        for (const SecurityThreat &threat : threats) {
            if (threat.severity >= SecurityThreat::Severity::warning)
                flagged.insert(message.id);
        }
    }
    co_return flagged;
}

orvane::Task<std::optional<QString>> NewMessagePipeline::bundleID(QString fromAddress, std::optional<QString> subject,
                                                                  std::optional<QString> snippet, bool useAI)
{
    const std::shared_ptr<AutomationEngine> engine = m_services.automationEngine;
    if (engine) {
        // A pattern the user set wins over the categoriser.
        if (std::optional<QString> stored = engine->assignBundle(fromAddress))
            co_return stored;
    }
    const std::shared_ptr<BundleCategorizer> categorizer = m_services.bundleCategorizer;
    if (useAI && categorizer)
        co_return categorizer->categorizeBundleID(fromAddress, subject, snippet);
    co_return std::nullopt;
}

orvane::Task<> NewMessagePipeline::assignBundles(QList<MessageEnvelope> working,
                                                MessageStateStore::ArrivalMarks &marks)
{
    const bool useAI = categorizationAllowed();
    for (const MessageEnvelope &message : working)
        if (const std::optional<QString> bundle = co_await bundleID(message.fromAddress, message.subject,
                                                                    message.snippet, useAI))
            marks.bundles.append({message.id, *bundle});
}

orvane::Task<> NewMessagePipeline::writeMarks(QString accountID, MessageStateStore::ArrivalMarks marks)
{
    const QStringList trashed = marks.trashed;
    const QStringList muted = marks.muted;
    const qsizetype scored = marks.priorityScores.size();
    const qsizetype bundled = marks.bundles.size();
    const MessageStateStore::ArrivalOutcome outcome =
        co_await state().applyArrivalMarks(std::move(marks));
    if (!trashed.isEmpty()) {
        if (outcome.trashed)
            qCCritical(NewMessagePipeline::logger(), "Failed to auto-trash blocked messages: %s", qUtf8Printable(privateValue(*outcome.trashed)));
        else
            qCInfo(NewMessagePipeline::logger(), "Blocked: auto-trashed %lld messages from blocked senders",
                   qlonglong(trashed.size()));
    }
    if (!muted.isEmpty()) {
        if (outcome.muted)
            qCCritical(NewMessagePipeline::logger(), "Failed to mark muted messages: %s", qUtf8Printable(privateValue(*outcome.muted)));
        else {
            qCInfo(NewMessagePipeline::logger(), "Muted: silenced %lld messages in muted threads", qlonglong(muted.size()));
            if (m_host.markReadOnServer)
                m_host.markReadOnServer(muted);
        }
    }
    if (outcome.spamScores)
        qCCritical(NewMessagePipeline::logger(), "Spam scoring failed: %s", qUtf8Printable(privateValue(*outcome.spamScores)));
    if (scored > 0) {
        if (outcome.priorityScores) {
            qCCritical(NewMessagePipeline::logger(), "Triage scoring DB write failed: %s", qUtf8Printable(privateValue(*outcome.priorityScores)));
            if (m_host.notice)
                m_host.notice(*outcome.priorityScores);
        } else {
            qCInfo(NewMessagePipeline::logger(), "Triage: scored %lld messages for account %s", qlonglong(scored),
                   qUtf8Printable(privateValue(accountID)));
        }
    }
    if (bundled > 0) {
        if (outcome.bundles)
            qCCritical(NewMessagePipeline::logger(), "Bundle assignment failed: %s", qUtf8Printable(privateValue(*outcome.bundles)));
        else
            qCInfo(NewMessagePipeline::logger(), "Bundles: assigned %lld messages for account %s", qlonglong(bundled),
                   qUtf8Printable(privateValue(accountID)));
    }
}

bool NewMessagePipeline::isFirstSync(const QString &accountID) const
{
    const std::optional<Account> account = accountFor(accountID);
    return account && !account->lastSyncedAt;
}

orvane::Task<> NewMessagePipeline::notify(QString accountID, QList<MessageEnvelope> toNotify, bool firstSync)
{
    if (firstSync) {
        if (!toNotify.isEmpty())
            qCInfo(NewMessagePipeline::logger(), "Notifications: %lld message(s) of the first sync of %s not announced",
                   qlonglong(toNotify.size()), qUtf8Printable(privateValue(accountID)));
        co_return;
    }
    const std::optional<QString> email = m_host.accountEmail ? m_host.accountEmail(accountID) : std::nullopt;
    const PipelineServices::NotificationHandOff handOff = m_services.notify;
    if (handOff)
        co_await handOff(accountID, email, toNotify);
}

orvane::Task<> NewMessagePipeline::backfillBundleAssignments(qint64 limit)
{
    co_await backfillBelow(limit, std::nullopt);
}

orvane::Task<> NewMessagePipeline::catchUpBundleAssignments(qint64 limit)
{
    m_catchUpBelow = co_await backfillBelow(limit, std::exchange(m_catchUpBelow, std::nullopt));
}

orvane::Task<std::optional<NewMessagePipeline::BackfillMark>>
NewMessagePipeline::backfillBelow(qint64 limit, std::optional<BackfillMark> below)
{
    const bool useAI = categorizationAllowed();
    struct Candidate {
        QString id, fromAddress;
        std::optional<QString> subject, snippet;
        DatabaseValue date;
    };
    DatabaseManager &database = this->database();
    QList<Candidate> candidates;
    try {
        candidates = co_await database.read([limit, below](DatabaseConnection &db) {
            QList<Candidate> rows;
            // Unbundled and not trashed: every row the partial bundle index
            // does not hold. The columns come from the listed summary index,
            // so no message row is read: a row's snippet and bundle sit past
            // its body, and reading them walked each body's overflow pages
            // (tens of megabytes for the newest 5,000 rows, at each catch-up
            // of a first sync).
            // Messages of one date in the order of their ids, so that a read
            // below a mark goes on where the one before stopped.
            StatementArguments arguments;
            if (below)
                arguments = {below->date, DatabaseValue(below->id)};
            arguments.push_back(DatabaseValue(limit));
            for (const Row &row : db.fetchAll(QStringLiteral("SELECT id, fromAddress, subject, snippet, date\n"
                                                             "FROM messages INDEXED BY idx_messages_listed_summary\n"
                                                             "WHERE isTrashed = 0 AND rowid NOT IN (\n"
                                                             "  SELECT rowid FROM messages INDEXED BY idx_messages_bundle_counts\n"
                                                             "  WHERE bundleID IS NOT NULL AND isTrashed = 0)\n")
                                                  + (below ? QStringLiteral("AND (date, id) < (?, ?)\n") : QString())
                                                  + QStringLiteral("ORDER BY date DESC, id DESC\nLIMIT ?"),
                                              arguments))
                rows.append({row.text(QStringLiteral("id")), row.text(QStringLiteral("fromAddress")),
                             row.optionalText(QStringLiteral("subject")), row.optionalText(QStringLiteral("snippet")),
                             row.value(QStringLiteral("date")).value_or(DatabaseValue())});
            return rows;
        });
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Bundle backfill failed: %s", qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return below;
    }
    std::optional<BackfillMark> reached;
    if (limit > 0 && candidates.size() >= limit)
        reached = BackfillMark{candidates.constLast().date, candidates.constLast().id};
    MessageStateStore::ArrivalMarks assignments;
    for (const Candidate &candidate : candidates)
        if (const std::optional<QString> bundle =
                co_await bundleID(candidate.fromAddress, candidate.subject, candidate.snippet, useAI))
            assignments.bundles.append({candidate.id, *bundle});
    if (assignments.bundles.isEmpty())
        co_return reached;
    const qsizetype assigned = assignments.bundles.size();
    const std::optional<QString> failure =
        (co_await state().applyArrivalMarks(std::move(assignments))).bundles;
    if (failure) {
        qCCritical(NewMessagePipeline::logger(), "Bundle backfill failed: %s", qUtf8Printable(privateValue(*failure)));
        // The rows it read are still to be done: the next starts here again.
        co_return below;
    }
    qCInfo(NewMessagePipeline::logger(), "Bundles: backfilled %lld existing messages", qlonglong(assigned));
    co_return reached;
}

} // namespace orvane
