/*
 * Runs the outbox against a real database and checks the state changes of its rows. Timed work,
 * releasing scheduled rows and sweeping expired ones, goes by the fixed clock set in init(), so
 * limits can be tested to the millisecond. An action on one row changes the table only when the
 * row's state permits, then refreshes the counters and the list, which are a copy in memory
 * announced by signals. Refused database work ends up in the log, not as an exception. The cases
 * share one database, so init() empties the messages table and resets the outbox first.
 */
#include "LogRecorder.h"
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneData/Records/Attachment.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using RowAction = std::function<orvane::Task<>(OutboxManager &, QString id)>;

// Makes one comparable word of three outcomes: a row that is gone, a row without an outbox status,
// and a row with one.
QString statusText(const std::optional<Message> &row)
{
    if (!row)
        return u"deleted"_s;
    return row->outboxStatus ? toString(*row->outboxStatus) : u"none"_s;
}

} // namespace

// A type used as a test data column must be known to Qt's meta-type system.
Q_DECLARE_METATYPE(RowAction)

// The outbox rows as a set (release, expiry sweep, counters, list) and the
// actions on one row, over the real encrypted database.
class OutboxRowsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_db;

    OutboxManager &outbox() { return test::processOutbox(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<OutboxDatabase>();
        // outboxRow() files its rows under "acct". init() clears only messages, so one insert
        // serves the class.
        m_db->insert(testAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase()
    {
        test::resetProcessOutbox();
        m_db.reset();
    }

    void init()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        test::resetProcessOutbox();
        // Set after the reset, so that it reaches the outbox the case will use.
        outbox().setDateProvider(std::make_shared<FixedDateProvider>(outboxNow()));
    }

    void releasesDueScheduledRowsOnly()
    {
        // The release needs the scheduled state and a time not after now. "due" sits exactly on
        // the limit, "later" 1 ms past it, "untimed" has no time, and "held" is a day overdue but
        // pending.
        Message due = outboxRow(u"due"_s, OutboxStatus::scheduled);
        due.scheduledSendAt = outboxNow();
        Message later = outboxRow(u"later"_s, OutboxStatus::scheduled);
        later.scheduledSendAt = outboxNow().addMSecs(1);
        Message untimed = outboxRow(u"untimed"_s, OutboxStatus::scheduled);
        Message held = outboxRow(u"held"_s, OutboxStatus::pending);
        held.scheduledSendAt = outboxNow().addDays(-1);
        for (const Message &row : {due, later, untimed, held})
            m_db->insert(row);

        LogRecorder log;
        awaitTask(outbox().processScheduledMessages());
        QCOMPARE(statusText(m_db->message(u"due"_s)), u"sending"_s);
        QCOMPARE(m_db->message(u"due"_s)->scheduledSendAt, outboxNow());
        QCOMPARE(m_db->message(u"due"_s)->updatedAt, outboxNow());
        QCOMPARE(statusText(m_db->message(u"later"_s)), u"scheduled"_s);
        QCOMPARE(statusText(m_db->message(u"untimed"_s)), u"scheduled"_s);
        QCOMPARE(statusText(m_db->message(u"held"_s)), u"pending"_s);
        QCOMPARE(log.count(u"Promoted 1 scheduled message(s) to sending"_s), 1);
        QCOMPARE(outbox().activeCount(), 1); // refreshed

        // Nothing due: nothing logged, nothing refreshed.
        log.clear();
        // Made after the first run, so it sees only the idle one.
        QSignalSpy listed(&outbox(), &OutboxManager::outboxItemsChanged);
        awaitTask(outbox().processScheduledMessages());
        QCOMPARE(log.count(u"scheduled message(s)"_s), 0);
        QCOMPARE(listed.count(), 0);
    }

    void sweepsExpiredSentAndStateless_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("expiresAtHours"); // relative to now; 0: none
        QTest::addColumn<int>("expirationDateHours");
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<bool>("swept");

        // -1 is an hour before now, 06:08:09.123, and 1 is an hour after it.
        QTest::newRow("sent, expiresAt passed") << "sent" << -1 << 0 << false << true;
        QTest::newRow("sent, expiresAt decides over a past expirationDate") << "sent" << 1 << -1 << false << false;
        QTest::newRow("sent, expirationDate passed") << "sent" << 0 << -1 << false << true;
        QTest::newRow("mailbox message past its expiry") << "none" << -1 << 0 << false << true;
        QTest::newRow("already trashed") << "none" << -1 << 0 << true << false;
        QTest::newRow("sent without expiry") << "sent" << 0 << 0 << false << false;
        // Unsent rows stay even with both dates an hour past.
        for (const char *waiting : {"pending", "scheduled", "sending", "delivering", "failed"})
            QTest::newRow(waiting) << waiting << -1 << -1 << false << false;
    }

    void sweepsExpiredSentAndStateless()
    {
        QFETCH(QString, status);
        QFETCH(int, expiresAtHours);
        QFETCH(int, expirationDateHours);
        QFETCH(bool, trashed);
        QFETCH(bool, swept);

        // For "none" the row gets no outbox status, like a message of the mailbox.
        Message row = outboxRow(u"row"_s, fromString<OutboxStatus>(status));
        if (expiresAtHours)
            row.expiresAt = outboxNow().addSecs(3600 * expiresAtHours);
        if (expirationDateHours)
            row.expirationDate = outboxNow().addSecs(3600 * expirationDateHours);
        row.isTrashed = trashed;
        row.folderPath = status == u"sent" ? u"Sent"_s : u"Outbox"_s;
        m_db->insert(row);

        LogRecorder log;
        awaitTask(outbox().processExpiredMessages());
        // The row must still exist in both outcomes, since the sweep moves a row to the Trash and
        // does not delete it.
        const Message after = *m_db->message(u"row"_s);
        if (swept) {
            QCOMPARE(statusText(after), u"none"_s);
            QVERIFY(after.isTrashed);
            QCOMPARE(after.folderPath, u"Trash"_s);
            QCOMPARE(after.updatedAt, outboxNow());
            QCOMPARE(log.count(u"Expired 1 sent message(s)"_s), 1);
        } else {
            QCOMPARE(statusText(after), status);
            QCOMPARE(after.folderPath, row.folderPath);
            QCOMPARE(log.count(u"sent message(s)"_s), 0);
        }
    }

    void countsAndListFollowTheTable()
    {
        // 60 unsent rows of every waiting state, newest "r59", and two sent.
        const OutboxStatus unsent[] = {OutboxStatus::pending, OutboxStatus::sending, OutboxStatus::delivering,
                                       OutboxStatus::scheduled, OutboxStatus::failed};
        // i % 5 gives each state 12 rows. Row i is dated 100 - i minutes ago, so r0 is the oldest
        // and r59, 41 minutes ago, the newest.
        for (int i = 0; i < 60; ++i)
            m_db->insert(outboxRow(u"r%1"_s.arg(i), unsent[i % 5], 100 - i));
        // Dated 5 minutes after now, these two would head the list if it did not leave them out.
        m_db->insert(outboxRow(u"sent-new"_s, OutboxStatus::sent, -5));
        m_db->insert(outboxRow(u"mailbox"_s, std::nullopt, -5));

        QSignalSpy pending(&outbox(), &OutboxManager::pendingCountChanged);
        QSignalSpy listed(&outbox(), &OutboxManager::outboxItemsChanged);
        QSignalSpy counts(&outbox(), &OutboxCounts::countsChanged);
        awaitTask(outbox().refreshCounts());
        // Pending takes in four of the five states, 4 x 12 = 48, and leaves out failed; active
        // takes two, 2 x 12 = 24. The list stops at 50 rows, so r59 down to r10 remain and the ten
        // oldest drop out.
        QCOMPARE(outbox().pendingCount(), 48);
        QCOMPARE(outbox().failedCount(), 12);
        QCOMPARE(outbox().activeCount(), 24);
        QCOMPARE(outbox().outboxItems().size(), 50);
        QCOMPARE(outbox().outboxItems().first().id, u"r59"_s);
        QCOMPARE(outbox().outboxItems().last().id, u"r10"_s);

        // An unchanged table: equal numbers announce nothing, the list
        // (no equality) is announced again.
        awaitTask(outbox().refreshCounts());
        QCOMPARE(pending.count(), 1);
        QCOMPARE(counts.count(), 2); // pending and failed, each once
        QCOMPARE(listed.count(), 2);
    }

    void rowActions_data()
    {
        QTest::addColumn<RowAction>("action");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("logged");

        const RowAction promote = [](OutboxManager &o, QString id) { return o.promotePendingToSending(id); };
        const RowAction retry = [](OutboxManager &o, QString id) { return o.retryMessage(id); };
        const RowAction cancel = [](OutboxManager &o, QString id) { return o.cancelMessage(id); };
        const RowAction reschedule = [](OutboxManager &o, QString id) {
            return o.reschedule(id, outboxNow().addDays(1));
        };
        // The expected text is the same whether or not the state changes: the action logs without
        // regard to a match, and shows the id as <private>.
        const QString promoted = u"Promoted message <private> from pending to sending"_s;
        QTest::newRow("promote pending") << promote << "pending" << "sending" << promoted;
        QTest::newRow("promote scheduled: no change") << promote << "scheduled" << "scheduled" << promoted;
        QTest::newRow("retry failed") << retry << "failed" << "sending" << "Retrying message <private>";
        // A sent or sending row must not be queued again, or the message could go out twice.
        QTest::newRow("retry sent: never twice") << retry << "sent" << "sent" << "Retrying message <private>";
        QTest::newRow("retry sending") << retry << "sending" << "sending" << "Retrying message <private>";
        // Cancel deletes a row that is waiting or failed. Once it is sending or beyond, or is no
        // outbox row at all, it is kept.
        for (const char *state : {"pending", "scheduled", "failed"})
            QTest::newRow(qPrintable(u"cancel "_s + QLatin1String(state)))
                << cancel << state << "deleted" << "Cancelled outbox message <private>";
        for (const char *state : {"sending", "delivering", "sent", "none"})
            QTest::newRow(qPrintable(u"cancel "_s + QLatin1String(state) + u": kept"_s))
                << cancel << state << state << "Cancelled outbox message <private>";
        QTest::newRow("reschedule scheduled") << reschedule << "scheduled" << "scheduled"
                                              << "Rescheduled message <private> to 2030-05-07 07:08:09 +0000";
        QTest::newRow("reschedule sending: no change") << reschedule << "sending" << "sending"
                                                       << "Rescheduled message <private> to 2030-05-07 07:08:09 +0000";
    }

    void rowActions()
    {
        QFETCH(RowAction, action);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, logged);

        Message row = outboxRow(u"row"_s, fromString<OutboxStatus>(from));
        // Set on each row, whatever its state, so the last check can tell an untouched time from a
        // changed one.
        row.scheduledSendAt = outboxNow();
        row.messageIDRfc5322 = u"<kept@example.org>"_s;
        if (from == u"failed")
            row.sendFailureReason = u"uncertain-retry: remote Sent-folder lookup inconclusive"_s;
        m_db->insert(row);
        // localPath names a file the test does not create, so the cancel has to remove the record
        // without it and still leave lastError() empty.
        Attachment file{.id = u"att"_s, .messageID = u"row"_s, .filename = u"a.pdf"_s, .mimeType = u"application/pdf"_s,
                        .size = 3, .localPath = u"/nowhere/a.pdf"_s, .downloadState = DownloadState::downloaded};
        m_db->insert(file);

        LogRecorder log;
        QSignalSpy listed(&outbox(), &OutboxManager::outboxItemsChanged);
        awaitTask(action(outbox(), u"row"_s));
        const std::optional<Message> after = m_db->message(u"row"_s);
        QCOMPARE(statusText(after), to);
        QCOMPARE(log.count(logged, QtInfoMsg), 1);
        QCOMPARE(listed.count(), 1); // refreshed whether or not the row matched
        QVERIFY(!outbox().lastError());
        if (!after) {
            // The attachment record must go with its message.
            QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM attachments WHERE messageID = 'row'"_s), 0);
            return;
        }
        // The Message-ID survives a retry: a new one would make the second attempt look like
        // another message.
        QCOMPARE(after->messageIDRfc5322, row.messageIDRfc5322);
        if (from == u"failed" && to == u"sending")
            QCOMPARE(after->sendFailureReason, std::nullopt);
        if (to != from)
            QCOMPARE(after->updatedAt, outboxNow());
        // The QByteArray makes this a compare of text, not of two char pointers. The tag is needed
        // because this row goes from scheduled to scheduled, so its states alone look like "no
        // change" although the time moves.
        const bool rescheduled = QTest::currentDataTag() == QByteArray("reschedule scheduled");
        QCOMPARE(after->scheduledSendAt, rescheduled ? outboxNow().addDays(1) : outboxNow());
    }

    void refusedWorkIsReportedNotThrown()
    {
        m_db->insert(outboxRow(u"r"_s, OutboxStatus::failed));
        // Loads nonzero numbers first; otherwise keeping them and losing them would look alike.
        awaitTask(outbox().refreshCounts());
        QCOMPARE(outbox().failedCount(), 1);

        // Closed without the outbox being told, so its next reads and writes are refused.
        DatabaseManager::shared().close();
        LogRecorder log;
        awaitTask(outbox().retryMessage(u"r"_s));
        const QString refused = u"Database has not been initialized. Call initialize() first."_s;
        QCOMPARE(outbox().lastError(), refused);
        // One refused retry gives three lines: the write itself, then the count and the list, as
        // the refresh runs even after a failure.
        QCOMPARE(log.count(u"Failed to retry message <private>: "_s + refused, QtCriticalMsg), 1);
        QCOMPARE(log.count(u"Count refresh failed: "_s + refused, QtCriticalMsg), 1);
        QCOMPARE(log.count(u"Outbox items refresh failed: "_s + refused, QtCriticalMsg), 1);
        QCOMPARE(outbox().failedCount(), 1); // kept
        QCOMPARE(outbox().outboxItems().size(), 1);

        // The sweep's failure is logged but not kept.
        test::resetProcessOutbox();
        awaitTask(test::processOutbox().processExpiredMessages());
        QCOMPARE(test::processOutbox().lastError(), std::nullopt);
        QCOMPARE(log.count(u"Expired message cleanup failed: "_s + refused, QtCriticalMsg), 1);
        // Later cases start with a DELETE in init(), which needs the manager open.
        m_db->reopen();
    }

    // An outbox made over a store of its own counts, lists, changes and
    // queues that store's rows, and leaves the process's store alone.
    void worksOnTheStoreItIsMadeWith()
    {
        const auto other = std::make_shared<DatabaseManager>();
        other->configureForTesting(m_db->root() + u"/other.sqlite"_s, outboxDatabaseKey());
        awaitTask(other->initialize());
        const auto insertElsewhere = [&other](const auto &record) {
            awaitTask(other->write([record](DatabaseConnection &db) { records::insert(db, record); }));
        };
        insertElsewhere(testAccount(u"acct"_s, u"me@example.org"_s));
        insertElsewhere(outboxRow(u"elsewhere"_s, OutboxStatus::failed));
        m_db->insert(outboxRow(u"here"_s, OutboxStatus::failed));
        m_db->insert(outboxRow(u"also here"_s, OutboxStatus::failed));

        {
            // The inner scope destroys this outbox before the store it was built over is closed.
            OutboxManager own(*other);
            own.setDateProvider(std::make_shared<FixedDateProvider>(outboxNow()));
            awaitTask(own.refreshCounts());
            QCOMPARE(own.failedCount(), 1);
            QCOMPARE(own.outboxItems().size(), 1);
            QCOMPARE(own.outboxItems().first().id, u"elsewhere"_s);

            awaitTask(own.retryMessage(u"elsewhere"_s));
            // "here" exists only in the process's store. In this one the id matches no row, which
            // is no error.
            awaitTask(own.cancelMessage(u"here"_s));
            QVERIFY(awaitTask(own.enqueue(u"acct"_s, u"me@example.org"_s, std::nullopt, {u"you@example.org"_s}, {},
                                          {}, u"Queued elsewhere"_s, u"Body"_s, std::nullopt)));
            QCOMPARE(own.lastError(), std::nullopt);
            // The retried row and the queued one, both now sending, as the SQL count below
            // confirms.
            QCOMPARE(own.pendingCount(), 2);
        }
        const auto countElsewhere = [&other](const QString &sql) {
            return awaitTask(other->read([sql](DatabaseConnection &db) { return db.fetchInteger(sql).value_or(-1); }));
        };
        QCOMPARE(countElsewhere(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'sending'"_s), 2);
        QCOMPARE(statusText(m_db->message(u"here"_s)), u"failed"_s);
        QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM messages"_s), 2);
        other->close();
    }
};

ORVANE_TEST_CLASS(OutboxRowsTests)
#include "OutboxRowsTests.moc"
