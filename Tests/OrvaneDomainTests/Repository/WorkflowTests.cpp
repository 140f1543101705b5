#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Records/Team.h"

#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
WorkflowStore &workflowStore()
{
    return test::processRepository().workflow();
}
} // namespace

// Kanban moves, shared-inbox assignments, the screener queue, saved searches,
// link clicks, thread comments and priority senders.
class WorkflowTests : public RepositoryTestCase {
    Q_OBJECT

    void queue(const QString &id, const QString &email, const QString &account, const DatabaseValue &decision)
    {
        db->execute(u"INSERT INTO screener_queue (id, senderEmail, senderName, accountID, decision) "
                    "VALUES (?, ?, ?, ?, ?)"_s,
                    {id, email, email.section(u'@', 0, 0), account, decision});
    }

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

private Q_SLOTS:
    void kanbanColumns()
    {
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.folderPath = u"Archive"_s;
        db->insert(m);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        awaitTask(workflowStore().applyKanbanColumnAction(u"m"_s, u"waiting"_s));
        Message stored = db->stored(u"m"_s);
        QVERIFY(stored.snoozedUntil);
        QVERIFY(qAbs(before.secsTo(*stored.snoozedUntil) - 3 * 3600) <= 2);
        QCOMPARE(stored.updatedAt, baseTime());

        awaitTask(workflowStore().applyKanbanColumnAction(u"m"_s, u"done"_s));
        QVERIFY(db->stored(u"m"_s).isArchived);
        awaitTask(workflowStore().applyKanbanColumnAction(u"m"_s, u"inbox"_s));
        stored = db->stored(u"m"_s);
        QVERIFY(!stored.isArchived);
        QCOMPARE(stored.folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(stored.snoozedUntil);
        awaitTask(workflowStore().applyKanbanColumnAction(u"m"_s, u"in_progress"_s));
        QVERIFY(db->stored(u"m"_s).isRead);
        awaitTask(workflowStore().applyKanbanColumnAction(u"m"_s, u"DONE"_s));
        QVERIFY(!db->stored(u"m"_s).isArchived);
        awaitTask(workflowStore().applyKanbanColumnAction(u"missing"_s, u"done"_s));
    }

    void assignmentsAndSharedInboxes()
    {
        db->insert(makeMessage(u"m"_s, u"a"_s));
        Team team;
        team.id = u"team"_s;
        team.name = u"Support"_s;
        team.ownerAccountID = u"a"_s;
        db->insertRecord(team);
        for (const auto &[id, name, active] : {std::tuple{u"s2"_s, u"Sales"_s, true},
                                               std::tuple{u"s1"_s, u"Help"_s, true},
                                               std::tuple{u"s3"_s, u"Old"_s, false}}) {
            SharedInbox inbox;
            inbox.id = id;
            inbox.teamID = u"team"_s;
            inbox.name = name;
            inbox.email = name + u"@corp.example"_s;
            inbox.isActive = active;
            db->insertRecord(inbox);
        }
        QStringList names;
        for (const SharedInbox &inbox : awaitTask(workflowStore().fetchSharedInboxes()))
            names.append(inbox.name);
        QCOMPARE(names, (QStringList{"Help", "Sales"}));

        MessageAssignment assignment;
        assignment.id = u"as"_s;
        assignment.messageID = u"m"_s;
        assignment.sharedInboxID = u"s1"_s;
        assignment.assignedAt = baseTime().addDays(-1);
        db->insertRecord(assignment);

        awaitTask(workflowStore().claimAssignment(u"as"_s, u"agent"_s));
        auto fetched = awaitTask(workflowStore().fetchAssignment(u"m"_s));
        QVERIFY(fetched);
        QCOMPARE(fetched->assigneeID, std::optional<QString>(u"agent"_s));
        QCOMPARE(toString(fetched->status), u"assigned"_s);
        QVERIFY(fetched->assignedAt > baseTime().addDays(-1));

        awaitTask(workflowStore().updateAssignmentStatus(u"as"_s, u"resolved"_s));
        QVERIFY(awaitTask(workflowStore().fetchAssignment(u"m"_s))->resolvedAt);
        awaitTask(workflowStore().updateAssignmentStatus(u"as"_s, u"closed"_s));
        QCOMPARE(awaitTask(workflowStore().fetchAssignment(u"m"_s))->resolvedAt, std::nullopt);

        awaitTask(workflowStore().releaseAssignment(u"as"_s));
        fetched = awaitTask(workflowStore().fetchAssignment(u"m"_s));
        QCOMPARE(fetched->assigneeID, std::nullopt);
        QCOMPARE(toString(fetched->status), u"open"_s);
        QCOMPARE(awaitTask(workflowStore().fetchAssignment(u"nothing"_s)), std::nullopt);
        awaitTask(workflowStore().claimAssignment(u"missing"_s, u"agent"_s));
    }

    void screenerSummaries()
    {
        auto held = [](const QString &id, const QString &from, int age, ScreenerStatus status) {
            Message m = makeMessage(id, u"a"_s, baseTime().addDays(-age));
            m.fromAddress = from;
            m.screenerStatus = status;
            return m;
        };
        db->insertAll({held(u"n1"_s, u"new@x.example"_s, 2, ScreenerStatus::pending),
                       held(u"n2"_s, u"NEW@x.example"_s, 3, ScreenerStatus::pending),
                       held(u"r1"_s, u"recent@x.example"_s, 1, ScreenerStatus::pending),
                       held(u"ok"_s, u"okay@x.example"_s, 0, ScreenerStatus::pending),
                       held(u"o1"_s, u"\u00D8YSTEIN@x.example"_s, 4, ScreenerStatus::pending)});
        // "new" is queued for two accounts: its messages still count once.
        queue(u"q1"_s, u"new@x.example"_s, u"a"_s, u"pending"_s);
        queue(u"q2"_s, u"new@x.example"_s, u"b"_s, u"pending"_s);
        queue(u"q3"_s, u"recent@x.example"_s, u"a"_s, u"pending"_s);
        queue(u"q4"_s, u"silent@x.example"_s, u"a"_s, u"pending"_s);
        queue(u"q5"_s, u"okay@x.example"_s, u"a"_s, u"approved"_s);
        queue(u"q6"_s, u"no@x.example"_s, u"a"_s, u"rejected"_s);
        queue(u"q7"_s, u"odd@x.example"_s, u"a"_s, DatabaseValue());
        queue(u"q8"_s, u"odd@x.example"_s, u"b"_s, u"maybe"_s);
        // Queued folded, as the screener queues; its mail keeps the capital
        // beyond A to Z it was sent with.
        queue(u"q9"_s, u"\u00F8ystein@x.example"_s, u"a"_s, u"pending"_s);

        QStringList pending;
        for (const PendingScreenerSender &s : awaitTask(workflowStore().pendingScreenerMessages()))
            pending.append(s.senderEmail + u'=' + QString::number(s.messageCount));
        QCOMPARE(pending, (QStringList{"recent@x.example=1", "new@x.example=2", u"\u00F8ystein@x.example=1"_s,
                                       "silent@x.example=0"}));

        const ScreenerCounts counts = awaitTask(workflowStore().screenerCounts());
        QCOMPARE(counts.pending, qint64(5));
        QCOMPARE(counts.approved, qint64(1));
        QCOMPARE(counts.rejected, qint64(1));
    }

    void savedSearchesAndLinkClicks()
    {
        awaitTask(workflowStore().saveSearch(u"beta"_s, u"from:x"_s));
        awaitTask(workflowStore().saveSearch(u"Alpha"_s, u"is:unread"_s));
        QList<SavedSearch> searches = awaitTask(workflowStore().fetchSavedSearches());
        QCOMPARE(searches.size(), 2);
        QCOMPARE(searches[0].name, u"Alpha"_s);
        QCOMPARE(searches[0].id.size(), 36);
        QVERIFY(QDateTime::fromString(db->row(u"SELECT createdAt FROM saved_searches LIMIT 1"_s)->text(u"createdAt"_s),
                                      Qt::ISODate)
                    .isValid());
        awaitTask(workflowStore().incrementSearchUsage(searches[1].id));
        searches = awaitTask(workflowStore().fetchSavedSearches());
        QCOMPARE(searches[0].name, u"beta"_s);
        QCOMPARE(searches[0].usageCount, qint64(1));
        awaitTask(workflowStore().deleteSavedSearch(searches[0].id));
        QCOMPARE(awaitTask(workflowStore().fetchSavedSearches()).size(), 1);

        db->insert(makeMessage(u"m"_s, u"a"_s));
        awaitTask(workflowStore().recordLinkClick(u"m"_s, u"https://a.example"_s, baseTime().addSecs(-60)));
        awaitTask(workflowStore().recordLinkClick(u"m"_s, u"https://b.example"_s));
        ORV_AWAIT_THROWS(workflowStore().recordLinkClick(u"nobody"_s, u"https://c.example"_s), std::exception);
        const QList<LinkClick> clicks = awaitTask(workflowStore().fetchLinkClicks(u"m"_s));
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(clicks[0].url, u"https://b.example"_s);
        db->execute(u"DELETE FROM messages WHERE id = 'm'"_s);
        QVERIFY(awaitTask(workflowStore().fetchLinkClicks(u"m"_s)).isEmpty());
    }

    void threadComments()
    {
        const ThreadComment first = awaitTask(workflowStore().addThreadComment(u"T"_s, u"first"_s));
        // The next comment must carry a later stamp for the order to show.
        QTRY_VERIFY(RecordClock::now() > first.createdAt);
        awaitTask(workflowStore().addThreadComment(u"T"_s, QString()));
        awaitTask(workflowStore().addThreadComment(u"t"_s, u"other thread"_s));
        const QList<ThreadComment> comments = awaitTask(workflowStore().fetchThreadComments(u"T"_s));
        QCOMPARE(comments.size(), 2);
        QCOMPARE(comments[0].id, first.id);
        QCOMPARE(comments[0].createdAt.toMSecsSinceEpoch(), first.createdAt.toMSecsSinceEpoch());
        QCOMPARE(comments[1].body, QString());
        QVERIFY(awaitTask(workflowStore().fetchThreadComments(u"none"_s)).isEmpty());
    }

    void prioritySenders()
    {
        QCOMPARE(WorkflowStore::normalizedEmail(u" \tBob@Example.ORG\n"_s), u"bob@example.org"_s);
        awaitTask(workflowStore().addPrioritySender(u"  Zed@Example.org "_s));
        awaitTask(workflowStore().addPrioritySender(u"amy@example.org"_s));
        const QString firstID = awaitTask(workflowStore().fetchPrioritySenders())[1].id;
        awaitTask(workflowStore().addPrioritySender(u"ZED@example.org"_s));
        awaitTask(workflowStore().addPrioritySender(u"   "_s));
        const QList<PrioritySender> senders = awaitTask(workflowStore().fetchPrioritySenders());
        QCOMPARE(senders.size(), 2);
        QCOMPARE(senders[0].email, u"amy@example.org"_s);
        QCOMPARE(senders[1].email, u"zed@example.org"_s);
        QVERIFY(senders[1].id != firstID);

        QVERIFY(awaitTask(workflowStore().isPrioritySender(u" ZED@example.org"_s)));
        QVERIFY(!awaitTask(workflowStore().isPrioritySender(u"other@example.org"_s)));
        QVERIFY(!awaitTask(workflowStore().isPrioritySender(u"  "_s)));
        awaitTask(workflowStore().removePrioritySender(u" AMY@example.org "_s));
        awaitTask(workflowStore().removePrioritySender(QString()));
        QCOMPARE(awaitTask(workflowStore().fetchPrioritySenders()).size(), 1);

        // Never fails: a refused read is just "no", but each refusal says so
        // once in the log, without the address or the message id.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Could not read whether <private> is a priority sender: \\S.*"_s));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(u"^Could not read whether remote images are loaded for message <private>: \\S.*"_s));
        QTest::failOnWarning(QRegularExpression(u"priority sender|remote images"_s));
        AppLifecycle::shared().markTerminating();
        const bool whileClosing = awaitTask(workflowStore().isPrioritySender(u"zed@example.org"_s));
        const bool imagesWhileClosing = awaitTask(test::processRepository().messages().remoteImagesLoaded(u"m"_s));
        ORV_AWAIT_THROWS(workflowStore().fetchPrioritySenders(), std::exception);
        AppLifecycle::shared().resetForTesting();
        QVERIFY(!whileClosing);
        QVERIFY(!imagesWhileClosing);
    }
};

ORVANE_TEST_CLASS(WorkflowTests)
#include "WorkflowTests.moc"
