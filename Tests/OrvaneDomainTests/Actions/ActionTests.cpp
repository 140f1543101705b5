#include "AppStateEngines.h"
#include "CommitCounter.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/StoredForms.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Kind = UndoableAction::Kind;

QSet<QString> idSet(std::initializer_list<QString> ids)
{
    return QSet<QString>(ids);
}

} // namespace

// The message actions of the state object over the encrypted database. The
// server side is left out here (the integration suite has it): the server
// mirror reaches no account manager, and every test stops the propagation
// tasks it started once it has counted them.
class ActionTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_app;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    qsizetype m_serverTasksStarted = 0;

    void add(const QString &id, const QStringList &labels = {}, std::optional<QString> folder = std::nullopt,
             const QString &account = u"acct"_s)
    {
        Message message = makeMessage(id, account);
        message.labels = labels;
        message.folderPath = std::move(folder);
        message.isInbox = labels.contains(u"INBOX"_s);
        db->insert(message);
    }

    void select(std::initializer_list<QString> ids)
    {
        m_app->setSelectedMessageIDs(QSet<QString>(ids));
    }

    // The mirror tasks started since the last stop. Counted as they start:
    // the list keeps only those still running, and on a slow machine one
    // that reaches no server ends before the next one starts.
    qsizetype stopPropagation()
    {
        const qsizetype started = m_serverTasksStarted;
        m_app->cancelPropagationTasks();
        m_serverTasksStarted = 0;
        return started;
    }

    void refuseUpdatesOf(const QString &id)
    {
        db->execute(u"CREATE TRIGGER refuse_row BEFORE UPDATE ON messages WHEN OLD.id = '%1' "
                    "BEGIN SELECT RAISE(ABORT, 'row refused'); END"_s.arg(id));
    }

protected:
    void seed() override
    {
        orvane::logging::setDebugLoggingEnabled(true);
        db->execute(u"DROP TRIGGER IF EXISTS refuse_row"_s);
        db->execute(u"DELETE FROM pending_server_changes"_s);
        db->addAccount(u"acct"_s);
        db->addAccount(u"other"_s);
        m_clock = std::make_shared<net::ManualContinuousClock>();
        AppState::Collaborators collaborators;
        collaborators.clock = m_clock;
        collaborators.serverPropagation = [](ServerPropagation::Host host) {
            host.manager = nullptr;
            return std::make_shared<ServerPropagation>(DatabaseManager::shared(), test::processRepository().changes(),
                                                       std::move(host));
        };
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(), AppState::PlatformHooks{},
                                           std::move(collaborators));
        m_serverTasksStarted = 0;
        connect(&m_app->actions(), &MessageActions::serverTasksChanged, this, [this] {
            ++m_serverTasksStarted;
        });
    }

private Q_SLOTS:
    void cleanup()
    {
        // A live undo offer's timer ends before its state object goes.
        if (m_app && m_app->undoDismissTask()) {
            m_app->undoDismissTask()->cancel();
            awaitTask(m_app->undoDismissTask()->finished());
        }
        if (m_app)
            m_app->cancelPropagationTasks();
        m_app.reset();
        UserDefaults::standard().remove(u"general.afterActionBehavior"_s);
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // Archive: the rows leave the list before the write, the undo offer
    // follows the write, one server task carries all ids; the undo puts the
    // rows back, says they are back in the inbox (no list refresh) and starts
    // its own server task.
    void archiveThenUndo()
    {
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            add(id, {u"INBOX"_s}, u"INBOX"_s);
        m_app->setVisibleMessageIDs({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
        select({u"b"_s, u"d"_s});
        LogRecorder log;
        awaitTask(m_app->archiveSelected());
        QCOMPARE(log.count(u"Archiving 2 message(s)"_s), 1);
        QCOMPARE(m_app->selectedMessageIDs(), QSet<QString>());
        QCOMPARE(m_app->pendingRemovalIDs(), idSet({u"b"_s, u"d"_s}));
        QCOMPARE(m_app->visibleMessageIDs(), (QStringList{u"a"_s, u"c"_s}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isArchived = 1 AND isInbox = 0"_s), 2);
        QCOMPARE(db->stored(u"b"_s).folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(m_app->lastUndoableAction());
        QCOMPARE(m_app->lastUndoableAction()->kind, Kind::archived);
        QCOMPARE(m_app->lastUndoableAction()->ids, idSet({u"b"_s, u"d"_s}));
        QCOMPARE(m_app->actions().undoLabel(), u"Archive 2 messages"_s);
        QCOMPARE(stopPropagation(), 1);

        const quint64 token = m_app->messageListRefreshToken();
        QList<MessageMove> moved;
        const QMetaObject::Connection listening =
            connect(&test::processRepository().changes(), &MessageChanges::changed, this,
                    [&moved](const MessageChange &change) { moved += change.moves.value_or(QList<MessageMove>()); });
        awaitTask(m_app->undoLastAction());
        disconnect(listening);
        QCOMPARE(log.count(u"Undo archive: 2 message(s)"_s), 1);
        QVERIFY(!m_app->actions().canUndo());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isArchived = 0 AND isInbox = 1"_s), 4);
        QCOMPARE(m_app->messageListRefreshToken(), token);
        std::sort(moved.begin(), moved.end(), [](const MessageMove &a, const MessageMove &b) { return a.id < b.id; });
        QCOMPARE(moved, (QList<MessageMove>{{u"b"_s, u"acct"_s, {}, {u"ALL_INBOXES"_s}},
                                            {u"d"_s, u"acct"_s, {}, {u"ALL_INBOXES"_s}}}));
        QCOMPARE(stopPropagation(), 1);
        // A second undo finds nothing.
        awaitTask(m_app->undoLastAction());
        QCOMPARE(log.count(u"Undo archive"_s), 1);
    }

    // A large delete stores the server change of every message in the
    // local write's own commit: once the rows are trashed here each change
    // is durable, with the place and UIDVALIDITY its UID was read under, and
    // storing them took no write of its own.
    void aBatchDeleteStoresItsServerChangesInItsOwnWrite()
    {
        constexpr int count = 201;
        QList<Message> messages;
        QSet<QString> ids;
        for (int i = 1; i <= count; ++i) {
            Message message = makeMessage(u"m%1"_s.arg(i), u"acct"_s);
            message.labels = {u"INBOX"_s};
            message.folderPath = u"INBOX"_s;
            message.isInbox = true;
            message.providerUID = QString::number(i);
            messages.append(message);
            ids.insert(message.id);
        }
        db->insertAll(messages);
        db->execute(u"UPDATE messages SET uidValidity = 7"_s);
        m_app->setSelectedMessageIDs(ids);
        // The commits made until the trash was told on the feed, and until
        // its server task ended.
        int whenTrashed = -1;
        int atTheEnd = -1;
        {
            CommitCounter counter;
            const QMetaObject::Connection told =
                connect(&test::processRepository().changes(), &MessageChanges::changed, this,
                        [&](const MessageChange &change) {
                            if (change.columns.contains(u"isTrashed"_s))
                                whenTrashed = counter.count();
                        });
            awaitTask(m_app->deleteSelected());
            disconnect(told);
            const QList<AccountTaskHandle> tasks = m_app->propagationTasks();
            QCOMPARE(tasks.size(), 1);
            awaitTask(tasks.first().finished());
            atTheEnd = counter.count();
        }
        QCOMPARE(stopPropagation(), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isTrashed = 1"_s), count);
        QVERIFY(whenTrashed > 0);
        QCOMPARE(atTheEnd, whenTrashed);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes AS p JOIN messages AS m ON "
                             u"m.id = p.messageID WHERE p.kind = 'move' AND p.folder = 'TRASH' AND "
                             u"p.sourceFolder = 'INBOX' AND p.providerUID = m.providerUID AND p.uidValidity = 7"_s),
                 count);
    }

    // Any failing row fails the whole action: nothing changes, no offer, no
    // server task; the rows stay out of the list and the user is told.
    void failedWritesChangeNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("notice");
        QTest::newRow("archive") << u"archive"_s << u"Could not archive — "_s;
        QTest::newRow("delete") << u"delete"_s << u"Could not delete — "_s;
        QTest::newRow("spam") << u"spam"_s << QString();
        QTest::newRow("inbox") << u"inbox"_s << u"Could not move to inbox — "_s;
        QTest::newRow("read") << u"read"_s << QString();
    }

    void failedWritesChangeNothing()
    {
        QFETCH(QString, action);
        QFETCH(QString, notice);
        add(u"ok"_s, {u"INBOX"_s}, u"INBOX"_s);
        add(u"bad"_s, {u"INBOX"_s}, u"INBOX"_s);
        m_app->actions().offerUndo(UndoableAction::starred({u"earlier"_s}));
        refuseUpdatesOf(u"bad"_s);
        select({u"ok"_s, u"bad"_s});
        if (action == u"archive"_s)
            awaitTask(m_app->archiveSelected());
        else if (action == u"delete"_s)
            awaitTask(m_app->deleteSelected());
        else if (action == u"spam"_s)
            awaitTask(m_app->markAsSpamSelected());
        else if (action == u"inbox"_s)
            awaitTask(m_app->moveToInbox({u"ok"_s, u"bad"_s}));
        else
            awaitTask(m_app->toggleReadSelected());
        const std::optional<QString> error = m_app->transientError();
        QVERIFY(error);
        QVERIFY2(error->startsWith(notice) && error->contains(u"row refused"_s), qPrintable(*error));
        if (notice.isEmpty())
            QVERIFY(!error->startsWith(u"Could not"_s));
        QCOMPARE(m_app->lastUndoableAction()->kind, Kind::starred);
        QCOMPARE(m_app->propagationTasks().size(), 0);
        const Message ok = db->stored(u"ok"_s);
        QVERIFY(!ok.isArchived && !ok.isTrashed && ok.isInbox && !ok.isRead);
        QCOMPARE(ok.folderPath, std::optional<QString>(u"INBOX"_s));
    }

    // A message still waiting in the outbox (All Mail and a search list it)
    // is not moved to the trash: the outbox would send it all the same. One
    // already sent is an ordinary message; the other rows of the selection
    // stay where they are too.
    void deletingAQueuedMessageIsRefused_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("refused");
        QTest::newRow("pending") << u"pending"_s << true;
        QTest::newRow("scheduled") << u"scheduled"_s << true;
        QTest::newRow("failed: waits for a retry") << u"failed"_s << false;
        QTest::newRow("sending") << u"sending"_s << true;
        QTest::newRow("sent") << u"sent"_s << false;
    }

    void deletingAQueuedMessageIsRefused()
    {
        QFETCH(QString, status);
        QFETCH(bool, refused);
        add(u"inbox"_s, {u"INBOX"_s}, u"INBOX"_s);
        add(u"queued"_s, {}, u"Outbox"_s);
        db->execute(u"UPDATE messages SET outboxStatus = ? WHERE id = 'queued'"_s, {status});
        select({u"inbox"_s, u"queued"_s});
        awaitTask(m_app->deleteSelected());
        stopPropagation();
        QCOMPARE(db->stored(u"queued"_s).isTrashed, !refused);
        QCOMPARE(db->stored(u"inbox"_s).isTrashed, !refused);
        QCOMPARE(m_app->actions().canUndo(), !refused);
        if (refused) {
            const std::optional<QString> error = m_app->transientError();
            QVERIFY(error);
            QVERIFY2(error->contains(u"Message is queued for sending: cancel it in the outbox"_s), qPrintable(*error));
        }
    }

    void emptySelectionDoesNothing()
    {
        add(u"m"_s, {u"INBOX"_s});
        LogRecorder log;
        awaitTask(m_app->archiveSelected());
        awaitTask(m_app->deleteSelected());
        awaitTask(m_app->markAsSpamSelected());
        awaitTask(m_app->moveToInbox({}));
        awaitTask(m_app->toggleReadSelected());
        awaitTask(m_app->toggleStarSelected());
        awaitTask(m_app->pinSelected());
        awaitTask(m_app->setAsideSelected());
        awaitTask(m_app->markDoneSelected());
        awaitTask(m_app->returnSetAsideSelectedToInbox());
        QVERIFY2(log.matching(u"message(s)"_s).isEmpty(), qPrintable(log.matching(u"message(s)"_s).join(u'\n')));
        QCOMPARE(m_app->pendingRemovalIDs(), QSet<QString>());
        QCOMPARE(m_app->messageListRefreshToken(), quint64(0));
        QCOMPARE(m_app->propagationTasks().size(), 0);
        QVERIFY(!m_app->actions().canUndo());
        QCOMPARE(db->stored(u"m"_s).labels, QStringList{u"INBOX"_s});
    }

    // Spam rewrites the inbox label and the folder; the undo puts back each
    // message's own folder, written as the label writer writes it, so paths
    // with quotes, backslashes or slashes come back exactly.
    void spamThenUndoRestoresEachFolder()
    {
        const QString quoted = u"Say \"hi\" \\ there"_s;
        add(u"in"_s, {u"INBOX"_s, u"Work"_s}, u"INBOX"_s);
        add(u"none"_s, {u"INBOX"_s});
        add(u"odd"_s, {u"INBOX"_s}, quoted);
        add(u"gmail"_s, {u"Inbox"_s}, u"[Gmail]/Important"_s);
        select({u"in"_s, u"none"_s, u"odd"_s, u"gmail"_s});
        awaitTask(m_app->markAsSpamSelected());
        Message in = db->stored(u"in"_s);
        QCOMPARE(in.labels, (QStringList{u"SPAM"_s, u"Work"_s}));
        QCOMPARE(in.folderPath, std::optional<QString>(u"SPAM"_s));
        QVERIFY(!in.isInbox);
        // Only the exact "INBOX" label is rewritten.
        QCOMPARE(db->stored(u"gmail"_s).labels, QStringList{u"Inbox"_s});
        QVERIFY(m_app->lastUndoableAction());
        QCOMPARE(m_app->lastUndoableAction()->previousFolders,
                 (QMap<QString, QString>{{u"in"_s, u"INBOX"_s},
                                         {u"none"_s, u"INBOX"_s},
                                         {u"odd"_s, quoted},
                                         {u"gmail"_s, u"[Gmail]/Important"_s}}));
        QCOMPARE(stopPropagation(), 1);

        LogRecorder log;
        awaitTask(m_app->undoLastAction());
        QCOMPARE(log.count(u"Undo spam: 4 message(s)"_s), 1);
        in = db->stored(u"in"_s);
        QCOMPARE(in.labels, (QStringList{u"INBOX"_s, u"Work"_s}));
        QCOMPARE(in.folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(in.isInbox);
        const Message odd = db->stored(u"odd"_s);
        QCOMPARE(odd.labels, QStringList{quoted});
        QCOMPARE(odd.folderPath, std::optional<QString>(quoted));
        QVERIFY(!odd.isInbox);
        QCOMPARE(db->stored(u"gmail"_s).labels, QStringList{u"Inbox"_s});
        // One server task per previous folder.
        QCOMPARE(stopPropagation(), 3);
    }

    // The spam restore is all or nothing.
    void failedSpamUndoRestoresNothing()
    {
        for (const QString &id : {u"s1"_s, u"s2"_s, u"s3"_s})
            add(id, {u"SPAM"_s}, u"SPAM"_s);
        m_app->actions().offerUndo(UndoableAction::markedSpam(
            {u"s1"_s, u"s2"_s, u"s3"_s}, {{u"s1"_s, u"INBOX"_s}, {u"s2"_s, u"INBOX"_s}, {u"s3"_s, u"INBOX"_s}}));
        refuseUpdatesOf(u"s2"_s);
        m_app->setTransientError(std::nullopt);
        awaitTask(m_app->undoLastAction());
        QVERIFY(!m_app->actions().canUndo());
        QVERIFY(m_app->transientError() && m_app->transientError()->startsWith(u"Undo failed — "_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'SPAM'"_s), 3);
        QCOMPARE(m_app->propagationTasks().size(), 0);
        QCOMPARE(m_app->messageListRefreshToken(), quint64(0));
    }

    void moveToInboxLabels_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("empty") << QStringList() << QStringList{u"INBOX"_s};
        QTest::newRow("spam") << QStringList{u"SPAM"_s} << QStringList{u"SPAM"_s, u"INBOX"_s};
        QTest::newRow("lower-case inbox") << QStringList{u"inbox"_s} << QStringList{u"inbox"_s};
        QTest::newRow("inbox and trash") << QStringList{u"TRASH"_s, u"INBOX"_s}
                                         << QStringList{u"TRASH"_s, u"INBOX"_s};
        QTest::newRow("slash kept as written") << QStringList{u"a/b"_s} << QStringList{u"a/b"_s, u"INBOX"_s};
    }

    void moveToInboxLabels()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        add(u"m"_s, before, u"SPAM"_s);
        db->execute(u"UPDATE messages SET isTrashed = 1, isArchived = 1, isInbox = 0 WHERE id = 'm'"_s);
        m_app->setVisibleMessageIDs({u"m"_s});
        select({u"m"_s});
        awaitTask(m_app->moveToInbox({u"m"_s}));
        const Message moved = db->stored(u"m"_s);
        QCOMPARE(moved.labels, after);
        QCOMPARE(moved.folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(moved.isInbox && !moved.isTrashed && !moved.isArchived);
        QCOMPARE(m_app->selectedMessageIDs(), QSet<QString>());
        QCOMPARE(m_app->visibleMessageIDs(), QStringList{u"m"_s});
        QVERIFY(!m_app->actions().canUndo());
        QCOMPARE(stopPropagation(), 1);
    }

    // A mixed star toggle inverts each message; the offer names only the
    // newly starred; each message tells the server its own new value.
    void starToggleOfAMixedSelection()
    {
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s})
            add(id);
        db->execute(u"UPDATE messages SET isStarred = 1 WHERE id IN ('a', 'b')"_s);
        select({u"a"_s, u"b"_s, u"c"_s, u"ghost"_s});
        awaitTask(m_app->toggleStarSelected());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isStarred = 1"_s), 1);
        QVERIFY(db->stored(u"c"_s).isStarred);
        QCOMPARE(m_app->lastUndoableAction()->kind, Kind::starred);
        // An id that names no stored row is neither offered nor sent.
        QCOMPARE(m_app->lastUndoableAction()->ids, idSet({u"c"_s}));
        QCOMPARE(m_app->starUpdateToken(), (QHash<QString, bool>{{u"a"_s, false}, {u"b"_s, false}, {u"c"_s, true}}));
        QCOMPARE(m_app->selectedMessageIDs().size(), 4);
        QCOMPARE(stopPropagation(), 3);

        // The undo is told to the server too, one task per message.
        awaitTask(m_app->undoLastAction());
        QVERIFY(!db->stored(u"c"_s).isStarred);
        QCOMPARE(stopPropagation(), 1);
    }

    void readToggleRecordsTheDirection_data()
    {
        QTest::addColumn<bool>("readBefore");
        QTest::addColumn<int>("kind");
        QTest::newRow("unread become read") << false << int(Kind::markedRead);
        QTest::newRow("read become unread") << true << int(Kind::markedUnread);
    }

    void readToggleRecordsTheDirection()
    {
        QFETCH(bool, readBefore);
        QFETCH(int, kind);
        for (const QString &id : {u"x"_s, u"y"_s, u"z"_s})
            add(id);
        db->execute(u"UPDATE messages SET isRead = ?"_s, {readBefore ? 1 : 0});
        select({u"x"_s, u"y"_s, u"z"_s});
        awaitTask(m_app->toggleReadSelected());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isRead = ?"_s, {readBefore ? 0 : 1}), 3);
        QCOMPARE(int(m_app->lastUndoableAction()->kind), kind);
        QCOMPARE(m_app->lastUndoableAction()->ids.size(), 3);
        QCOMPARE(stopPropagation(), 3);
        awaitTask(m_app->undoLastAction());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isRead = ?"_s, {readBefore ? 1 : 0}), 3);
    }

    void pinSwapsEachMessageLocally()
    {
        add(u"p"_s);
        add(u"u"_s);
        db->execute(u"UPDATE messages SET isPinned = 1 WHERE id = 'p'"_s);
        select({u"p"_s, u"u"_s});
        awaitTask(m_app->pinSelected());
        QCOMPARE(m_app->pendingRemovalIDs(), idSet({u"p"_s, u"u"_s}));
        QCOMPARE(m_app->selectedMessageIDs(), idSet({u"p"_s, u"u"_s}));
        QTRY_VERIFY(db->stored(u"u"_s).isPinned);
        QVERIFY(!db->stored(u"p"_s).isPinned);
        QVERIFY(!m_app->actions().canUndo());
        QCOMPARE(m_app->propagationTasks().size(), 0);
    }

    // A pin whose write fails lets its rows go back to the list.
    void failedPinBringsItsRowsBack()
    {
        add(u"p"_s);
        refuseUpdatesOf(u"p"_s);
        select({u"p"_s});
        awaitTask(m_app->pinSelected());
        QTRY_VERIFY(m_app->transientError().has_value());
        QTRY_COMPARE(m_app->pendingRemovalIDs(), QSet<QString>());
        QCOMPARE(m_app->messageListRefreshToken(), quint64(1));
        QVERIFY(!db->stored(u"p"_s).isPinned);
    }

    void setAsideReturnAndDone_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("inbox");
        QTest::newRow("set aside") << u"aside"_s << QStringList{u"INBOX"_s, u"Work"_s}
                                   << QStringList{u"Work"_s, u"SET_ASIDE"_s} << false;
        QTest::newRow("set aside twice") << u"aside"_s << QStringList{u"SET_ASIDE"_s} << QStringList{u"SET_ASIDE"_s}
                                         << false;
        QTest::newRow("return") << u"return"_s << QStringList{u"Work"_s, u"SET_ASIDE"_s}
                                << QStringList{u"Work"_s, u"INBOX"_s} << true;
        QTest::newRow("return keeps lower-case inbox") << u"return"_s << QStringList{u"inbox"_s, u"SET_ASIDE"_s}
                                                       << QStringList{u"inbox"_s} << true;
        QTest::newRow("done") << u"done"_s << QStringList{u"INBOX"_s} << QStringList{u"INBOX"_s} << false;
    }

    void setAsideReturnAndDone()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, inbox);
        add(u"m"_s, before);
        m_app->setVisibleMessageIDs({u"m"_s, u"n"_s});
        select({u"m"_s});
        if (action == u"aside"_s)
            awaitTask(m_app->setAsideSelected());
        else if (action == u"done"_s)
            awaitTask(m_app->markDoneSelected());
        else
            awaitTask(m_app->returnSetAsideSelectedToInbox());
        QCOMPARE(m_app->selectedMessageIDs(), QSet<QString>());
        QCOMPARE(m_app->pendingRemovalIDs(), idSet({u"m"_s}));
        // The lists follow the repository's notice of the move.
        QCOMPARE(m_app->messageListRefreshToken(), quint64(0));
        QCOMPARE(m_app->visibleMessageIDs(),
                 (action == u"return"_s ? QStringList{u"m"_s, u"n"_s} : QStringList{u"n"_s}));
        for (const AccountTaskHandle &task : m_app->propagationTasks())
            awaitTask(task.finished());
        const Message stored = db->stored(u"m"_s);
        QCOMPARE(stored.labels, after);
        QCOMPARE(stored.isInbox, inbox);
        QCOMPARE(stored.isDone, action == u"done"_s);
    }

    // A failing write stops the loop; the row it left where it was is no
    // longer held back, and the lists read their rows again to show it.
    void failedReturnToInbox()
    {
        add(u"m"_s, {u"SET_ASIDE"_s});
        refuseUpdatesOf(u"m"_s);
        select({u"m"_s});
        awaitTask(m_app->returnSetAsideSelectedToInbox());
        QVERIFY(m_app->transientError() && m_app->transientError()->startsWith(u"Could not return to inbox — "_s));
        QCOMPARE(m_app->pendingRemovalIDs(), QSet<QString>());
        QCOMPARE(m_app->messageListRefreshToken(), quint64(1));
    }

    // The offer lives 8 s on the injectable clock from the latest record;
    // an undo after that does nothing.
    void undoOfferLifetime_data()
    {
        QTest::addColumn<int>("secondRecordAt");
        QTest::addColumn<int>("checkAtMs");
        QTest::addColumn<bool>("held");
        QTest::newRow("one record, just before 8 s") << -1 << 7999 << true;
        QTest::newRow("one record, at 8 s") << -1 << 8000 << false;
        QTest::newRow("second record 5 s later, 12 s") << 5 << 12000 << true;
        QTest::newRow("second record 5 s later, 13 s") << 5 << 13000 << false;
    }

    void undoOfferLifetime()
    {
        QFETCH(int, secondRecordAt);
        QFETCH(int, checkAtMs);
        QFETCH(bool, held);
        std::chrono::milliseconds elapsed(0);
        m_app->actions().offerUndo(UndoableAction::archived({u"first"_s}));
        if (secondRecordAt >= 0) {
            m_clock->advance(std::chrono::seconds(secondRecordAt));
            elapsed = std::chrono::seconds(secondRecordAt);
            m_app->actions().offerUndo(UndoableAction::deleted({u"second"_s}));
        }
        m_clock->advance(std::chrono::milliseconds(checkAtMs) - elapsed);
        if (held) {
            QCoreApplication::processEvents();
            QVERIFY(m_app->actions().canUndo());
            QCOMPARE(m_app->lastUndoableAction()->kind, secondRecordAt >= 0 ? Kind::deleted : Kind::archived);
        } else {
            QTRY_VERIFY(!m_app->actions().canUndo());
        }
    }

    void undoAfterTheOfferEndedDoesNothing()
    {
        add(u"m"_s);
        db->execute(u"UPDATE messages SET isArchived = 1 WHERE id = 'm'"_s);
        m_app->actions().offerUndo(UndoableAction::archived({u"m"_s}));
        m_clock->advance(std::chrono::seconds(9));
        QTRY_VERIFY(!m_app->actions().canUndo());
        LogRecorder log;
        awaitTask(m_app->undoLastAction());
        QVERIFY(!log.contains(u"Undo"_s));
        QVERIFY(db->stored(u"m"_s).isArchived);
        QCOMPARE(m_app->propagationTasks().size(), 0);
    }

    // A pass that takes away rows under the offer makes the actions read
    // whether any of them is left: none is, and the offer goes. While the
    // program ends the store refuses that read; the check then has nothing
    // to do, and the program ends as it should, not with an abort.
    void aServerChangeUnderTheOfferIsChecked_data()
    {
        QTest::addColumn<bool>("ending");
        QTest::addColumn<bool>("offered");
        QTest::newRow("rows gone") << false << false;
        QTest::newRow("the program ending") << true << true;
    }

    void aServerChangeUnderTheOfferIsChecked()
    {
        QFETCH(bool, ending);
        QFETCH(bool, offered);
        m_app->actions().offerUndo(UndoableAction::archived({u"gone"_s}));
        const int running = orvane::runningDetachedTasks();
        const auto resumed = qScopeGuard([] { AppLifecycle::shared().resetForTesting(); });
        if (ending)
            AppLifecycle::shared().markTerminating();
        MessageChange change;
        change.ids = {u"gone"_s};
        change.columns = {u"isArchived"_s};
        change.fromServer = true;
        test::processRepository().changes().publish(change);
        QTRY_VERIFY(orvane::runningDetachedTasks() <= running && m_app->actions().canUndo() == offered);
    }

    // A record made while an undo waits for the database stays current.
    void recordMadeDuringAnUndoStays()
    {
        add(u"m"_s);
        m_app->actions().offerUndo(UndoableAction::markedRead({u"m"_s}));
        auto undo = m_app->undoLastAction();
        m_app->actions().offerUndo(UndoableAction::starred({u"m"_s}));
        awaitTask(std::move(undo));
        QVERIFY(m_app->actions().canUndo());
        QCOMPARE(m_app->lastUndoableAction()->kind, Kind::starred);
    }

    void nextMessageAfterAction_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("removing");
        QTest::addColumn<std::optional<QString>>("expected");
        using Id = std::optional<QString>;
        QTest::newRow("unset") << QString() << QStringList{u"b"_s} << Id();
        QTest::newRow("unknown text") << u"sideways"_s << QStringList{u"b"_s} << Id();
        QTest::newRow("return") << u"return"_s << QStringList{u"b"_s} << Id();
        QTest::newRow("next past gaps") << u"next"_s << QStringList{u"b"_s, u"d"_s} << Id(u"e"_s);
        QTest::newRow("previous between removed") << u"previous"_s << QStringList{u"b"_s, u"d"_s} << Id(u"c"_s);
        QTest::newRow("next at the end") << u"next"_s << QStringList{u"d"_s, u"e"_s} << Id();
        QTest::newRow("previous at the start") << u"previous"_s << QStringList{u"a"_s, u"b"_s} << Id();
        QTest::newRow("nothing listed") << u"next"_s << QStringList{u"zz"_s} << Id();
    }

    void nextMessageAfterAction()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, removing);
        QFETCH(std::optional<QString>, expected);
        if (!setting.isNull())
            UserDefaults::standard().set(u"general.afterActionBehavior"_s, setting);
        m_app->setVisibleMessageIDs({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s});
        QCOMPARE(m_app->nextMessageIDAfterAction(QSet<QString>(removing.cbegin(), removing.cend())), expected);
    }

    // The reply's account: the message's own, else the account selected
    // when the reply started, else none; the window opens in every case.
    void replyAccount_data()
    {
        QTest::addColumn<QString>("messageID");
        QTest::addColumn<std::optional<QString>>("selectedAccount");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<bool>("logsMissing");
        using Id = std::optional<QString>;
        QTest::newRow("message's account") << u"theirs"_s << Id(u"acct"_s) << Id(u"other"_s) << false;
        QTest::newRow("missing, selected account") << u"gone"_s << Id(u"acct"_s) << Id(u"acct"_s) << true;
        QTest::newRow("missing, no account") << u"gone"_s << Id() << Id() << true;
    }

    void replyAccount()
    {
        QFETCH(QString, messageID);
        QFETCH(std::optional<QString>, selectedAccount);
        QFETCH(std::optional<QString>, expected);
        QFETCH(bool, logsMissing);
        add(u"theirs"_s, {}, std::nullopt, u"other"_s);
        m_app->setSuppressSelectionPersistence(true);
        m_app->setSelectedAccountID(selectedAccount);
        m_app->setSelectedMessageIDs({messageID});
        LogRecorder log;
        m_app->forwardSelected();
        QTRY_VERIFY(m_app->isComposeWindowOpen());
        QVERIFY(m_app->composeContext());
        QCOMPARE(m_app->composeContext()->mode.kind, ComposeContext::Mode::Kind::forward);
        QCOMPARE(m_app->composeContext()->mode.messageID, messageID);
        QCOMPARE(m_app->composeContext()->accountID, expected);
        QCOMPARE(log.count(u"Reply/forward account lookup returned no message for gone; falling back to current "
                           "selection"_s),
                 logsMissing ? 1 : 0);
    }

    void replyNeedsExactlyOneMessage()
    {
        add(u"a"_s);
        add(u"b"_s);
        select({u"a"_s, u"b"_s});
        m_app->replyToSelected();
        m_app->replyAllToSelected();
        QCoreApplication::processEvents();
        QVERIFY(!m_app->isComposeWindowOpen());
        QVERIFY(!m_app->composeContext());

        m_app->openComposeWindow();
        QVERIFY(m_app->isComposeWindowOpen());
        QCOMPARE(m_app->composeContext()->mode.kind, ComposeContext::Mode::Kind::newMessage);
        QCOMPARE(m_app->composeContext()->accountID, std::nullopt);
        // Replying while the window is open changes only its context.
        select({u"a"_s});
        m_app->replyAllToSelected();
        QTRY_COMPARE(m_app->composeContext()->mode.kind, ComposeContext::Mode::Kind::replyAll);
        QVERIFY(m_app->isComposeWindowOpen());
    }

    // The state object's keyboard members keep cursor and anchor between
    // calls and log what the user switched.
    void keyboardMembers()
    {
        m_app->setVisibleMessageIDs({u"a"_s, u"b"_s, u"c"_s});
        m_app->extendSelectionToNext();
        m_app->extendSelectionToNext();
        QCOMPARE(m_app->selectedMessageIDs(), idSet({u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(m_app->selectionAnchorIndex(), std::optional<qint64>(0));
        m_app->navigateToPreviousMessage();
        QCOMPARE(m_app->selectedMessageIDs(), idSet({u"b"_s}));
        QCOMPARE(m_app->selectionAnchorIndex(), std::nullopt);

        LogRecorder log;
        m_app->setSuppressSelectionPersistence(true);
        m_app->selectPreviousAccount();
        QCOMPARE(log.count(u"Switched to account"_s), 0);
        m_app->setAccounts({Account{.id = u"A"_s}, Account{.id = u"B"_s}});
        m_app->selectPreviousAccount();
        QCOMPARE(m_app->selectedAccountID(), std::optional<QString>(u"B"_s));
        QCOMPARE(log.count(u"Switched to account B"_s), 1);
    }
};
ORVANE_TEST_CLASS(ActionTests)

#include "ActionTests.moc"
