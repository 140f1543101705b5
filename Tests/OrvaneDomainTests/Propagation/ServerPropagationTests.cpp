#include "AppStateEngines.h"
#include "FakeMailProvider.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An engine that records each preparation, move and flag change, and fails
// the calls a test scripts to fail: a server that cannot be reached (the
// call times out), or one that answers no. A gate holds the next move or
// flag call open until the test lets it go.
class RecordingProvider : public FakeMailProvider {
public:
    using FakeMailProvider::FakeMailProvider;

    QStringList calls;
    // The UIDVALIDITY each preparation was handed.
    QList<qint64> validities;
    // Failures of the coming calls, taken one per call of that step; empty
    // means success.
    QList<bool> prepareFails;
    QList<bool> actionFails;
    // The failures of actionFails are the server's "no" rather than a wait.
    bool refuses = false;
    std::optional<AsyncResult<void>> gate;

    orvane::Task<> prepareMessageAction(QString sourceFolder, qint64 uidValidity) override
    {
        calls.append(u"prepare "_s + sourceFolder);
        validities.append(uidValidity);
        if (!prepareFails.isEmpty() && prepareFails.takeFirst())
            throw MailProviderError::timeout();
        co_return;
    }
    orvane::Task<> moveMessage(QString id, QString to) override
    {
        calls.append(u"move "_s + id + u" "_s + to);
        co_await hold();
        if (!actionFails.isEmpty() && actionFails.takeFirst())
            fail(u"MOVE"_s);
    }
    orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) override
    {
        calls.append(u"flag %1 %2=%3"_s.arg(id, toString(flag), value ? u"true"_s : u"false"_s));
        co_await hold();
        if (!actionFails.isEmpty() && actionFails.takeFirst())
            fail(u"STORE"_s);
    }

private:
    void fail(const QString &command) const
    {
        if (refuses)
            throw MailProviderError::serverError(0, command + u" failed: NO refused"_s);
        throw MailProviderError::timeout();
    }

    orvane::Task<> hold()
    {
        if (gate) {
            const AsyncResult<void> open = *gate;
            gate.reset();
            co_await open;
        }
    }
};

Message row(const QString &id, std::optional<QString> folder, std::optional<QString> uid)
{
    Message message = makeMessage(id, u"acct"_s);
    message.folderPath = std::move(folder);
    message.providerUID = std::move(uid);
    return message;
}

} // namespace

// The mirroring of local moves and flag changes through a scripted engine,
// with the waits on a manual clock.
class ServerPropagationTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_app;
    std::shared_ptr<RecordingProvider> m_provider;
    std::shared_ptr<net::ManualContinuousClock> m_clock;

    qint64 storedChanges() { return db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s); }

    // Runs `task` to its end, moving the clock past each wait it starts.
    void finish(orvane::Task<> task)
    {
        bool done = false;
        auto runner = [](orvane::Task<> t, bool *flag) -> orvane::Task<> {
            co_await std::move(t);
            *flag = true;
        }(std::move(task), &done);
        while (!done) {
            QTRY_VERIFY(done || m_clock->sleeperCount() > 0);
            if (!done)
                m_clock->advanceToNextDeadline();
        }
        awaitTask(std::move(runner));
    }

protected:
    void seed() override
    {
        orvane::logging::setDebugLoggingEnabled(true);
        db->execute(u"DELETE FROM pending_server_changes"_s);
        db->addAccount(u"acct"_s);
        db->insertAll({row(u"m1"_s, u"INBOX"_s, u"5"_s), row(u"bare"_s, std::nullopt, std::nullopt),
                       row(u"spam"_s, u"SPAM"_s, u"7"_s)});
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_app = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                           AppState::PlatformHooks{}, test::withPropagation({.clock = m_clock}));
        m_provider = std::make_shared<RecordingProvider>(u"acct"_s);
        m_provider->folders = {MailFolder{.name = u"Junk"_s, .fullPath = u"Spam Mail"_s,
                                          .role = MailFolder::FolderRole::junk}};
        m_app->accountManager().adoptProvider(u"acct"_s, m_provider);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_app.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // Each way an attempt can go, for a move and a flag change: the calls
    // made, the lines logged, the waits, the notice and what stays stored.
    // A server that cannot be reached is tried three times and the change
    // waits for it, stored; a server that says no is asked once, and the
    // change is dropped and its row put back where the server keeps it.
    void failureKinds_data()
    {
        QTest::addColumn<bool>("isFlag");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QList<bool>>("prepareFails");
        QTest::addColumn<QList<bool>>("actionFails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("stored");

        const QString moveAttempt = u"Server move attempt %1/3 failed for m1 (uid:5) -> Archive: "_s;
        const QString flagAttempt = u"Flag propagation attempt %1/3 failed for m1 (uid:5) flag:starred=false: "_s;
        const QString timedOut = u"The operation timed out."_s;
        const QString refusedMove = u"Server error 0: MOVE failed: NO refused"_s;
        const QString refusedStore = u"Server error 0: STORE failed: NO refused"_s;
        const QString movePending = u"Server move pending for m1 (uid:5) -> Archive: the server could not be reached; "
                                    u"the change is kept and sent after the account's next sync"_s;
        const QString flagPending = u"Flag propagation pending for m1 (uid:5) flag:starred=false: the server could not "
                                    u"be reached; the change is kept and sent after the account's next sync"_s;
        const QString moveWaits = u"A move to 'Archive' is waiting for the server — it is synced when the server can be reached"_s;
        const QString flagWaits = u"A flag change is waiting for the server — it is synced when the server can be reached"_s;
        const QStringList moveOnce{u"prepare INBOX"_s, u"move 5 Archive"_s};
        const QStringList flagOnce{u"prepare INBOX"_s, u"flag 5 starred=false"_s};

        QTest::newRow("move at once") << false << true << false << QList<bool>{} << QList<bool>{} << moveOnce
                                      << QStringList{} << QList<int>{} << QString() << 0;
        QTest::newRow("move fails twice") << false << true << false << QList<bool>{} << QList<bool>{true, true}
                                          << moveOnce + moveOnce + moveOnce
                                          << QStringList{moveAttempt.arg(1) + timedOut, moveAttempt.arg(2) + timedOut}
                                          << QList<int>{2, 4} << QString() << 0;
        QTest::newRow("move while the server cannot be reached")
            << false << true << false << QList<bool>{} << QList<bool>{true, true, true} << moveOnce + moveOnce + moveOnce
            << QStringList{moveAttempt.arg(1) + timedOut, moveAttempt.arg(2) + timedOut, moveAttempt.arg(3) + timedOut,
                           movePending}
            << QList<int>{2, 4} << moveWaits << 1;
        QTest::newRow("move refused") << false << true << true << QList<bool>{} << QList<bool>{true} << moveOnce
                                      << QStringList{moveAttempt.arg(1) + refusedMove,
                                                     u"Server move permanently failed for m1 (uid:5) -> Archive: "_s
                                                         + refusedMove + u"; the change is dropped"_s}
                                      << QList<int>{} << u"The server refused to move the message to 'Archive': "_s + refusedMove
                                      << 0;
        QTest::newRow("preparation fails") << false << true << false << QList<bool>{true} << QList<bool>{}
                                           << QStringList{u"prepare INBOX"_s} + moveOnce
                                           << QStringList{moveAttempt.arg(1) + timedOut} << QList<int>{2} << QString()
                                           << 0;
        QTest::newRow("move without provider")
            << false << false << false << QList<bool>{} << QList<bool>{} << QStringList{}
            << QStringList{u"Provider unhealthy for acct on attempt 1 — reconnecting"_s,
                           u"Reconnect failed for acct — skipping server move"_s, movePending}
            << QList<int>{} << moveWaits << 1;
        QTest::newRow("flag at once") << true << true << false << QList<bool>{} << QList<bool>{} << flagOnce
                                      << QStringList{} << QList<int>{} << QString() << 0;
        QTest::newRow("flag while the server cannot be reached")
            << true << true << false << QList<bool>{} << QList<bool>{true, true, true} << flagOnce + flagOnce + flagOnce
            << QStringList{flagAttempt.arg(1) + timedOut, flagAttempt.arg(2) + timedOut, flagAttempt.arg(3) + timedOut,
                           flagPending}
            << QList<int>{2, 4} << flagWaits << 1;
        QTest::newRow("flag refused") << true << true << true << QList<bool>{} << QList<bool>{true} << flagOnce
                                      << QStringList{flagAttempt.arg(1) + refusedStore,
                                                     u"Flag propagation permanently failed for m1 (uid:5) flag:starred=false: "_s
                                                         + refusedStore + u"; the change is dropped"_s}
                                      << QList<int>{} << u"The server refused a flag change: "_s + refusedStore << 0;
        // Still unhealthy after a reconnect that changed nothing: the attempt
        // goes on with the provider there is.
        QTest::newRow("flag with unhealthy provider")
            << true << true << false << QList<bool>{} << QList<bool>{} << flagOnce
            << QStringList{u"Provider unhealthy for acct on flag attempt 1 — reconnecting"_s} << QList<int>{}
            << QString() << 0;
        QTest::newRow("flag without provider")
            << true << false << false << QList<bool>{} << QList<bool>{} << QStringList{}
            << QStringList{u"Provider unhealthy for acct on flag attempt 1 — reconnecting"_s,
                           u"Reconnect failed for acct — skipping flag propagation"_s, flagPending}
            << QList<int>{} << flagWaits << 1;
    }

    void failureKinds()
    {
        QFETCH(bool, isFlag);
        QFETCH(bool, registered);
        QFETCH(bool, refuses);
        QFETCH(QList<bool>, prepareFails);
        QFETCH(QList<bool>, actionFails);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, waits);
        QFETCH(QString, notice);
        QFETCH(int, stored);

        if (!registered)
            m_app->accountManager().forgetProvider(u"acct"_s);
        m_provider->healthy = QByteArrayView(QTest::currentDataTag()) != "flag with unhealthy provider";
        m_provider->prepareFails = prepareFails;
        m_provider->actionFails = actionFails;
        m_provider->refuses = refuses;
        // The archive stands in the row when the server is asked.
        if (!isFlag)
            db->execute(u"UPDATE messages SET isArchived = 1, isInbox = 0 WHERE id = 'm1'"_s);
        LogRecorder log;
        if (isFlag)
            finish(m_app->propagateFlag(u"m1"_s, MessageFlag::starred, false));
        else
            finish(m_app->propagateToServer({u"m1"_s}, u"Archive"_s));

        QCOMPARE(m_provider->calls, calls);
        QStringList logged;
        for (const LogRecorder::Entry &entry : log.entries()) {
            // A row put back changes the counts, which are read again and say so.
            if (entry.category.endsWith(u".AppState"_s) && !entry.message.startsWith(u"Refreshing unread counts"_s)) {
                QCOMPARE(entry.type, QtCriticalMsg);
                logged.append(entry.message);
            }
        }
        QCOMPARE(logged, lines);
        QList<int> slept;
        for (const net::ContinuousClock::Duration wait : m_clock->requestedSleeps())
            slept.append(int(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        QCOMPARE(slept, waits);
        QCOMPARE(m_app->transientError().value_or(QString()), notice);
        QCOMPARE(storedChanges(), stored);
        // A refused archive leaves the row where the server keeps the message.
        if (!isFlag && refuses) {
            QVERIFY(!db->stored(u"m1"_s).isArchived);
            QVERIFY(db->stored(u"m1"_s).isInbox);
        }
    }

    // Where a change is sent: the well-known names go to the account's
    // folder of that role, other names are paths; the source and the id
    // come from the caller's location, else from the row, else INBOX and
    // the local id.
    void targetsAndSources()
    {
        finish(m_app->propagateToServer({u"m1"_s}, u"SPAM"_s));
        finish(m_app->propagateToServer({u"bare"_s}, u"Trash"_s));
        finish(m_app->propagateToServer({u"spam"_s}, u"INBOX"_s,
                                        {{u"spam"_s, ServerLocation{u"Spam Mail"_s, u"7"_s}}}));
        finish(m_app->propagateToServer({u"gone"_s}, u"Archive"_s));
        QCOMPARE(m_provider->calls, (QStringList{u"prepare INBOX"_s, u"move 5 Spam Mail"_s, u"prepare INBOX"_s,
                                                 u"move bare Trash"_s, u"prepare Spam Mail"_s, u"move 7 INBOX"_s}));
    }

    // Each change hands its engine the UIDVALIDITY its UID was read under:
    // the row's while the row is at that place, a caller's own, else the one
    // the sync recorded for the copy there (none: 0); a change kept for the
    // server keeps it for its replay.
    void changesCarryTheUIDValidityOfTheirUID()
    {
        db->execute(u"UPDATE messages SET uidValidity = 41 WHERE id = 'm1'"_s);
        db->execute(u"INSERT INTO message_locations (accountID, folderPath, providerUID, messageIDRfc5322, labels, "
                    u"uidValidity) VALUES ('acct', 'Work', '9', '<m1@x>', '[]', 77)"_s);
        finish(m_app->propagateFlag(u"m1"_s, MessageFlag::read, true));
        finish(m_app->propagateToServer({u"m1"_s}, u"Archive"_s,
                                        {{u"m1"_s, ServerLocation{u"Work"_s, u"9"_s, std::nullopt}}}));
        finish(m_app->propagateToServer({u"m1"_s}, u"Archive"_s,
                                        {{u"m1"_s, ServerLocation{u"Work"_s, u"9"_s, qint64(5)}}}));
        finish(m_app->propagateToServer({u"spam"_s}, u"INBOX"_s));
        QCOMPARE(m_provider->validities, (QList<qint64>{41, 77, 5, 0}));

        m_provider->validities.clear();
        m_provider->actionFails = {true, true, true};
        finish(m_app->propagateFlag(u"m1"_s, MessageFlag::starred, true));
        QCOMPARE(storedChanges(), 1);
        db->execute(u"UPDATE messages SET uidValidity = NULL WHERE id = 'm1'"_s);
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(storedChanges(), 0);
        QCOMPARE(m_provider->validities, (QList<qint64>{41, 41, 41, 41}));
    }

    // Mail read in from a file has no server copy: reading or moving it asks
    // no server, stores nothing to replay and announces no failure.
    void importedMailStaysLocal()
    {
        Message imported = row(u"imp"_s, u"Imported"_s, std::nullopt);
        imported.labels = {u"IMPORTED"_s};
        db->insert(imported);
        finish(m_app->propagateFlag(u"imp"_s, MessageFlag::read, true));
        finish(m_app->propagateToServer({u"imp"_s}, u"Archive"_s));
        QVERIFY2(m_provider->calls.isEmpty(), qPrintable(m_provider->calls.join(u"; "_s)));
        QCOMPARE(storedChanges(), 0);
        QVERIFY(!m_app->transientError());
    }

    // One account's changes go out one at a time in the order asked: the
    // second toggle is not even prepared while the first is on the wire.
    void accountChangesRunInOrder()
    {
        AsyncResult<void> gate;
        m_provider->gate = gate;
        auto first = m_app->propagateFlag(u"m1"_s, MessageFlag::read, true);
        auto second = m_app->propagateFlag(u"m1"_s, MessageFlag::read, false);
        QTRY_COMPARE(m_provider->calls, (QStringList{u"prepare INBOX"_s, u"flag 5 read=true"_s}));
        QTest::qWait(0);
        QCOMPARE(m_provider->calls.size(), 2);
        gate.setValue();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(m_provider->calls, (QStringList{u"prepare INBOX"_s, u"flag 5 read=true"_s, u"prepare INBOX"_s,
                                                 u"flag 5 read=false"_s}));
        QCOMPARE(storedChanges(), 0);
    }

    // A change waiting for its server stays stored and goes out after the
    // account's next successful sync pass, and its notice goes with it; one
    // that fails again stays; a newer change of the same flag that reaches
    // the server makes the older one moot.
    void givenUpChangesReplayAfterSync()
    {
        m_provider->actionFails = {true, true, true};
        finish(m_app->propagateToServer({u"m1"_s}, u"Archive"_s));
        QCOMPARE(storedChanges(), 1);

        m_provider->calls.clear();
        m_provider->actionFails = {true, true, true};
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_clock->sleeperCount() > 0);
        m_clock->advanceToNextDeadline();
        QTRY_VERIFY(m_clock->sleeperCount() > 0);
        m_clock->advanceToNextDeadline();
        QTRY_COMPARE(m_provider->calls.size(), 6);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(storedChanges(), 1);

        QVERIFY(m_app->transientError() && m_app->transientError()->contains(u"waiting for the server"_s));

        m_provider->calls.clear();
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(m_provider->calls, (QStringList{u"prepare INBOX"_s, u"move 5 Archive"_s}));
        QCOMPARE(storedChanges(), 0);
        QCOMPARE(m_app->transientError(), std::nullopt);

        m_provider->actionFails = {true, true, true};
        finish(m_app->propagateFlag(u"m1"_s, MessageFlag::read, true));
        QCOMPARE(storedChanges(), 1);
        finish(m_app->propagateFlag(u"m1"_s, MessageFlag::read, false));
        QCOMPARE(storedChanges(), 0);
    }

    // A stored change that can never succeed (its source folder is gone) is
    // tried after every sync pass until it has failed ten times over at
    // least a day; then it goes with one warning and the row is where the
    // server still keeps the message.
    void aChangeThatNeverSucceedsIsDroppedAfterItsBound_data()
    {
        QTest::addColumn<int>("hoursApart");
        QTest::addColumn<int>("droppedAt");
        QTest::newRow("ten attempts reach a day later") << 3 << 10;
        QTest::newRow("a day takes more than ten attempts") << 2 << 13;
    }
    void aChangeThatNeverSucceedsIsDroppedAfterItsBound()
    {
        QFETCH(int, hoursApart);
        QFETCH(int, droppedAt);
        struct Dates : DateProvider {
            QDateTime current = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
            QDateTime now() const override { return current; }
        } dates;
        RecordClock::setProvider(&dates);
        const auto restore = qScopeGuard([] { RecordClock::setProvider(nullptr); });
        m_provider->prepareFails = QList<bool>(3 * (droppedAt + 1), true);
        LogRecorder log;
        const QString dropped = u"Dropped the stored server change for m1 (uid:5) -> Archive after "_s;

        finish(m_app->propagateToServer({u"m1"_s}, u"Archive"_s));
        for (int attempt = 2; attempt <= droppedAt; ++attempt) {
            QCOMPARE(storedChanges(), 1);
            dates.current = dates.current.addSecs(hoursApart * 3600);
            Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
            const AccountTaskHandle replay = m_app->propagationTasks().last();
            while (!replay.isFinished()) {
                QTRY_VERIFY(replay.isFinished() || m_clock->sleeperCount() > 0);
                if (!replay.isFinished())
                    m_clock->advanceToNextDeadline();
            }
            QCOMPARE(log.count(dropped), attempt == droppedAt ? 1 : 0);
        }
        QCOMPARE(storedChanges(), 0);
        QCOMPARE(log.count(dropped + u"%1 failed attempts since 2026-03-02T09:00:00Z"_s.arg(droppedAt), QtWarningMsg),
                 1);
        QCOMPARE(db->stored(u"m1"_s).folderPath, std::optional<QString>(u"INBOX"_s));

        // Nothing is left to replay.
        m_provider->calls.clear();
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(m_provider->calls, QStringList{});
        QCOMPARE(log.count(dropped), 1);
    }

    // A cancelled change stops before its next wait or attempt, reconnects
    // nothing and tells the user nothing; it stays stored for the next start.
    void cancelledChangeStaysStored()
    {
        m_provider->actionFails = {true};
        CancellationToken token;
        auto task = m_app->propagateFlag(u"m1"_s, MessageFlag::read, true, std::nullopt, token);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        m_app->accountManager().forgetProvider(u"acct"_s);
        LogRecorder log;
        token.cancel();
        awaitTask(std::move(task));
        QCOMPARE(m_provider->calls.size(), 2);
        QVERIFY(!log.contains(u"Provider unhealthy"_s));
        QCOMPARE(m_app->transientError(), std::nullopt);
        QCOMPARE(storedChanges(), 1);

        // The next start sends it after the account's first sync pass.
        m_app = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                           AppState::PlatformHooks{},
                                           test::withPropagation());
        m_app->accountManager().adoptProvider(u"acct"_s, m_provider);
        m_provider->calls.clear();
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_COMPARE(storedChanges(), 0);
        QCOMPARE(m_provider->calls, (QStringList{u"prepare INBOX"_s, u"flag 5 read=true"_s}));
    }

    // A flag change of a message held in two folders goes to each copy; the
    // copy the server refused stays stored when the other's change, asked
    // later, gets through, and it goes out after the next sync pass. A later
    // change of the same copy still makes it moot.
    void oneCopysSuccessKeepsTheOthersFailure()
    {
        Message twin = row(u"twin"_s, u"Work"_s, u"9"_s);
        twin.messageIDRfc5322 = u"<twin@example.org>"_s;
        db->insertAll({twin});
        for (const auto &[folder, uid] : {std::pair{u"Work"_s, u"9"_s}, std::pair{u"INBOX"_s, u"4"_s}})
            db->execute(u"INSERT INTO message_locations (accountID, folderPath, providerUID, messageIDRfc5322, "
                        u"labels) VALUES ('acct', ?, ?, '<twin@example.org>', ?)"_s,
                        {folder, uid, u"[\"%1\"]"_s.arg(folder)});
        m_provider->actionFails = {true, true, true};
        finish(m_app->propagateFlag(u"twin"_s, MessageFlag::read, true));
        QCOMPARE(m_provider->calls.mid(6), (QStringList{u"prepare INBOX"_s, u"flag 4 read=true"_s}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes WHERE sourceFolder = 'Work' "
                             u"AND providerUID = '9'"_s),
                 1);
        QCOMPARE(storedChanges(), 1);

        m_provider->calls.clear();
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_COMPARE(storedChanges(), 0);
        QCOMPARE(m_provider->calls, (QStringList{u"prepare Work"_s, u"flag 9 read=true"_s}));

        m_provider->actionFails = {true, true, true};
        finish(m_app->propagateFlag(u"twin"_s, MessageFlag::starred, true,
                                    ServerLocation{u"INBOX"_s, u"4"_s}));
        QCOMPARE(storedChanges(), 1);
        finish(m_app->propagateFlag(u"twin"_s, MessageFlag::starred, false,
                                    ServerLocation{u"INBOX"_s, u"4"_s}));
        QCOMPARE(storedChanges(), 0);
    }
};
ORVANE_TEST_CLASS(ServerPropagationTests)

#include "ServerPropagationTests.moc"
