#include "ProcessStores.h"
#include "AccountHooks.h"
#include "AwaitTask.h"
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <limits>
#include <stdexcept>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString accountID = u"acc"_s;
// Batches far smaller than the programs' own, so that the 400 older
// messages take two of them and a third finds nothing.
constexpr int kBatch = 200;

QByteArray rawMessage(int number)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: mail " + QByteArray::number(number)
        + "\r\nMessage-ID: <m" + QByteArray::number(number)
        + "@x>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\nHello Alice.\r\n";
}

qint64 storedPositions()
{
    return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
        return qint64(BackfillPositions::read(db, accountID).size());
    }));
}

qint64 rowCount()
{
    return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE accountID = ?"_s, {DatabaseValue(accountID)})
            .value_or(-1);
    }));
}

} // namespace

// Paging older mail in from a real Dovecot whose INBOX holds UIDs 1..450, of
// which the sync pass has stored the newest 50.
class BackfillDovecotTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<TestEnvironment> m_environment;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<IMAPProvider> m_provider;
    int m_writes = 0;
    std::shared_ptr<BackfillCoordinator> m_coordinator;
    int m_synced = 0;

    static QString startToken() { return uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":false,"low":401}})"_s; }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // ACLs let a test make the server refuse to open a folder it lists.
        QVERIFY2(m_server.start(&error, {u"--acl"_s}), qPrintable(error));
        // Each with its own Message-ID: the delta writer stores one row per
        // Message-ID of an account.
        for (int number = 1; number <= 450; ++number)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, rawMessage(number)));
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"INBOX"_s}, {}, &status);
        QVERIFY2(status.trimmed().endsWith("messages=450"), status.constData());

        m_environment = std::make_unique<TestEnvironment>();
        auto &database = DatabaseManager::shared();
        database.close();
        database.configureForTesting(m_environment->root() + u"/backfill.sqlite"_s,
                                     QByteArrayLiteral("x'9A8B7C6D5E4F30211203F4E5D6C7B8A99A8B7C6D5E4F30211203F4E5D6C7B8A9'"));
        awaitTask(database.initialize());
    }

    void cleanupTestCase()
    {
        m_coordinator.reset();
        if (m_provider)
            awaitTask(m_provider->disconnect());
        m_manager.reset();
        DatabaseManager::shared().close();
        m_environment.reset();
    }

    void init()
    {
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"DELETE FROM accounts"_s);
            Account account{.id = accountID, .email = u"alice@example.org"_s, .displayName = u"alice"_s,
                            .provider = EmailProvider::imap, .imapHost = u"127.0.0.1"_s, .imapPort = 993,
                            .smtpHost = u"127.0.0.1"_s, .smtpPort = 465};
            records::insert(db, account);
        }));
        if (!m_provider) {
            m_provider = dovecotProvider(m_server, accountID);
            awaitTask(m_provider->connect());
        }
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*m_manager);
        awaitTask(m_manager->removeSyncToken(accountID));
        m_manager->adoptProvider(accountID, m_provider);
        m_synced = 0;
        const std::shared_ptr<test::HookObserver> hooks = test::observe(*m_manager);
        hooks->onAccountSynced = [this](QString) -> orvane::Task<> {
            ++m_synced;
            co_return;
        };
        // The sync pass's own delta writer, counted.
        m_coordinator = std::make_shared<BackfillCoordinator>(
            *m_manager,
            [this](SyncDelta delta, QString account, std::optional<BackfillPosition> position) -> orvane::Task<> {
                ++m_writes;
                co_await DeltaSyncPass::persist(*m_manager, std::move(delta), std::move(account), std::move(position));
            }, kBatch);
        m_manager->installBackfillCoordinator(m_coordinator);

        // What the sync pass left: the newest 50 rows and its token.
        const QList<MessageEnvelope> newest = awaitTask(m_provider->fetchOlderBatch(u"INBOX"_s, 451, 50));
        SyncDelta delta(std::nullopt);
        delta.newMessages = newest;
        awaitTask(DeltaSyncPass::persist(*m_manager, delta, accountID));
        m_manager->rememberSyncToken(accountID, SyncToken{startToken(), QDateTime::currentDateTimeUtc()});
    }

    void backgroundTaskPagesTheWholeInbox()
    {
        QCOMPARE(rowCount(), qint64(50));
        awaitTask(m_coordinator->startBackground(accountID));
        QVERIFY(m_manager->backfillTasks().contains(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 60000);

        QCOMPARE(rowCount(), qint64(450));
        const QString token = m_manager->syncTokens().value(accountID).value;
        QVERIFY2(token.endsWith(uR"(|bf:{"INBOX":{"done":true,"low":1}})"_s), qPrintable(token));
        QCOMPARE(awaitTask(m_manager->loadSyncToken(accountID))->value, token);
        QCOMPARE(m_synced, 2);
        QCOMPARE(awaitTask(m_coordinator->hasMoreToBackfill(accountID)), false);
        // Nothing older is left: another batch stores nothing.
        QCOMPARE(awaitTask(m_coordinator->runOneBatch(accountID, std::nullopt)), qint64(0));
    }

    // The background task fetches the next batch while the database stores
    // the last one: the first write holds until the main connection has
    // sent the next batch's SELECT, SEARCH and FETCH.
    void nextBatchIsFetchedWhileTheLastIsWritten()
    {
        const auto sent = [&] { return m_provider->requireConnection()->taggedCommandCount(); };
        const qint64 before = sent();
        int writes = 0;
        bool fetchedDuringWrite = false;
        auto coordinator = std::make_shared<BackfillCoordinator>(
            *m_manager, [&](SyncDelta delta, QString account, std::optional<BackfillPosition> position) -> orvane::Task<> {
                if (writes++ == 0) {
                    // Its own three commands, then the next batch's three.
                    const QDeadlineTimer deadline(20000);
                    while (sent() < before + 6 && !deadline.hasExpired())
                        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                    fetchedDuringWrite = sent() >= before + 6;
                }
                co_await DeltaSyncPass::persist(*m_manager, std::move(delta), std::move(account),
                                                std::move(position));
            }, kBatch);
        awaitTask(coordinator->startBackground(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 60000);
        QVERIFY(fetchedDuringWrite);
        QCOMPARE(writes, 2);
        QCOMPARE(rowCount(), qint64(450));
        QVERIFY(m_manager->syncTokens().value(accountID).value.endsWith(uR"(|bf:{"INBOX":{"done":true,"low":1}})"_s));
        // Two batches, each with its SELECT, SEARCH and FETCH, and no more.
        QCOMPARE(sent(), before + 6);
    }

    // Stopped by a failure right after a batch was stored, the backfill
    // leaves the batch and its position in the database and saves the
    // token as it ends. Killed there instead, it would leave the token as
    // the sync pass saved it: from there the backfill pages on below the
    // stored batch, in this program or the other one, and the token takes
    // the progress once, when paging ends.
    void aStoppedBackfillResumesBelowItsLastStoredBatch()
    {
        const QString afterFirst = uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":false,"low":201}})"_s;
        auto stopping = std::make_shared<BackfillCoordinator>(
            *m_manager,
            [this](SyncDelta delta, QString account, std::optional<BackfillPosition> position) -> orvane::Task<> {
                co_await DeltaSyncPass::persist(*m_manager, std::move(delta), std::move(account), std::move(position));
                throw std::runtime_error("stopped after the first batch");
            }, kBatch);
        LogRecorder log;
        awaitTask(stopping->startBackground(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 60000);
        QCOMPARE(log.count(u"Backfill failed for acc: "_s), 1);
        QCOMPARE(rowCount(), qint64(250));
        QCOMPARE(storedPositions(), qint64(1));
        QCOMPARE(m_manager->syncTokens().value(accountID).value, afterFirst);
        QCOMPARE(awaitTask(m_manager->loadSyncToken(accountID))->value, afterFirst);
        // What a kill after that batch leaves of the token.
        awaitTask(m_manager->removeSyncToken(accountID));
        m_manager->rememberSyncToken(accountID, SyncToken{startToken(), QDateTime::currentDateTimeUtc()});

        // The other program: the same database, the token the pass left.
        AccountManager other(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(other);
        other.adoptProvider(accountID, m_provider);
        other.rememberSyncToken(accountID, SyncToken{startToken(), QDateTime::currentDateTimeUtc()});
        QList<qint64> lowest;
        bool tokenMovedMidway = false;
        auto resumed = std::make_shared<BackfillCoordinator>(
            other, [&](SyncDelta delta, QString account, std::optional<BackfillPosition> position) -> orvane::Task<> {
                qint64 low = std::numeric_limits<qint64>::max();
                for (const MessageEnvelope &envelope : delta.newMessages)
                    low = std::min(low, envelope.providerUID.toLongLong());
                lowest.append(low);
                tokenMovedMidway = tokenMovedMidway || other.syncTokens().value(accountID).value != startToken()
                    || awaitTask(other.loadSyncToken(accountID)).has_value();
                co_await DeltaSyncPass::persist(other, std::move(delta), std::move(account), std::move(position));
            }, kBatch);
        other.installBackfillCoordinator(resumed);
        QCOMPARE(awaitTask(resumed->hasMoreToBackfill(accountID)), true);
        awaitTask(resumed->startBackground(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!other.backfillTasks().contains(accountID), 60000);
        QCOMPARE(lowest, QList<qint64>{1}); // one batch: UIDs 200 down to 1
        QVERIFY(!tokenMovedMidway);
        QCOMPARE(rowCount(), qint64(450));
        const QString done = uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":true,"low":1}})"_s;
        QCOMPARE(other.syncTokens().value(accountID).value, done);
        QCOMPARE(awaitTask(other.loadSyncToken(accountID))->value, done);
        // This program's token still names the start: its next round finds
        // nothing left to page and takes the stored progress.
        QCOMPARE(awaitTask(m_coordinator->hasMoreToBackfill(accountID)), false);
        awaitTask(m_coordinator->startBackground(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 60000);
        QCOMPARE(m_manager->syncTokens().value(accountID).value, done);

        // A reset token takes the positions with it.
        awaitTask(other.discardSyncToken(accountID));
        QCOMPARE(storedPositions(), qint64(0));
    }

    void cancelledBatchWritesNothing()
    {
        CancellationToken cancellation;
        const int writesBefore = m_writes;
        orvane::Task<qint64> batch = m_coordinator->runOneBatch(accountID, std::nullopt, cancellation);
        QVERIFY(!batch.isReady()); // the fetch is on the wire
        cancellation.cancel();
        ORV_AWAIT_THROWS(std::move(batch), CancellationError);
        QCOMPARE(m_writes, writesBefore);
        QCOMPARE(rowCount(), qint64(50));
        QCOMPARE(m_manager->syncTokens().value(accountID).value, startToken());
        QCOMPARE(awaitTask(m_manager->loadSyncToken(accountID)), std::nullopt);
    }

    void restartKeepsTheSuccessorsEntry()
    {
        LogRecorder log;
        awaitTask(m_coordinator->startBackground(accountID));
        const AccountTaskHandle first = m_manager->backfillTasks().value(accountID);
        awaitTask(m_coordinator->startBackground(accountID));
        const AccountTaskHandle second = m_manager->backfillTasks().value(accountID);
        QVERIFY(first.isCancelled());
        QVERIFY(!(first == second));

        // The first task leaves once its fetch returns; the entry is the
        // successor's and stays.
        awaitTask(first.finished());
        QCOMPARE(log.count(u"Backfill failed for acc: "_s), 1);
        QVERIFY(m_manager->backfillTasks().contains(accountID) || second.isFinished());
        if (!second.isFinished())
            QVERIFY(m_manager->backfillTasks().value(accountID) == second);
        m_coordinator->cancelBackground(accountID);
        awaitTask(second.finished());
        QVERIFY(!m_manager->backfillTasks().contains(accountID));
    }

    void batchKeepsProgressWrittenMeanwhile()
    {
        orvane::Task<qint64> batch = m_coordinator->runOneBatch(accountID, u"INBOX"_s);
        QVERIFY(!batch.isReady());
        // While the batch fetches, a sync pass here moves the cursor on and
        // the other program stores a further one in the secret store.
        m_manager->rememberSyncToken(
            accountID, SyncToken{uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s, QDateTime()});
        awaitTask(m_manager->saveSyncToken(SyncToken{uR"(uid:{"INBOX":480})"_s, QDateTime()}, accountID));
        QCOMPARE(awaitTask(std::move(batch)), qint64(200));
        const QString expected = uR"(uid:{"INBOX":480}|bf:{"INBOX":{"done":false,"low":201}})"_s;
        QCOMPARE(m_manager->syncTokens().value(accountID).value, expected);
        QCOMPARE(awaitTask(m_manager->loadSyncToken(accountID))->value, expected);
    }

    // A folder deleted on the server while it was being paged leaves the
    // backfill; one the server lists but refuses to open is passed over for
    // this round. Neither stops the folders after it, and the refused one
    // is paged by a later round once the server opens it again.
    void aGoneOrRefusingFolderDoesNotStopTheOthers()
    {
        const QStringList folders{u"Alpha"_s, u"Beta"_s, u"Gamma"_s};
        for (qsizetype i = 0; i < folders.size(); ++i) {
            QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, folders[i]}), 0);
            for (int n = 1; n <= 3; ++n)
                QVERIFY(m_server.deliver(u"alice"_s, folders[i], rawMessage(1000 + 10 * int(i) + n)));
        }
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"delete"_s, u"Alpha"_s}), 0);
        const QString acl = m_server.workdir() + u"/mail/alice/Maildir/.Beta/dovecot-acl"_s;
        QVERIFY(writeOwnedLike(acl, "owner li\n"));
        auto giveBack = qScopeGuard([&] { QFile::remove(acl); });
        const QString token = uR"(uid:{"Alpha":4,"Beta":4,"Gamma":4,"INBOX":451}|bf:{"Alpha":{"done":false,"low":2},)"
                              uR"("Beta":{"done":false,"low":4},"Gamma":{"done":false,"low":4},)"
                              uR"("INBOX":{"done":true,"low":1}})"_s;
        m_manager->rememberSyncToken(accountID, SyncToken{token, QDateTime::currentDateTimeUtc()});
        const auto backfill = [&] {
            return *IMAPProvider::decodeToken(m_manager->syncTokens().value(accountID).value).backfill;
        };
        const auto runRound = [&] {
            awaitTask(m_coordinator->startBackground(accountID));
            QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 60000);
        };

        LogRecorder log;
        runRound();
        QCOMPARE(log.count(u"Backfill failed"_s), 0);
        QCOMPARE(log.count(u" is gone from the server; it leaves the backfill"_s), 1);
        QCOMPARE(log.count(u" refused by the server: "_s, QtWarningMsg), 1);
        QCOMPARE(rowCount(), qint64(53)); // Gamma's three
        QVERIFY(backfill().value(u"Alpha"_s).done);
        QVERIFY(!backfill().value(u"Beta"_s).done);
        QVERIFY(backfill().value(u"Gamma"_s).done);
        QCOMPARE(awaitTask(m_coordinator->hasMoreToBackfill(accountID)), true);

        // Still refused: tried once more, said no more.
        runRound();
        QCOMPARE(log.count(u" refused by the server: "_s), 1);
        QCOMPARE(log.count(u"Backfill failed"_s), 0);

        giveBack.dismiss();
        QVERIFY(QFile::remove(acl));
        runRound();
        QCOMPARE(rowCount(), qint64(56));
        QCOMPARE(awaitTask(m_coordinator->hasMoreToBackfill(accountID)), false);
        QCOMPARE(log.count(u"Backfill failed"_s), 0);
    }
};

ORVANE_TEST_CLASS(BackfillDovecotTests)
#include "BackfillDovecotTests.moc"
