#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "MessageListFixture.h"

#include "AwaitTask.h"
#include "FakeMailProvider.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/BodyStore.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/Scheduling/SnoozeManager.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString inbox = u"acc1/INBOX"_s;

// The repository's state store, with chosen calls failing and, when a gate
// is set, held until the test opens it.
class ScriptedWrites final : public MessageStateStore {
public:
    ScriptedWrites() : MessageStateStore(DatabaseManager::shared(), test::processRepository().changes()) {}

    QSet<QString> failing;
    std::optional<AsyncResult<void>> gate;
    QStringList calls;

    orvane::Task<> snooze(QString id, QDateTime until) override
    {
        co_await step(u"snooze"_s);
        co_await MessageStateStore::snooze(id, until);
    }
    orvane::Task<> setStarred(QString id, bool starred) override
    {
        co_await step(u"setStarred"_s);
        co_await MessageStateStore::setStarred(id, starred);
    }
    orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag) override
    {
        co_await step(u"setFlag"_s);
        co_await MessageStateStore::setFlag(id, flag);
    }
    orvane::Task<> updateLabels(QString id, QStringList labels) override
    {
        co_await step(u"updateLabels"_s);
        co_await MessageStateStore::updateLabels(id, labels);
    }
    // Never held by the gate: the tests that hold a write archive others
    // meanwhile.
    orvane::Task<> archive(QString id, AlsoWrite also) override
    {
        calls.append(u"archive"_s);
        if (failing.contains(u"archive"_s))
            throw FakeListError();
        co_await MessageStateStore::archive(id, std::move(also));
    }
    orvane::Task<> muteThread(QString threadID) override
    {
        co_await step(u"muteThread"_s);
        co_await MessageStateStore::muteThread(threadID);
    }

private:
    orvane::Task<> step(QString name)
    {
        calls.append(name);
        if (gate)
            co_await *gate;
        if (failing.contains(name))
            throw FakeListError();
    }
};

Message inboxMessage(int n, const QStringList &labels = {u"INBOX"_s})
{
    Message message = makeMessage(u"m%1"_s.arg(n), u"acc1"_s, daysAgo(n));
    message.isInbox = true;
    message.folderPath = u"INBOX"_s;
    message.fromAddress = u"ann@example.org"_s;
    message.subject = u"Subject %1"_s.arg(n);
    message.labels = labels;
    return message;
}

QStringList ids(const QList<MessageListItem> &items)
{
    return orvane::idsOf(items);
}

// The model's row signals, recorded from now on.
struct RowSignals {
    explicit RowSignals(MessageListModel *model)
        : reset(model, &QAbstractItemModel::modelReset), removed(model, &QAbstractItemModel::rowsRemoved),
          inserted(model, &QAbstractItemModel::rowsInserted), replaced(model, &MessageListModel::rowsReplaced)
    {
    }
    QSignalSpy reset;
    QSignalSpy removed;
    QSignalSpy inserted;
    QSignalSpy replaced;
};

// A message a sync pass found in the inbox of acc1.
MessageEnvelope inboxEnvelope(const QString &id, const QDateTime &date, const QString &uid)
{
    return MessageEnvelope{.id = id,
                           .providerUID = uid,
                           .fromAddress = u"bob@example.org"_s,
                           .subject = u"Subject "_s + id,
                           .date = date,
                           .folderPath = u"INBOX"_s,
                           .labels = {u"INBOX"_s}};
}

} // namespace

// The row operations over a real migrated database: what each removal
// changes in the list, the selection, the store and the undo offer; the
// failure paths with their logs and notices; the in-place changes, the
// context menu's entries and Save As.
class MessageListActionsTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        m_account = db->addAccount(u"acc1"_s);
        m_now = {};
        test::processPrioritySenders().resetForTesting();
    }

private:
    Account m_account;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<ScriptedWrites> m_writes;
    std::shared_ptr<RecordingListData> m_data;
    std::unique_ptr<MessageListViewModel> m_list;
    // The list's time of day; unset: the system's.
    QDateTime m_now;

    void makeList(const QString &tag, int expectedRows)
    {
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({m_account});
        m_writes = std::make_shared<ScriptedWrites>();
        MessageListViewModel::Services services;
        m_data = std::make_shared<RecordingListData>();
        services.data = m_data;
        services.writes = m_writes.get();
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
        services.now = [this] { return m_now.isValid() ? m_now : QDateTime::currentDateTime(); };
        m_list = std::make_unique<MessageListViewModel>(test::processViewServices(*m_state), UserDefaults::standard(), services);
        m_state->setSelectedFolderPath(tag);
        // A fresh state may hold this tag already, and then nothing loads.
        awaitTask(m_list->loadMessages(tag));
        QCOMPARE(m_list->messageCount(), expectedRows);
    }

    // m1 and m2 in the inbox, listed.
    void listTwoInboxRows()
    {
        db->insert(inboxMessage(1));
        db->insert(inboxMessage(2));
        makeList(inbox, 2);
    }

    MessageListItem row(const QString &id) const
    {
        for (const MessageListItem &item : m_list->messages())
            if (item.id == id)
                return item;
        return {};
    }

    qint64 column(const QString &expression, const QString &id)
    {
        return db->integer(u"SELECT "_s + expression + u" FROM messages WHERE id = ?"_s, {id});
    }

    // The rows of the offer on show; none while it is still to come.
    QSet<QString> offeredIDs() const
    {
        const std::optional<UndoableAction> &offer = m_state->lastUndoableAction();
        return offer ? offer->ids : QSet<QString>();
    }

    QStringList menuTexts(const QList<MessageListMenuEntry> &entries)
    {
        QStringList texts;
        for (const MessageListMenuEntry &entry : entries)
            texts.append(entry.kind == MessageListMenuEntry::Kind::divider ? u"-"_s : entry.text);
        return texts;
    }

    static QList<MessageListMenuEntry> submenu(const QList<MessageListMenuEntry> &menu, const QString &title)
    {
        for (const MessageListMenuEntry &entry : menu)
            if (entry.text == title)
                return entry.children;
        return {};
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_state) {
            m_state->cancelPropagationTasks();
            if (m_state->undoDismissTask())
                m_state->undoDismissTask()->cancel();
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_list.reset();
        m_state.reset();
        for (const char *key : {"orvane.feature.done_marker", "orvane.feature.set_aside_tray"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }

    void removals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("stored"); // an SQL expression that is 1 once the change is stored
        QTest::addColumn<QString>("undo");   // the undo offer's label, "" for none

        QTest::newRow("archive") << u"archive"_s << u"isArchived = 1"_s << u"Archive"_s;
        QTest::newRow("delete") << u"delete"_s << u"isTrashed = 1"_s << u"Delete"_s;
        QTest::newRow("spam") << u"spam"_s << u"folderPath = 'SPAM' AND isInbox = 0 AND labels LIKE '%\"SPAM\"%'"_s
                              << u"Spam"_s;
        QTest::newRow("set aside") << u"setAside"_s << u"isInbox = 0 AND labels LIKE '%SET_ASIDE%'"_s << QString();
        QTest::newRow("done") << u"done"_s << u"isDone = 1"_s << QString();
    }

    // The menu of the second of five rows, outside the selection: that row
    // goes at once, the list scrolls to the first, the selection stays, the
    // store changes, and a reload does not bring it back. Then the menu of
    // a row of the selection: every selected row goes, as one undo.
    void removals()
    {
        QFETCH(QString, action);
        QFETCH(QString, stored);
        QFETCH(QString, undo);
        for (int n = 1; n <= 5; ++n)
            db->insert(inboxMessage(n));
        makeList(inbox, 5);
        m_state->setSelectedMessageIDs({u"m4"_s});

        m_list->actions()->openContextMenu(u"m2"_s);
        m_list->actions()->runMenuAction(action, {});
        // Synchronously, before any write has ended.
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m3"_s, u"m4"_s, u"m5"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
        QCOMPARE(m_list->scrollAnchorID(), std::optional(u"m1"_s));
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m4"_s});
        QVERIFY(m_list->optimisticallyRemovedIDs().contains(u"m2"_s));

        QTRY_COMPARE(column(stored, u"m2"_s), 1);
        if (undo.isEmpty())
            QVERIFY(!m_state->lastUndoableAction());
        else
            QTRY_VERIFY2(m_state->actions().undoLabel().contains(undo), qPrintable(m_state->actions().undoLabel()));
        m_state->signalListRefresh();
        QTRY_COMPARE(m_list->messageCount(), 4);
        QVERIFY(!ids(m_list->messages()).contains(u"m2"_s));

        m_state->setSelectedMessageIDs({u"m3"_s, u"m4"_s, u"m5"_s});
        m_list->actions()->openContextMenu(u"m4"_s);
        m_list->actions()->runMenuAction(action, {});
        QCOMPARE(ids(m_list->messages()), QStringList{u"m1"_s});
        QVERIFY(m_state->selectedMessageIDs().isEmpty());
        for (const QString &id : {u"m3"_s, u"m4"_s, u"m5"_s})
            QTRY_COMPARE(column(stored, id), 1);
        QCOMPARE(column(stored, u"m1"_s), 0);
        if (!undo.isEmpty()) {
            QTRY_COMPARE(offeredIDs(), (QSet<QString>{u"m3"_s, u"m4"_s, u"m5"_s}));
            QVERIFY2(m_state->actions().undoLabel().contains(u"3"_s), qPrintable(m_state->actions().undoLabel()));
        }
    }

    // A toggle from the menu of a selected row sets every selected row the
    // way it sets the clicked one (rows already so stay), as one undo that
    // puts each back; the row outside the selection keeps its state.
    void menuTogglesSetTheWholeSelection_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("set"); // an SQL expression, 1 where the entry's state holds
        QTest::addColumn<QString>("undo"); // the undo offer's label, "" for none

        QTest::newRow("star") << u"toggleStar"_s << QString() << u"isStarred"_s << u"Star"_s;
        QTest::newRow("read") << u"toggleRead"_s << QString() << u"isRead"_s << u"Mark as Read"_s;
        QTest::newRow("pin") << u"togglePin"_s << QString() << u"isPinned"_s << QString();
        QTest::newRow("label") << u"toggleLabel"_s << u"Work"_s << u"labels LIKE '%\"Work\"%'"_s << QString();
        QTest::newRow("flag") << u"setFlag"_s << u"red"_s << u"IFNULL(flagColor = 'red', 0)"_s << QString();
    }
    void menuTogglesSetTheWholeSelection()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(QString, set);
        QFETCH(QString, undo);
        // m2 is set already; the clicked m1 is not.
        for (int n = 1; n <= 4; ++n) {
            Message message = inboxMessage(n, n == 2 ? QStringList{u"INBOX"_s, u"Work"_s} : QStringList{u"INBOX"_s});
            message.isRead = message.isStarred = message.isPinned = n == 2;
            if (n == 2)
                message.flagColor = u"red"_s;
            db->insert(message);
        }
        makeList(inbox, 4);
        const QSet<QString> selected{u"m1"_s, u"m2"_s, u"m3"_s};
        m_state->setSelectedMessageIDs(selected);
        m_list->actions()->openContextMenu(u"m1"_s);
        m_list->actions()->runMenuAction(action, argument);
        for (const QString &id : selected)
            QTRY_COMPARE(column(set, id), 1);
        QCOMPARE(column(set, u"m4"_s), 0);
        QCOMPARE(m_state->selectedMessageIDs(), selected);
        if (undo.isEmpty())
            return;
        QTRY_COMPARE(offeredIDs(), (QSet<QString>{u"m1"_s, u"m3"_s}));
        QVERIFY2(m_state->actions().undoLabel().contains(undo), qPrintable(m_state->actions().undoLabel()));
        awaitTask(m_state->undoLastAction());
        QCOMPARE(column(set, u"m1"_s), 0);
        QCOMPARE(column(set, u"m2"_s), 1);
        QCOMPARE(column(set, u"m3"_s), 0);
    }

    // "Return to Inbox" never moves the scroll anchor.
    void returnToInboxKeepsTheAnchor()
    {
        db->insert(inboxMessage(1, {u"SET_ASIDE"_s}));
        db->insert(inboxMessage(2, {u"SET_ASIDE"_s}));
        db->execute(u"UPDATE messages SET isInbox = 0"_s);
        makeList(u"ALL_SET_ASIDE"_s, 2);
        awaitTask(m_list->actions()->returnItemToInbox(row(u"m2"_s)));
        QCOMPARE(m_list->scrollAnchorID(), std::nullopt);
        QCOMPARE(ids(m_list->messages()), QStringList{u"m1"_s});
        QCOMPARE(column(u"isInbox = 1 AND labels NOT LIKE '%SET_ASIDE%'"_s, u"m2"_s), 1);
    }

    // Spam from a folder other than the inbox: undo puts it back in that
    // folder, and the row comes back with the reload that follows.
    void undoOfSpamReturnsToTheStoredFolder()
    {
        Message projects = inboxMessage(1, {u"Projects"_s});
        projects.isInbox = false;
        projects.folderPath = u"Projects"_s;
        db->insert(projects);
        makeList(u"ALL_MAIL"_s, 1);

        awaitTask(m_list->actions()->markItemAsSpam(row(u"m1"_s)));
        QCOMPARE(column(u"folderPath = 'SPAM' AND isInbox = 0"_s, u"m1"_s), 1);
        QCOMPARE(m_list->messageCount(), 0);

        awaitTask(m_state->undoLastAction());
        QCOMPARE(column(u"folderPath = 'Projects' AND isInbox = 0"_s, u"m1"_s), 1);
        QVERIFY(!m_list->optimisticallyRemovedIDs().contains(u"m1"_s));
        QTRY_COMPARE(ids(m_list->messages()), QStringList{u"m1"_s});
    }

    // A snooze of the sixth row that fails after the list shrank to three
    // rows puts the row back at the end, keeps the selection, logs and says so.
    void failedSnoozePutsTheRowBackWithinTheList()
    {
        for (int n = 1; n <= 6; ++n)
            db->insert(inboxMessage(n));
        makeList(inbox, 6);
        m_state->setSelectedMessageIDs({u"m6"_s});
        m_writes->failing.insert(u"snooze"_s);
        m_writes->gate = AsyncResult<void>();
        LogRecorder log;
        // The archives below also fail on the fake server, and their own
        // notice may come after the snooze's on a busy machine: keep every
        // notice told, not only the last.
        QStringList told;
        connect(m_state.get(), &AppState::transientErrorChanged, this, [this, &told]() {
            if (const std::optional<QString> error = m_state->transientError())
                told.append(*error);
        });

        orvane::detach(m_list->actions()->snoozeItem(row(u"m6"_s), QDateTime::currentDateTimeUtc().addDays(1)), u"snooze"_s);
        QCOMPARE(m_list->messageCount(), 5);
        QCOMPARE(m_list->scrollAnchorID(), std::optional(u"m5"_s));
        awaitTask(m_list->actions()->archiveItem(row(u"m1"_s)));
        awaitTask(m_list->actions()->archiveItem(row(u"m2"_s)));
        QCOMPARE(m_list->messageCount(), 3);

        m_writes->gate->setValue();
        QTRY_COMPARE(m_list->messageCount(), 4);
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m3"_s, u"m4"_s, u"m5"_s, u"m6"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m6"_s});
        QVERIFY(!m_list->optimisticallyRemovedIDs().contains(u"m6"_s));
        // The failure is told once the write's answer is through.
        QTRY_VERIFY(told.contains(u"The list could not be read."_s));
        QTRY_COMPARE(log.count(u"Snooze failed for "_s, QtCriticalMsg), 1);
        disconnect(m_state.get(), &AppState::transientErrorChanged, this, nullptr);
    }

    // An archive whose write fails leaves the message in the inbox: its row
    // comes back to the list, not only at the next reload.
    void failedArchiveBringsItsRowBack()
    {
        listTwoInboxRows();
        m_writes->failing.insert(u"archive"_s);
        LogRecorder log;
        awaitTask(m_list->actions()->archiveItem(row(u"m1"_s)));
        QTRY_COMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
        QCOMPARE(column(u"isArchived"_s, u"m1"_s), 0);
        QCOMPARE(log.count(u"Archive failed for "_s, QtCriticalMsg), 1);
    }

    // All Mail lists a message still waiting in the outbox; its delete is
    // refused and said so, as the outbox would send it all the same, and
    // its row stays listed.
    void deletingAQueuedRowIsRefused()
    {
        db->insert(inboxMessage(1));
        Message queued = inboxMessage(2, {});
        queued.isInbox = false;
        queued.folderPath = u"Outbox"_s;
        queued.outboxStatus = OutboxStatus::pending;
        db->insert(queued);
        makeList(u"ALL_MAIL"_s, 2);
        awaitTask(m_list->actions()->deleteItem(row(u"m2"_s)));
        QCOMPARE(column(u"isTrashed"_s, u"m2"_s), 0);
        const std::optional<QString> error = m_state->transientError();
        QVERIFY(error);
        QCOMPARE(*error, u"Message is queued for sending: cancel it in the outbox"_s);
        QVERIFY(!m_state->lastUndoableAction());
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s}));

        awaitTask(m_list->actions()->deleteItem(row(u"m1"_s)));
        QCOMPARE(column(u"isTrashed"_s, u"m1"_s), 1);
    }

    // A snoozed message leaves every inbox until it wakes, and waits in
    // Snoozed.
    void snoozedMessagesLeaveTheInbox()
    {
        db->insert(inboxMessage(1));
        db->insert(inboxMessage(2));
        makeList(inbox, 2);
        awaitTask(m_list->actions()->snoozeItem(row(u"m1"_s), QDateTime::currentDateTimeUtc().addDays(1)));
        // A fresh list, with nothing held back by the one that snoozed.
        makeList(u"ALL_INBOXES"_s, 1);
        QCOMPARE(ids(m_list->messages()), QStringList{u"m2"_s});
        makeList(inbox, 1);
        makeList(u"ALL_SNOOZED"_s, 1);
        QCOMPARE(ids(m_list->messages()), QStringList{u"m1"_s});
    }

    void moves_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("keepsSelection");
        QTest::addColumn<bool>("offersUndo");

        QTest::newRow("Sent") << u"Sent"_s << u"folderPath = 'Sent' AND isInbox = 0"_s << true << false;
        QTest::newRow("Drafts") << u"Drafts"_s << u"folderPath = 'Drafts'"_s << true << false;
        QTest::newRow("Trash runs delete") << u"Trash"_s << u"isTrashed = 1"_s << false << true;
        QTest::newRow("Archive runs archive") << u"Archive"_s << u"isArchived = 1"_s << false << true;
        QTest::newRow("Spam runs spam") << u"Spam"_s << u"folderPath = 'SPAM' AND labels LIKE '%\"SPAM\"%'"_s
                                        << false << true;
    }

    void moves()
    {
        QFETCH(QString, folder);
        QFETCH(QString, stored);
        QFETCH(bool, keepsSelection);
        QFETCH(bool, offersUndo);
        listTwoInboxRows();
        m_state->setSelectedMessageIDs({u"m1"_s});
        awaitTask(m_list->actions()->moveItemToFolder(row(u"m1"_s), *standardFolderFromRawValue(folder)));
        QCOMPARE(ids(m_list->messages()), QStringList{u"m2"_s});
        QCOMPARE(column(stored, u"m1"_s), 1);
        QCOMPARE(m_state->selectedMessageIDs().contains(u"m1"_s), keepsSelection);
        QCOMPARE(m_state->lastUndoableAction().has_value(), offersUndo);
    }

    // Each move of the toolbar says after its commit where its row went,
    // in the views' own terms.
    void eachMoveSaysWhereItsRowWent_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("entered");

        QTest::newRow("archive") << u"archive"_s << QStringList{u"ALL_INBOXES"_s} << QStringList{};
        QTest::newRow("delete") << u"delete"_s << QStringList{u"ALL_INBOXES"_s, u"ALL_MAIL"_s}
                                << QStringList{u"ALL_TRASH"_s};
        QTest::newRow("spam") << u"spam"_s << QStringList{u"ALL_INBOXES"_s} << QStringList{u"ALL_SPAM"_s};
        QTest::newRow("to a folder") << u"Projects"_s << QStringList{u"ALL_INBOXES"_s} << QStringList{};
    }

    void eachMoveSaysWhereItsRowWent()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, left);
        QFETCH(QStringList, entered);
        listTwoInboxRows();
        QList<MessageChange> told;
        const QMetaObject::Connection listening = connect(
            &test::processRepository().changes(), &MessageChanges::changed, this,
            [&told](const MessageChange &change) { told.append(change); });
        m_state->setSelectedMessageIDs({u"m1"_s});
        if (action == u"archive"_s)
            awaitTask(m_state->archiveSelected());
        else if (action == u"delete"_s)
            awaitTask(m_state->deleteSelected());
        else if (action == u"spam"_s)
            awaitTask(m_state->markAsSpamSelected());
        else {
            // A folder the account's stored mail names, so the move goes there.
            Message filed = makeMessage(u"filed"_s, u"acc1"_s, daysAgo(30));
            filed.folderPath = action;
            filed.providerUID = u"1"_s;
            db->insert(filed);
            awaitTask(m_state->actions().moveByName({u"m1"_s}, action, {.offerUndo = true}));
        }
        disconnect(listening);
        QCOMPARE(told.size(), 1);
        QVERIFY(told.first().moves);
        QCOMPARE(*told.first().moves, (QList<MessageMove>{{u"m1"_s, u"acc1"_s, left, entered}}));
    }

    // A delete the outbox refuses (one row of the selection still waits to
    // be sent) leaves every message where it is: its rows come back to the
    // list rather than staying away until the next reload.
    void aRefusedDeleteBringsItsRowsBack()
    {
        listTwoInboxRows();
        db->execute(u"UPDATE messages SET outboxStatus = 'pending' WHERE id = 'm2'"_s);
        m_state->setSelectedMessageIDs({u"m1"_s, u"m2"_s});
        awaitTask(m_state->deleteSelected());
        const std::optional<QString> error = m_state->transientError();
        QVERIFY(error);
        QVERIFY2(error->contains(u"queued for sending"_s), qPrintable(*error));
        QTRY_COMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
        QVERIFY(m_state->pendingRemovalIDs().isEmpty());
        QCOMPARE(column(u"isTrashed"_s, u"m1"_s), 0);
    }

    // A move takes out its row alone and its undo puts it back at its place
    // in the date order: row signals for that row only, never a reset, no
    // page read, the rest of the selection kept.
    void moveAndUndoTouchOnlyTheirRow()
    {
        for (int n = 1; n <= 5; ++n)
            db->insert(inboxMessage(n));
        makeList(inbox, 5);
        auto *data = static_cast<RecordingListData *>(&m_list->data());
        RowSignals model(m_list->model());
        const qsizetype pagesBefore = data->pageCalls.size();
        m_state->setSelectedMessageIDs({u"m4"_s});

        // A rule's archive keeps the selection and offers the undo.
        awaitTask(m_state->actions().moveByName({u"m2"_s}, u"Archive"_s, {.offerUndo = true}));
        QTRY_COMPARE(model.removed.size(), 1);
        QCOMPARE(data->placementReads, 1);
        QCOMPARE(model.removed.first().at(1).toInt(), 1);
        QCOMPARE(model.removed.first().at(2).toInt(), 1);
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m3"_s, u"m4"_s, u"m5"_s}));

        awaitTask(m_state->undoLastAction());
        QTRY_COMPARE(model.inserted.size(), 1);
        QCOMPARE(data->placementReads, 2);
        QCOMPARE(model.inserted.first().at(1).toInt(), 1);
        QCOMPARE(model.inserted.first().at(2).toInt(), 1);
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s}));
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
        QCOMPARE(model.removed.size(), 1);
        QCOMPARE(model.reset.size(), 0);
        QCOMPARE(model.replaced.size(), 0);
        QCOMPARE(data->pageCalls.size(), pagesBefore);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m4"_s});
        QCOMPARE(column(u"isArchived"_s, u"m2"_s), 0);
    }

    // What a sync pass stores reaches the list as rows: new mail goes in at
    // its place when it sorts among the rows paged in (older mail waits for
    // its page), a mark the server set and a body fetched redraw their rows,
    // and mail gone from the server leaves. Never a reset, a page read or a
    // list refresh; the selection stays.
    void aSyncPassReachesTheListAsRows()
    {
        const int stored = MessageListViewModel::pageSize + 2;
        QList<Message> rows;
        for (int n = 1; n <= stored; ++n) {
            rows.append(inboxMessage(n));
            rows.last().providerUID = QString::number(n);
        }
        db->insertAll(rows);
        makeList(inbox, MessageListViewModel::pageSize);
        RowSignals model(m_list->model());
        const qsizetype pages = m_data->pageCalls.size();
        const quint64 refreshes = m_state->messageListRefreshToken();
        m_state->setSelectedMessageIDs({u"m4"_s});

        SyncDelta delta(std::nullopt);
        delta.newMessages = {inboxEnvelope(u"new"_s, daysAgo(0), u"900"_s),
                             inboxEnvelope(u"older"_s, daysAgo(stored + 10), u"901"_s)};
        delta.flagUpdates = {IMAPFlagState{u"3"_s, true, false}};
        delta.deletedMessageIDs = {u"m2"_s};
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(store.persist(delta, u"acc1"_s));
        QTRY_COMPARE(model.inserted.size(), 1);
        QCOMPARE(model.inserted.first().at(1).toInt(), 0);
        QCOMPARE(model.inserted.first().at(2).toInt(), 0);
        QTRY_VERIFY(row(u"m3"_s).isRead);
        QCOMPARE(model.removed.size(), 1);
        QCOMPARE(model.removed.first().at(1).toInt(), 1);
        const QStringList listed = ids(m_list->messages());
        QCOMPARE(listed.mid(0, 4), (QStringList{u"new"_s, u"m1"_s, u"m3"_s, u"m4"_s}));
        QCOMPARE(listed.size(), MessageListViewModel::pageSize);
        QVERIFY(!listed.contains(u"older"_s));
        QCOMPARE(m_state->visibleMessageIDs(), listed);

        awaitTask(BodyStore(DatabaseManager::shared(), test::processRepository().changes())
                      .storeBody(u"m5"_s, u"acc1"_s, MessageBody{u"m5"_s, u"Fetched text"_s, std::nullopt, {}, {}},
                                 u"Fetched text"_s, BodyStore::Extras::none));
        QTRY_COMPARE(row(u"m5"_s).snippet, u"Fetched text"_s);
        QVERIFY(row(u"m5"_s).hasBody);

        QCOMPARE(model.reset.size(), 0);
        QCOMPARE(model.replaced.size(), 0);
        QCOMPARE(model.inserted.size(), 1);
        QCOMPARE(m_data->pageCalls.size(), pages);
        QCOMPARE(m_state->messageListRefreshToken(), refreshes);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m4"_s});
    }

    // A sync's rows go in at their places in the inbox's order: a priority
    // sender's first while the list puts them first, else by date alone.
    void syncedRowsTakeTheInboxOrder_data()
    {
        QTest::addColumn<bool>("priorityFirst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("priority senders first")
            << true << QStringList{u"vip"_s, u"new"_s, u"m1"_s, u"m2"_s};
        QTest::newRow("by date") << false << QStringList{u"new"_s, u"m1"_s, u"m2"_s, u"vip"_s};
    }

    void syncedRowsTakeTheInboxOrder()
    {
        QFETCH(bool, priorityFirst);
        QFETCH(QStringList, expected);
        UserDefaults::standard().set(key(UserFeatureFlag::prioritySenderList), priorityFirst);
        awaitTask(test::processPrioritySenders().add(u"vip@example.org"_s));
        listTwoInboxRows();

        SyncDelta delta(std::nullopt);
        MessageEnvelope vip = inboxEnvelope(u"vip"_s, daysAgo(5), u"900"_s);
        vip.fromAddress = u"vip@example.org"_s;
        delta.newMessages = {inboxEnvelope(u"new"_s, daysAgo(0), u"901"_s), vip};
        awaitTask(SyncStore(DatabaseManager::shared(), test::processRepository().changes()).persist(delta, u"acc1"_s));
        QTRY_COMPARE(ids(m_list->messages()), expected);
        UserDefaults::standard().remove(key(UserFeatureFlag::prioritySenderList));
    }

    // Pages a sync stores while the placement of the one before is still
    // reading wait for it and are then placed together: one more read, not
    // one for each page, and every row of every page at its place.
    void pagesToldDuringAPlacementArePlacedTogether()
    {
        listTwoInboxRows();
        m_data->delaysAfterRead.insert(inbox, std::chrono::milliseconds(100));
        const int reads = m_data->placementReads;
        const auto page = [](const QString &id, int minutesAgo, const QString &uid) {
            SyncDelta delta(std::nullopt);
            delta.newMessages = {
                inboxEnvelope(id, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), uid)};
            return delta;
        };
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(store.persist(page(u"a"_s, 3, u"900"_s), u"acc1"_s));
        QTRY_COMPARE(m_data->placementReads, reads + 1);
        awaitTask(store.persist(page(u"b"_s, 1, u"901"_s), u"acc1"_s));
        awaitTask(store.persist(page(u"c"_s, 2, u"902"_s), u"acc1"_s));
        QCoreApplication::processEvents();
        QCOMPARE(m_data->placementReads, reads + 1);

        m_data->clock->advance(std::chrono::milliseconds(100));
        QTRY_COMPARE(m_data->placementReads, reads + 2);
        m_data->clock->advance(std::chrono::milliseconds(100));
        QTRY_COMPARE(ids(m_list->messages()), (QStringList{u"b"_s, u"c"_s, u"a"_s, u"m1"_s, u"m2"_s}));
        QCOMPARE(m_data->placementReads, reads + 2);
        QCOMPARE(m_state->visibleMessageIDs(), ids(m_list->messages()));
    }

    // Writes made outside the list reach it through their rows' notice
    // alone: a snoozed row waking comes back at its place, a screener
    // decision redraws its row, a rule's label removal takes the row out
    // of the label's list and an emptied folder's rows leave. Never a
    // reset, a page read or a list refresh.
    void writesElsewhereReachTheListAsRows()
    {
        for (int n = 1; n <= 3; ++n)
            db->insert(inboxMessage(n));
        Message snoozed = inboxMessage(4);
        snoozed.snoozedUntil = QDateTime::currentDateTimeUtc().addSecs(3600);
        db->insert(snoozed);
        Message held = inboxMessage(5);
        held.fromAddress = u"new@example.org"_s;
        held.screenerStatus = ScreenerStatus::pending;
        db->insert(held);
        makeList(inbox, 4);
        RowSignals model(m_list->model());
        const qsizetype pages = m_data->pageCalls.size();
        const quint64 refreshes = m_state->messageListRefreshToken();

        // Two hours on, the wake pass brings m4 back between m3 and m5.
        const FixedDateProvider later(QDateTime::currentDateTimeUtc().addSecs(7200));
        SnoozeManager waking(test::processRepository().changes(), later);
        QCOMPARE(awaitTask(waking.processSnoozedMessages(DatabaseManager::shared().writer())), qint64(1));
        QTRY_COMPARE(model.inserted.size(), 1);
        QCOMPARE(model.inserted.first().at(1).toInt(), 3);
        QCOMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s}));
        QVERIFY(!row(u"m4"_s).isRead);

        QCOMPARE(row(u"m5"_s).screenerStatus, std::optional(u"pending"_s));
        awaitTask(m_state->approveScreenerSender(u"new@example.org"_s));
        QTRY_COMPARE(row(u"m5"_s).screenerStatus, std::optional(u"approved"_s));

        QCOMPARE(model.reset.size(), 0);
        QCOMPARE(model.removed.size(), 0);
        QCOMPARE(m_data->pageCalls.size(), pages);
        QCOMPARE(m_state->messageListRefreshToken(), refreshes);

        // An emptied folder's rows leave All Mail; the rest stay.
        makeList(u"ALL_MAIL"_s, 5);
        RowSignals all(m_list->model());
        MessageStateStore state(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(state.bulkMoveToFolder({u"m3"_s}, u"Bin"_s));
        QTRY_COMPARE(m_data->placementReads, 1);
        const qsizetype allPages = m_data->pageCalls.size();
        const quint64 allRefreshes = m_state->messageListRefreshToken();
        auto provider = std::make_shared<test::EmptyingProvider>(u"acc1"_s);
        m_state->accountManager().adoptProvider(u"acc1"_s, provider);
        awaitTask(m_state->emptyFolder(MailFolder{.id = u"Bin"_s, .name = u"Bin"_s, .fullPath = u"Bin"_s,
                                                  .role = MailFolder::FolderRole::custom},
                                       u"acc1"_s));
        QCOMPARE(provider->emptied, QStringList{u"Bin"_s});
        QTRY_COMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s, u"m4"_s, u"m5"_s}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'm3'"_s), 0);
        QCOMPARE(all.reset.size(), 0);
        QCOMPARE(m_data->pageCalls.size(), allPages);
        QCOMPARE(m_state->messageListRefreshToken(), allRefreshes);
    }

    // Moving a spam message to the inbox takes it out of Spam for good.
    void moveToInboxLeavesSpam()
    {
        Message spam = inboxMessage(1, {u"SPAM"_s});
        spam.isInbox = false;
        spam.folderPath = u"SPAM"_s;
        db->insert(spam);
        makeList(u"ALL_SPAM"_s, 1);
        awaitTask(m_list->actions()->moveItemToFolder(row(u"m1"_s), StandardFolder::inbox));
        QCOMPARE(column(u"folderPath = 'INBOX' AND isInbox = 1 AND labels NOT LIKE '%SPAM%'"_s, u"m1"_s), 1);
        makeList(u"ALL_SPAM"_s, 0);
        makeList(inbox, 1);
    }

    // Star: the row flips at once and flips back when the store refuses;
    // a row no longer listed calls nothing.
    void starFailureFlipsBack()
    {
        db->insert(inboxMessage(1));
        makeList(inbox, 1);
        m_writes->failing.insert(u"setStarred"_s);
        m_writes->gate = AsyncResult<void>();
        LogRecorder log;
        orvane::detach(m_list->actions()->toggleItemStar(row(u"m1"_s)), u"star"_s);
        QVERIFY(row(u"m1"_s).isStarred);
        m_writes->gate->setValue();
        QTRY_VERIFY(!row(u"m1"_s).isStarred);
        QCOMPARE(m_state->transientError(), std::optional(u"The list could not be read."_s));
        QCOMPARE(log.count(u"Toggle star failed for "_s, QtCriticalMsg), 1);

        MessageListItem gone = row(u"m1"_s);
        gone.id = u"elsewhere"_s;
        m_writes->calls.clear();
        awaitTask(m_list->actions()->toggleItemStar(gone));
        QVERIFY(m_writes->calls.isEmpty());
    }

    // The row's star is offered for undo like every other change, in place
    // of the offer before it; undoing it clears the star again.
    void rowStarIsOfferedForUndo()
    {
        db->insert(inboxMessage(1));
        Message starred = inboxMessage(2);
        starred.isStarred = true;
        db->insert(starred);
        makeList(inbox, 2);
        m_state->actions().offerUndo(UndoableAction{UndoableAction::Kind::markedRead, {u"m1"_s}, {}});

        awaitTask(m_list->actions()->toggleItemStar(row(u"m1"_s)));
        QCOMPARE(column(u"isStarred"_s, u"m1"_s), 1);
        QVERIFY(m_state->lastUndoableAction());
        QCOMPARE(m_state->lastUndoableAction()->kind, UndoableAction::Kind::starred);
        QCOMPARE(m_state->lastUndoableAction()->ids, QSet<QString>{u"m1"_s});
        awaitTask(m_state->undoLastAction());
        QCOMPARE(column(u"isStarred"_s, u"m1"_s), 0);

        awaitTask(m_list->actions()->toggleItemStar(row(u"m2"_s)));
        QCOMPARE(column(u"isStarred"_s, u"m2"_s), 0);
        QCOMPARE(m_state->lastUndoableAction()->kind, UndoableAction::Kind::unstarred);
        QCOMPARE(m_state->lastUndoableAction()->ids, QSet<QString>{u"m2"_s});
        awaitTask(m_state->undoLastAction());
        QCOMPARE(column(u"isStarred"_s, u"m2"_s), 1);
    }

    // A row's star clicked while the list places the row an undo put back
    // (its read made before the click): each click turns the star the row
    // shows, once, whatever that read showed in between, and the store ends
    // as the row does.
    void starDuringTheReloadAfterAnUndo()
    {
        using namespace std::chrono_literals;
        for (int n = 1; n <= 3; ++n)
            db->insert(inboxMessage(n));
        makeList(inbox, 3);
        awaitTask(m_list->actions()->archiveItem(row(u"m2"_s)));
        QTRY_COMPARE(column(u"isArchived"_s, u"m2"_s), 1);
        m_data->delaysAfterRead.insert(inbox, 1s);
        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY(m_data->clock->sleeperCount() > 0);

        m_list->actions()->rowAction(u"toggleStar"_s, u"m1"_s);
        QVERIFY(row(u"m1"_s).isStarred);
        QTRY_COMPARE(m_state->lastUndoableAction().has_value()
                         && m_state->lastUndoableAction()->kind == UndoableAction::Kind::starred,
                     true);
        QCOMPARE(column(u"isStarred"_s, u"m1"_s), 1);

        m_data->delaysAfterRead.clear();
        m_data->clock->advance(1s);
        QTRY_COMPARE(ids(m_list->messages()), (QStringList{u"m1"_s, u"m2"_s, u"m3"_s}));
        const bool shown = row(u"m1"_s).isStarred;
        m_list->actions()->rowAction(u"toggleStar"_s, u"m1"_s);
        QCOMPARE(row(u"m1"_s).isStarred, !shown);
        QTRY_COMPARE(column(u"isStarred"_s, u"m1"_s), shown ? 0 : 1);
        QTRY_VERIFY(m_state->lastUndoableAction());
        QTRY_COMPARE(m_state->lastUndoableAction()->kind,
                     shown ? UndoableAction::Kind::unstarred : UndoableAction::Kind::starred);
        QCOMPARE(row(u"m1"_s).isStarred, !shown);
    }

    // A failed flag change restores the colour the menu saw, even when the
    // row's colour changed in between.
    void flagFailureRestoresTheMenuColour()
    {
        Message message = inboxMessage(1);
        message.flagColor = u"red"_s;
        db->insert(message);
        makeList(inbox, 1);
        const MessageListItem menuCopy = row(u"m1"_s);
        awaitTask(m_list->actions()->setFlagColor(FlagColor::purple, row(u"m1"_s)));
        QCOMPARE(row(u"m1"_s).flagColor, std::optional(u"purple"_s));
        QCOMPARE(db->stored(u"m1"_s).flagColor, std::optional(u"purple"_s));

        m_writes->failing.insert(u"setFlag"_s);
        awaitTask(m_list->actions()->setFlagColor(FlagColor::green, menuCopy));
        QCOMPARE(row(u"m1"_s).flagColor, std::optional(u"red"_s));
        QCOMPARE(m_state->transientError(), std::optional(u"Could not update message flag."_s));
    }

    // Mute changes every listed row of the thread, only once stored; a
    // refusal changes nothing.
    void muteAndUnmuteTheWholeThread()
    {
        for (int n = 1; n <= 3; ++n) {
            Message message = inboxMessage(n);
            message.threadID = n < 3 ? u"t1"_s : u"t2"_s;
            db->insert(message);
        }
        makeList(inbox, 3);
        awaitTask(m_list->actions()->setThreadMuted(u"t1"_s, true));
        QVERIFY(row(u"m1"_s).isMuted && row(u"m2"_s).isMuted && !row(u"m3"_s).isMuted);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads WHERE threadID = 't1'"_s), 1);
        QCOMPARE(db->integer(u"SELECT SUM(isMuted) FROM messages WHERE threadID = 't1'"_s), 2);

        awaitTask(m_list->actions()->setThreadMuted(u"t1"_s, false));
        QVERIFY(!row(u"m1"_s).isMuted && !row(u"m2"_s).isMuted);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads"_s), 0);
        QCOMPARE(db->integer(u"SELECT SUM(isMuted) FROM messages"_s), 0);

        m_writes->failing.insert(u"muteThread"_s);
        awaitTask(m_list->actions()->setThreadMuted(u"t2"_s, true));
        QVERIFY(!row(u"m3"_s).isMuted);
        QCOMPARE(m_state->transientError(), std::optional(u"Could not update conversation mute state."_s));
    }

    // Labels: a double label goes entirely, a new one joins the sorted list
    // at once; a refusal restores the row and rebuilds the list from the rows.
    void labelToggles()
    {
        db->insert(inboxMessage(1, {u"INBOX"_s, u"Work"_s, u"Work"_s}));
        db->insert(inboxMessage(2, {u"INBOX"_s, u"Home"_s}));
        makeList(inbox, 2);
        awaitTask(m_list->search()->loadAllLabels());
        QCOMPARE(m_list->search()->allLabels(), (QStringList{u"Home"_s, u"Work"_s}));

        awaitTask(m_list->actions()->toggleLabel(u"Work"_s, row(u"m1"_s)));
        QCOMPARE(row(u"m1"_s).labels, QStringList{u"INBOX"_s});
        QCOMPARE(db->stored(u"m1"_s).labels, QStringList{u"INBOX"_s});
        // The last use of a label leaves it offered.
        QVERIFY(m_list->search()->allLabels().contains(u"Work"_s));

        awaitTask(m_list->actions()->toggleLabel(u"Alpha"_s, row(u"m2"_s)));
        QCOMPARE(m_list->search()->allLabels(), (QStringList{u"Alpha"_s, u"Home"_s, u"Work"_s}));
        QCOMPARE(row(u"m2"_s).labels, (QStringList{u"INBOX"_s, u"Home"_s, u"Alpha"_s}));

        m_writes->failing.insert(u"updateLabels"_s);
        awaitTask(m_list->actions()->toggleLabel(u"Zeta"_s, row(u"m2"_s)));
        QCOMPARE(row(u"m2"_s).labels, (QStringList{u"INBOX"_s, u"Home"_s, u"Alpha"_s}));
        QCOMPARE(m_list->search()->allLabels(), (QStringList{u"Alpha"_s, u"Home"_s, u"INBOX"_s}));
        QCOMPARE(m_state->transientError(), std::optional(u"The list could not be read."_s));
    }

    void contextMenu_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("hasThread");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("doneMarker");
        QTest::addColumn<QStringList>("expected");

        const QStringList head{u"Reply"_s, u"Reply All"_s, u"Forward"_s, u"-"_s, u"Mark as Read"_s, u"Star"_s,
                               u"Pin"_s, u"Add Priority Sender"_s};
        const QStringList middle{u"Flag"_s, u"Snooze"_s, u"-"_s, u"Move to..."_s, u"Labels"_s, u"-"_s, u"Archive"_s};
        const QStringList tail{u"Mark as Spam"_s, u"Delete"_s, u"-"_s, u"Save As..."_s,
                               u"Create Rule from Message"_s, u"View Mail Source"_s};
        QTest::newRow("defaults, in a thread")
            << inbox << true << QStringList() << false
            << head + QStringList{u"Mute Conversation"_s} + middle + QStringList{u"Set Aside"_s} + tail;
        QTest::newRow("no thread: no mute") << inbox << false << QStringList() << false
                                            << head + middle + QStringList{u"Set Aside"_s} + tail;
        QTest::newRow("set aside label") << inbox << false << QStringList{u"SET_ASIDE"_s} << false
                                         << head + middle + QStringList{u"Return to Inbox"_s} + tail;
        QTest::newRow("set-aside folder") << u"ALL_SET_ASIDE"_s << false << QStringList() << true
                                          << head + middle + QStringList{u"Return to Inbox"_s, u"Done"_s} + tail;
    }

    // The 24 entries and which of them a row's state shows.
    void contextMenu()
    {
        QFETCH(QString, folder);
        QFETCH(bool, hasThread);
        QFETCH(QStringList, labels);
        QFETCH(bool, doneMarker);
        QFETCH(QStringList, expected);
        UserDefaults::standard().set(u"orvane.feature.done_marker"_s, doneMarker);
        makeList(u"ALL_INBOXES"_s, 0);
        m_state->setSelectedFolderPath(folder);
        MessageListItem item;
        item.id = u"m1"_s;
        item.labels = labels;
        if (hasThread)
            item.threadID = u"t1"_s;
        QCOMPARE(menuTexts(m_list->actions()->contextMenu(item)), expected);
    }

    // The submenus: flags with their colours and Remove Flag, the presets
    // without a custom date, every standard folder, and the labels as toggles.
    void contextSubmenus()
    {
        db->insert(inboxMessage(1, {u"INBOX"_s, u"Work"_s}));
        makeList(inbox, 1);
        MessageListItem item = row(u"m1"_s);
        const auto submenuOf = [&](const QString &title) {
            return submenu(m_list->actions()->contextMenu(item), title);
        };
        QCOMPARE(menuTexts(submenuOf(u"Flag"_s)), (QStringList{u"Home"_s, u"Important"_s, u"Newsletter"_s,
                                                             u"Personal"_s, u"Promotion"_s, u"School"_s, u"-"_s,
                                                             u"Remove Flag"_s}));
        QCOMPARE(submenuOf(u"Flag"_s).at(5).argument, u"purple"_s);
        QCOMPARE(submenuOf(u"Flag"_s).at(5).dotColor, u"#805ad5"_s);
        QCOMPARE(menuTexts(submenuOf(u"Move to..."_s)), (QStringList{u"Inbox"_s, u"Sent"_s, u"Outbox"_s, u"Drafts"_s,
                                                                   u"Trash"_s, u"Archive"_s, u"Spam"_s}));
        QCOMPARE(menuTexts(submenuOf(u"Labels"_s)), QStringList{u"New Label..."_s});
        awaitTask(m_list->search()->loadAllLabels());
        const QList<MessageListMenuEntry> labels = submenuOf(u"Labels"_s);
        QCOMPARE(menuTexts(labels), (QStringList{u"Work"_s, u"-"_s, u"New Label..."_s}));
        QVERIFY(labels.at(0).kind == MessageListMenuEntry::Kind::toggle && labels.at(0).checked);

        // Flag "School" through the menu stores purple.
        m_list->actions()->openContextMenu(u"m1"_s);
        m_list->actions()->runMenuAction(u"setFlag"_s, u"purple"_s);
        QTRY_COMPARE(db->stored(u"m1"_s).flagColor, std::optional(u"purple"_s));
        // New Label... opens the prompt for this row; Add toggles the label
        // as typed, blanks and all: on when the row lacks it, off when it
        // has it; an empty name does nothing.
        const auto newLabel = [this](const QString &text) {
            m_list->actions()->runMenuAction(u"newLabel"_s, {});
            QVERIFY(m_list->actions()->showNewLabelAlert());
            QCOMPARE(m_list->actions()->newLabelMessageIDs(), QStringList{u"m1"_s});
            m_list->actions()->setNewLabelText(text);
            m_list->actions()->confirmNewLabel();
            QVERIFY(!m_list->actions()->showNewLabelAlert());
        };
        newLabel(u" Receipts "_s);
        QTRY_COMPARE(db->stored(u"m1"_s).labels, (QStringList{u"INBOX"_s, u"Work"_s, u" Receipts "_s}));
        newLabel(u"Work"_s);
        QTRY_COMPARE(db->stored(u"m1"_s).labels, (QStringList{u"INBOX"_s, u" Receipts "_s}));
        newLabel({});
        QCoreApplication::processEvents();
        QCOMPARE(db->stored(u"m1"_s).labels, (QStringList{u"INBOX"_s, u" Receipts "_s}));
    }

    // The Snooze submenu offers what the snooze popover offers at that hour,
    // in the order the choices come back, each named with its moment: no
    // "Tonight" from eight, no "Later Today" from nine (it would be
    // tomorrow). Wednesday 14 January 2026 in Berlin.
    void snoozeMenuOffersWhatCanBeDoneNow_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("ids");
        const QStringList rest{u"Tomorrow Morning, Thu, 8:00 AM"_s, u"Next Week, Jan 19, 8:00 AM"_s,
                               u"Next Month, Feb 1, 8:00 AM"_s};
        const QStringList restIDs{u"Tomorrow Morning"_s, u"Next Week"_s, u"Next Month"_s};
        QTest::newRow("morning") << u"2026-01-14 09:00"_s
                                 << QStringList{u"Later Today, 5:00 PM"_s, u"Tonight, 8:00 PM"_s} + rest
                                 << QStringList{u"Later Today"_s, u"Tonight"_s} + restIDs;
        QTest::newRow("half past eight") << u"2026-01-14 20:30"_s << QStringList{u"Later Today, 11:30 PM"_s} + rest
                                         << QStringList{u"Later Today"_s} + restIDs;
        QTest::newRow("23:33") << u"2026-01-14 23:33"_s << rest << restIDs;
    }
    void snoozeMenuOffersWhatCanBeDoneNow()
    {
        QFETCH(QString, now);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, ids);
        const ZoneGuard zone("Europe/Berlin");
        m_now = wallClock(now);
        db->insert(inboxMessage(1));
        makeList(inbox, 1);
        const QList<MessageListMenuEntry> snooze = submenu(m_list->actions()->contextMenu(row(u"m1"_s)), u"Snooze"_s);
        QCOMPARE(menuTexts(snooze), offered);
        QStringList arguments;
        for (const MessageListMenuEntry &entry : snooze)
            arguments.append(entry.argument);
        QCOMPARE(arguments, ids);

        // The first choice stores the moment it names.
        const SnoozePreset first = snoozePresetsByTime(m_now).constFirst();
        m_list->actions()->openContextMenu(u"m1"_s);
        m_list->actions()->runMenuAction(u"snooze"_s, ids.constFirst());
        QTRY_COMPARE(db->stored(u"m1"_s).snoozedUntil, targetDate(first, m_now));
    }

    // A menu drawn a minute before eight and its "Tonight" chosen a minute
    // after: nothing is stored, and the window says why.
    void aSnoozeWhoseMomentPassedWhileTheMenuWasOpenIsRefused()
    {
        const ZoneGuard zone("Europe/Berlin");
        m_now = wallClock(u"2026-01-14 19:59"_s);
        db->insert(inboxMessage(1));
        makeList(inbox, 1);
        m_list->actions()->openContextMenu(u"m1"_s);
        QVERIFY(menuTexts(submenu(m_list->actions()->contextMenu(row(u"m1"_s)), u"Snooze"_s))
                    .contains(u"Tonight, 8:00 PM"_s));
        m_now = wallClock(u"2026-01-14 20:01"_s);
        m_list->actions()->runMenuAction(u"snooze"_s, u"Tonight"_s);
        QCOMPARE(m_state->transientError(), std::optional(u"Tonight has passed."_s));
        QCoreApplication::processEvents();
        QCOMPARE(m_list->messageCount(), 1);
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil, std::nullopt);
    }

    // Create Rule from Message asks for the rules editor with the row's
    // sender and id, and changes nothing of the message.
    void createRuleAsksWithTheRowsSender()
    {
        db->insert(inboxMessage(1));
        makeList(inbox, 1);
        QList<Notification> posted;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            QString(orvCreateRuleFromSender), &context, [&posted](const Notification &n) { posted.append(n); });
        m_list->actions()->openContextMenu(u"m1"_s);
        m_list->actions()->runMenuAction(u"createRule"_s, {});
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userInfo,
                 (QVariantMap{{u"senderEmail"_s, u"ann@example.org"_s}, {u"messageID"_s, u"m1"_s}}));
        QCOMPARE(m_writes->calls, QStringList());
    }

    // A menu opened before its account's folder list was read takes the
    // account's folders into its "Move to..." when they arrive, not the
    // next time it opens; the same list again changes nothing.
    void anOpenMenuTakesTheFoldersWhenTheyArrive()
    {
        db->insert(inboxMessage(1));
        makeList(inbox, 1);
        QSignalSpy changed(m_list->actions(), &MessageListActions::contextMenuChanged);
        const auto moveTargets = [](const QVariantList &entries) {
            for (const QVariant &entry : entries)
                if (entry.toMap().value(u"text"_s) == u"Move to..."_s) {
                    QStringList texts;
                    for (const QVariant &child : entry.toMap().value(u"children"_s).toList())
                        texts.append(child.toMap().value(u"text"_s).toString());
                    return texts;
                }
            return QStringList();
        };
        QVERIFY(!moveTargets(m_list->actions()->openContextMenu(u"m1"_s)).contains(u"Projects"_s));
        const QList<MailFolder> folders{MailFolder{.id = u"Projects"_s, .name = u"Projects"_s,
                                                   .fullPath = u"Projects"_s}};
        m_state->setServerFoldersPerAccount({{u"acc1"_s, folders}});
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(moveTargets(changed.first().first().toList()).contains(u"Projects"_s));
        m_state->modifyServerFoldersPerAccount([](auto &cache) { cache[u"acc2"_s] = {}; });
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
    }

    // The toolbar's Empty Trash / Empty Spam empties what the list shows:
    // one account's folder, or every account's under the unified folder.
    void emptyingTouchesOnlyTheShownAccount_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("trash");
        QTest::addColumn<QStringList>("emptiedFirst");
        QTest::addColumn<QStringList>("emptiedSecond");
        QTest::newRow("one account's trash") << u"acc1/Trash"_s << true << QStringList{u"Bin"_s} << QStringList{};
        QTest::newRow("one account's spam") << u"acc1/Spam"_s << false << QStringList{u"Junk"_s} << QStringList{};
        QTest::newRow("all trash") << u"ALL_TRASH"_s << true << QStringList{u"Bin"_s} << QStringList{u"Bin"_s};
    }
    void emptyingTouchesOnlyTheShownAccount()
    {
        QFETCH(QString, tag);
        QFETCH(bool, trash);
        QFETCH(QStringList, emptiedFirst);
        QFETCH(QStringList, emptiedSecond);
        const Account second = db->addAccount(u"acc2"_s);
        Message shown = inboxMessage(1);
        shown.isInbox = false;
        shown.folderPath = trash ? u"Trash"_s : u"Spam"_s;
        shown.isTrashed = trash;
        shown.labels = {};
        db->insert(shown);
        makeList(tag, 1);
        m_state->setAccounts({m_account, second});
        QList<std::shared_ptr<test::EmptyingProvider>> providers;
        for (const QString &id : {u"acc1"_s, u"acc2"_s}) {
            auto provider = std::make_shared<test::EmptyingProvider>(id);
            provider->folders = {MailFolder{.id = u"Bin"_s, .name = u"Bin"_s, .fullPath = u"Bin"_s,
                                            .role = MailFolder::FolderRole::trash},
                                 MailFolder{.id = u"Junk"_s, .name = u"Junk"_s, .fullPath = u"Junk"_s,
                                            .role = MailFolder::FolderRole::junk}};
            m_state->accountManager().adoptProvider(id, provider);
            providers.append(provider);
        }
        QVERIFY(trash ? m_list->showEmptyTrash() : m_list->showEmptySpam());
        // The load the selection started may still be under way, and rows
        // taken out during a load go once it has stored its page.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        const quint64 refreshes = m_state->messageListRefreshToken();
        // The reread after the emptying waits on the manual clock: a fast
        // read would otherwise end before the call returns.
        using namespace std::chrono_literals;
        m_data->delays.insert(tag, 1s);
        m_list->emptyTrashOrSpam();
        QCOMPARE(m_list->messageCount(), 0);
        QTRY_VERIFY(m_data->clock->sleeperCount() > 0);
        QCOMPARE(m_list->messageCount(), 0);
        // The fake engines delete nothing locally: once the emptying is over
        // the list reads again what stayed, with no refresh of the others.
        m_data->delays.clear();
        m_data->clock->advance(1s);
        QTRY_COMPARE(m_list->messageCount(), 1);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_state->messageListRefreshToken(), refreshes);
        QCOMPARE(providers[0]->emptied, emptiedFirst);
        QCOMPARE(providers[1]->emptied, emptiedSecond);
    }

    // Reply and source: the compose window for the row with the selected
    // account; the source view selects exactly that row and says so; the rule
    // request carries the sender.
    void replyRuleAndSource()
    {
        db->insert(inboxMessage(1));
        db->insert(inboxMessage(2));
        makeList(inbox, 2);
        m_state->setSelectedAccountID(u"acc1"_s);
        m_state->setSelectedMessageIDs({u"m1"_s, u"m2"_s});
        QList<Notification> posted;
        const auto connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                                 [&posted](const Notification &n) { posted.append(n); });
        m_list->actions()->composeResponse(row(u"m2"_s), ComposeContext::Mode::Kind::replyAll);
        QVERIFY(m_state->composeContext());
        QVERIFY(m_state->composeContext()->mode.kind == ComposeContext::Mode::Kind::replyAll);
        QCOMPARE(m_state->composeContext()->mode.messageID, u"m2"_s);
        QCOMPARE(m_state->composeContext()->accountID, std::optional(u"acc1"_s));

        m_list->actions()->viewMailSource(row(u"m2"_s));
        m_list->actions()->postCreateRule(row(u"m1"_s));
        QObject::disconnect(connection);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{u"m2"_s});
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0].name, u"ShowRawSource"_s);
        QCOMPARE(posted[0].object.toString(), u"m2"_s);
        QCOMPARE(posted[1].name, u"CreateRuleFromSender"_s);
        QCOMPARE(posted[1].userInfo.value(u"senderEmail"_s).toString(), u"ann@example.org"_s);
        QCOMPARE(posted[1].userInfo.value(u"messageID"_s).toString(), u"m1"_s);
    }

    void saveAsFileName_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Plans for May"_s << u"Plans for May.eml"_s;
        QTest::newRow("none") << QString() << u"message.eml"_s;
        QTest::newRow("separators") << u"a/b\\c"_s << u"a_b_c.eml"_s;
        QTest::newRow("climbing out") << u"../../etc/passwd"_s << u"_.._etc_passwd.eml"_s;
        QTest::newRow("hidden file") << u"...bashrc"_s << u"bashrc.eml"_s;
        QTest::newRow("only dots") << u".."_s << u"message.eml"_s;
        QTest::newRow("control characters") << u"a\nb\tc\u0000d"_s << u"a_b_c_d.eml"_s;
        QTest::newRow("long") << QString(300, u'é') << QString(100, u'é') + u".eml"_s;
    }

    void saveAsFileName()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        QCOMPARE(MessageListActions::saveAsFileName(subject), name);
    }

    // Save As proposes the name and writes the plain-text body alone when
    // there is no HTML body, readable by the user only.
    void saveAsWritesTheBody()
    {
        Message message = inboxMessage(1);
        message.subject = std::nullopt;
        message.bodyText = u"Hello there"_s;
        db->insert(message);
        makeList(inbox, 1);
        QSignalSpy asked(m_list->actions(), &MessageListActions::saveAsRequested);
        awaitTask(m_list->actions()->saveItemAs(row(u"m1"_s)));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), u"message.eml"_s);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"saved.eml"_s);
        QVERIFY(m_list->actions()->writeSavedMessage(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Hello there"));
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // Nothing is pending once written.
        QVERIFY(!m_list->actions()->writeSavedMessage(path));
    }
};

ORVANE_TEST_CLASS(MessageListActionsTests)
#include "MessageListActionsTests.moc"
