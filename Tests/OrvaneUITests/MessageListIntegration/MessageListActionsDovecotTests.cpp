#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "DovecotProvider.h"
#include "ProcessViewServices.h"
#include "MessageListFixture.h"
#include "PropagationWait.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneUI/MessageDetail/MultiSelectionActions.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"
#include "OrvaneDomain/App/PostSyncHandler.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray rawMessage(int number)
{
    const QDateTime date = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).addSecs(60 * number);
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: action " + QByteArray::number(number)
        + "\r\nMessage-ID: <action" + QByteArray::number(number) + "@example.org>\r\nDate: "
        + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n\r\nHello Alice.\r\n";
}

// Alice's engine, which can hold one move: before it is sent, or after the
// server did it, so the propagation has not heard the answer yet. The
// provider's own lock is free meanwhile, so a sync pass can run in between.
class HeldMoveProvider : public imap::IMAPProvider {
public:
    explicit HeldMoveProvider(const DovecotServer &server)
        : IMAPProvider(u"alice"_s, server.host(), server.imapsPort(), true, u"alice"_s,
                       IMAPAuthMethod::withPassword(server.password(u"alice"_s)), nullptr)
    {
        setExtraCaCertificates(server.caCertificates());
    }

    // The next move of `uid` (any UID when empty) to `to` waits there.
    struct Hold {
        QString uid;
        QString to;
        bool beforeSending = false;
        bool reached = false;
        AsyncResult<void> release;
    };
    std::shared_ptr<Hold> hold;

    orvane::Task<> moveMessage(QString id, QString to) override
    {
        const std::shared_ptr<Hold> mine = hold && !hold->reached && (hold->uid.isEmpty() || hold->uid == id)
                && hold->to == to
            ? hold
            : nullptr;
        if (mine && mine->beforeSending) {
            mine->reached = true;
            co_await AsyncResult<void>(mine->release);
        }
        co_await IMAPProvider::moveMessage(id, to);
        if (mine && !mine->beforeSending) {
            mine->reached = true;
            co_await AsyncResult<void>(mine->release);
        }
    }
};

} // namespace

// The row operations against a real Dovecot account through the providers
// and the server propagation: the hover Archive and Spam buttons move the
// message on the server, and flag, mute and snooze land in the store.
class MessageListActionsDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    std::unique_ptr<MessageListViewModel> m_list;
    Account m_alice;
    // What the list reads, recorded; unset: the repository's.
    std::shared_ptr<RecordingListData> m_data;

    int count(const QString &mailbox)
    {
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, mailbox}, {}, &status);
        const QByteArray value = status.trimmed().split('=').value(1);
        return value.isEmpty() ? -1 : value.toInt();
    }

    QString idOf(const QString &subject)
    {
        const std::optional<Row> row =
            db->row(u"SELECT id FROM messages WHERE subject = ? AND accountID = 'alice'"_s, {subject});
        return row ? row->text(u"id"_s) : QString();
    }

    MessageListItem row(const QString &id) const
    {
        for (const MessageListItem &item : m_list->messages())
            if (item.id == id)
                return item;
        return {};
    }

    // The rows the list draws as selected.
    QSet<QString> highlightedIDs() const
    {
        QSet<QString> ids;
        MessageListModel *model = m_list->model();
        const int role = model->roleNames().key("isSelected");
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->data(model->index(i), role).toBool())
                ids.insert(model->idAt(i));
        return ids;
    }

    void syncAlice()
    {
        // A pass the server's own news started (IDLE) may have read the
        // server before the test's last change there, and a pass asked for
        // while one runs is skipped: let that one end first, so the pass
        // asked for here reads the server as it is now.
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->accountManager().syncInFlight().contains(u"alice"_s), 60000);
        awaitTask(m_state->syncAccount(m_alice), std::chrono::seconds(120));
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->accountManager().syncInFlight().contains(u"alice"_s), 60000);
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        for (int n = 1; n <= 4; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, rawMessage(n)));
    }

private Q_SLOTS:
    void cleanup()
    {
        m_list.reset();
        if (m_state) {
            m_state->cancelPropagationTasks();
            if (m_state->undoDismissTask())
                m_state->undoDismissTask()->cancel();
            AccountManager &manager = m_state->accountManager();
            awaitTask(manager.shutdown());
        }
        if (m_provider)
            awaitTask(m_provider->disconnect());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_provider.reset();
        m_state.reset();
        m_data.reset();
    }

    MessageListViewModel::Services listServices() const
    {
        MessageListViewModel::Services services;
        services.hasMoreToBackfill = [](QString) -> orvane::Task<bool> { co_return false; };
        services.data = m_data;
        return services;
    }

    // Alice's account synced from the server, its inbox in the list.
    // `pipeline`: new mail goes through the pipeline made with these
    // services, on an account that has synced before, so the rules run.
    void startAliceInbox(int expected, std::shared_ptr<imap::IMAPProvider> provider = {},
                         std::optional<PipelineServices> pipeline = std::nullopt)
    {
        test::processPrioritySenders().resetForTesting();
        m_alice = db->addAccount(u"alice"_s);
        if (pipeline)
            m_alice.lastSyncedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        const Account alice = m_alice;
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             pipeline ? test::withPipeline(*pipeline, test::withPropagation())
                                                      : test::withPropagation());
        m_state->installPermanentSyncCallback();
        if (pipeline)
            installPostSyncHandler(*m_state);
        m_provider = provider ? std::move(provider) : dovecotProvider(m_server, u"alice"_s, u"alice"_s);
        awaitTask(m_provider->connect());
        AccountManager &manager = m_state->accountManager();
        manager.adoptProvider(u"alice"_s, m_provider);
        m_state->setAccounts({alice});
        manager.replaceAccounts(QList<Account>{alice});
        syncAlice();
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice' AND folderPath = 'INBOX'"_s),
                     expected);

        m_list = std::make_unique<MessageListViewModel>(test::processViewServices(*m_state), UserDefaults::standard(), listServices());
        m_state->setSelectedFolderPath(u"alice/INBOX"_s);
        // The folder change starts its own load; a newer one supersedes ours.
        awaitTask(m_list->loadMessages(u"alice/INBOX"_s));
        QTRY_COMPARE(m_list->messageCount(), expected);
    }

    // A new server folder, messages `first`..`last` delivered to INBOX under
    // `subject`, and the inbox listed with the account's folders known.
    // Answers how many INBOX holds.
    int startWithFolder(const QString &folder, const QByteArray &subject, int first, int last,
                        std::shared_ptr<imap::IMAPProvider> provider = {},
                        std::optional<PipelineServices> pipeline = std::nullopt)
    {
        m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, folder});
        for (int n = first; n <= last; ++n) {
            QByteArray raw = rawMessage(n);
            raw.replace("Subject: action", "Subject: " + subject);
            m_server.deliver(u"alice"_s, u"INBOX"_s, raw);
        }
        const int inbox = count(u"INBOX"_s);
        startAliceInbox(inbox, std::move(provider), std::move(pipeline));
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        return inbox;
    }

    // The row's own button `action` pressed on `id` in the list of `view`.
    void actInView(const QString &view, const QString &action, const QString &id)
    {
        m_state->setSelectedFolderPath(view);
        awaitTask(m_list->loadMessages(view));
        QTRY_VERIFY(!row(id).id.isEmpty());
        m_list->actions()->rowAction(action, id);
    }

    void actionsReachTheServerAndTheStore()
    {
        startAliceInbox(4);
        const MessageListViewModel::Services services = listServices();

        // Hover Archive: the row goes at once, the server moves the message.
        const QString archived = idOf(u"action 1"_s);
        m_list->actions()->rowAction(u"archive"_s, archived);
        QCOMPARE(m_list->messageCount(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Archive"_s) == 1 && count(u"INBOX"_s) == 3, 60000);

        // Hover Spam: stored as spam, and moved to the server's junk folder.
        const QString spam = idOf(u"action 2"_s);
        m_list->actions()->rowAction(u"spam"_s, spam);
        QCOMPARE(m_list->messageCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Junk"_s) == 1 && count(u"INBOX"_s) == 2, 60000);
        // Once the server has moved it, the row names the server's own junk
        // folder; before that, the local spam folder.
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ? AND folderPath IN ('SPAM', 'Junk') "
                                 "AND isInbox = 0 AND labels LIKE '%\"SPAM\"%'"_s,
                                 {spam}),
                     1);

        // Flag "School" and a muted conversation, in the store.
        const QString flagged = idOf(u"action 3"_s);
        awaitTask(m_list->actions()->setFlagColor(FlagColor::purple, row(flagged)));
        QCOMPARE(db->stored(flagged).flagColor, std::optional(u"purple"_s));
        {
            // The sidebar's Tags section now offers "School".
            SidebarViewModel sidebar(test::processViewServices(*m_state), UserDefaults::standard(), {});
            awaitTask(sidebar.loadTagItems());
            QCOMPARE(sidebar.tagItems().size(), 1);
            QCOMPARE(sidebar.tagItems().first().name, u"School"_s);
            QCOMPARE(ViewSelection::flagTag(sidebar.tagItems().first().id).toString(), u"TAG/purple"_s);
        }
        if (const std::optional<QString> thread = row(flagged).threadID) {
            awaitTask(m_list->actions()->setThreadMuted(*thread, true));
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads WHERE threadID = ?"_s, {*thread}), 1);
            QCOMPARE(db->integer(u"SELECT MIN(isMuted) FROM messages WHERE threadID = ?"_s, {*thread}), 1);
            awaitTask(m_list->actions()->setThreadMuted(*thread, false));
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads"_s), 0);
            QCOMPARE(db->integer(u"SELECT MAX(isMuted) FROM messages WHERE threadID = ?"_s, {*thread}), 0);
        }

        // Snoozed: gone from All Inboxes after a reload, listed in Snoozed.
        awaitTask(m_list->actions()->snoozeItem(row(flagged), QDateTime::currentDateTimeUtc().addDays(1)));
        // The list follows the selected view: a refresh that lands while a
        // load is in flight reloads the selected view, so the test selects
        // rather than loading a view the state does not show.
        MessageListViewModel fresh(test::processViewServices(*m_state), UserDefaults::standard(), services);
        m_state->setSelectedFolderPath(u"ALL_INBOXES"_s);
        QTRY_VERIFY(fresh.messageCount() == 1 && fresh.messages().first().id != flagged);
        m_state->setSelectedFolderPath(u"ALL_SNOOZED"_s);
        QTRY_VERIFY(fresh.messageCount() == 1 && fresh.messages().first().id == flagged);
    }

    // The account's own folders are offered by "Move to..." and take a
    // dragged row from the sidebar: both moves reach the server's folder.
    // A drop onto a folder the row's account does not have, or onto the
    // folder shown, is refused.
    void rowsMoveIntoTheAccountsOwnFolders()
    {
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Projects"_s}), 0);
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Projects.2024"_s}), 0);
        for (int n = 11; n <= 12; ++n) {
            QByteArray raw = rawMessage(n);
            raw.replace("Subject: action", "Subject: filed");
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, raw));
        }
        const int inbox = count(u"INBOX"_s);
        startAliceInbox(inbox);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));

        const QString menuMoved = idOf(u"filed 11"_s);
        const QVariantList menu = m_list->actions()->openContextMenu(menuMoved);
        QStringList folders;
        for (const QVariant &entry : menu) {
            const QVariantMap map = entry.toMap();
            if (map.value(u"text"_s) != u"Move to..."_s)
                continue;
            for (const QVariant &child : map.value(u"children"_s).toList())
                if (child.toMap().value(u"action"_s) == u"moveToFolder"_s)
                    folders.append(child.toMap().value(u"argument"_s).toString());
        }
        QCOMPARE(folders, (QStringList{u"Projects"_s, u"Projects.2024"_s}));
        m_list->actions()->runMenuAction(u"moveToFolder"_s, u"Projects.2024"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Projects.2024"_s) == 1, 60000);

        // The move is offered for undo like an archive; the undo puts the
        // message back in INBOX, here and on the server.
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids.contains(menuMoved));
        QCOMPARE(m_state->lastUndoableAction()->label(), u"Move 1 message"_s);
        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Projects.2024"_s) == 0 && count(u"INBOX"_s) == inbox, 60000);
        QCOMPARE(db->stored(menuMoved).folderPath, std::optional(u"INBOX"_s));
        QVERIFY(db->stored(menuMoved).isInbox);
        QTRY_VERIFY(!row(menuMoved).id.isEmpty());
        m_list->actions()->runMenuAction(u"moveToFolder"_s, u"Projects.2024"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Projects.2024"_s) == 1, 60000);

        const QString dragged = idOf(u"filed 12"_s);
        QVERIFY(!m_list->actions()->acceptsDrop(dragged, u"alice/INBOX"_s));
        QVERIFY(!m_list->actions()->acceptsDrop(dragged, u"alice/Nowhere"_s));
        QVERIFY(!m_list->actions()->acceptsDrop(dragged, u"bob/Projects"_s));
        QVERIFY(m_list->actions()->acceptsDrop(dragged, u"alice/Projects"_s));
        m_list->actions()->dropOnFolder(dragged, u"alice/Projects"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Projects"_s) == 1, 60000);
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id IN (?, ?) AND folderPath LIKE 'Projects%'"_s,
                                 {menuMoved, dragged}),
                     2);
        // The rest stay where they were; nothing went to the server's Trash.
        QCOMPARE(count(u"INBOX"_s), inbox - 2);
        QVERIFY(count(u"Trash"_s) <= 0);

        // The drop's undo takes the dragged one back out of Projects only.
        QVERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == QSet<QString>{dragged});
        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Projects"_s) == 0 && count(u"INBOX"_s) == inbox - 1, 60000);
        QCOMPARE(count(u"Projects.2024"_s), 1);
        QCOMPARE(db->stored(dragged).folderPath, std::optional(u"INBOX"_s));
        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // The program ends (a quit, a crash, a kill) right after a row's own menu
    // moved it to a server folder, again right after a multi-selection went
    // there, and again right after a row's delete in another folder took the
    // copy there of a message INBOX holds too: each server move was stored
    // in the rows' own write, so the next start carries them out, and its
    // pass leaves the rows there.
    void movesCutOffByTheProgramsEndAreCarriedOutAtTheNextStart()
    {
        const int inbox = startWithFolder(u"Kept"_s, "kept", 21, 24);
        const QString menuMoved = idOf(u"kept 21"_s);
        const QSet<QString> selected{idOf(u"kept 22"_s), idOf(u"kept 23"_s)};
        const QString copied = idOf(u"kept 24"_s);
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Also"_s}), 0);
        QCOMPARE(m_server.doveadm({u"copy"_s, u"-u"_s, u"alice"_s, u"Also"_s, u"mailbox"_s, u"INBOX"_s,
                                   u"subject"_s, u"kept 24"_s}),
                 0);
        const int trash = std::max(count(u"Trash"_s), 0);
        syncAlice();
        // The program ends as soon as these rows are written here: its store
        // takes no more work, and its server work stops.
        const auto cutOffAfter = [this](QSet<QString> ids, const std::function<void()> &act) {
            const QMetaObject::Connection ends = QObject::connect(
                &test::processRepository().changes(), &MessageChanges::changed, m_state.get(),
                [ids](const MessageChange &change) {
                    if (!change.fromServer && QSet<QString>(change.ids.cbegin(), change.ids.cend()) == ids)
                        AppLifecycle::shared().markTerminating();
                });
            act();
            QTRY_VERIFY(AppLifecycle::shared().isTerminating());
            QObject::disconnect(ends);
            m_state->cancelPropagationTasks();
            QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 30000);
            AppLifecycle::shared().resetForTesting();
        };
        cutOffAfter({menuMoved}, [&] {
            m_list->actions()->openContextMenu(menuMoved);
            m_list->actions()->runMenuAction(u"moveToFolder"_s, u"Kept"_s);
        });
        MultiSelectionActions multi;
        multi.useServices(test::processViewServices(*m_state));
        m_state->setSelectedMessageIDs(selected);
        cutOffAfter(selected, [&] { orvane::detach(multi.moveSelectedToAccountFolder(u"alice"_s, u"Kept"_s), u"cut"_s); });
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice' AND folderPath = 'Kept'"_s), 3);
        cutOffAfter({copied}, [&] { actInView(u"alice/Also"_s, u"delete"_s, copied); });
        QVERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->copies.contains(copied));

        // The next start over the same store: its first pass sends what was stored.
        cleanup();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                                       AppState::PlatformHooks{}, test::withPropagation());
        m_state->installPermanentSyncCallback();
        m_provider = dovecotProvider(m_server, u"alice"_s, u"alice"_s);
        awaitTask(m_provider->connect());
        m_state->accountManager().adoptProvider(u"alice"_s, m_provider);
        m_state->setAccounts({m_alice});
        m_state->accountManager().replaceAccounts(QList<Account>{m_alice});
        syncAlice();
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Kept"_s) == 3 && count(u"Also"_s) == 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s) == 0, 60000);
        syncAlice();
        QCOMPARE(count(u"INBOX"_s), inbox - 3);
        QCOMPARE(count(u"Trash"_s), trash + 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice' AND folderPath = 'Kept' "
                             u"AND providerUID IS NOT NULL"_s),
                 3);
        const Message kept = db->stored(copied);
        QVERIFY(kept.isInbox && !kept.isTrashed);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Kept"_s});
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Also"_s});
    }

    // Dragging several selected rows onto a folder moves them all, and one
    // undo puts every one of them back, here and on the server.
    void aDragOfTheSelectionIsUndoneAsOne()
    {
        const int inbox = startWithFolder(u"Filed"_s, "dragged", 31, 33);
        QCOMPARE(count(u"Filed"_s), 0);
        const QSet<QString> ids{idOf(u"dragged 31"_s), idOf(u"dragged 32"_s), idOf(u"dragged 33"_s)};
        m_state->setSelectedMessageIDs(ids);
        const QString grabbed = idOf(u"dragged 32"_s);
        QCOMPARE(m_list->actions()->draggedIDs(grabbed).size(), 3);
        m_list->actions()->dropOnFolder(grabbed, u"alice/Filed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Filed"_s) == 3 && count(u"INBOX"_s) == inbox - 3, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == ids);
        QCOMPARE(m_state->lastUndoableAction()->label(), u"Move 3 messages"_s);

        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Filed"_s) == 0 && count(u"INBOX"_s) == inbox, 60000);
        for (const QString &id : ids)
            QCOMPARE(db->stored(id).folderPath, std::optional(u"INBOX"_s));
        QCOMPARE(m_state->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Filed"_s});
    }

    // The menu of a row that is part of the selection moves the whole
    // selection, as one undo; the menu of a row outside it moves that row
    // alone and leaves the selection as it was.
    void theMenuOfASelectedRowMovesTheSelection()
    {
        const int inbox = startWithFolder(u"Work"_s, "picked", 41, 44);
        const QSet<QString> ids{idOf(u"picked 41"_s), idOf(u"picked 42"_s), idOf(u"picked 43"_s)};
        const QString outside = idOf(u"picked 44"_s);
        m_state->setSelectedMessageIDs(ids);
        QVERIFY(!m_list->actions()->openContextMenu(idOf(u"picked 42"_s)).isEmpty());
        m_list->actions()->runMenuAction(u"moveToFolder"_s, u"Work"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Work"_s) == 3 && count(u"INBOX"_s) == inbox - 3, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == ids);
        QCOMPARE(m_state->lastUndoableAction()->label(), u"Move 3 messages"_s);
        QVERIFY(!row(outside).id.isEmpty());
        QCOMPARE(db->stored(outside).folderPath, std::optional(u"INBOX"_s));

        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Work"_s) == 0 && count(u"INBOX"_s) == inbox, 60000);
        for (const QString &id : ids)
            QCOMPARE(db->stored(id).folderPath, std::optional(u"INBOX"_s));

        const QString kept = idOf(u"picked 41"_s);
        QTRY_VERIFY(!row(kept).id.isEmpty());
        m_state->setSelectedMessageIDs({kept});
        QVERIFY(!m_list->actions()->openContextMenu(outside).isEmpty());
        m_list->actions()->runMenuAction(u"moveToFolder"_s, u"Work"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Work"_s) == 1 && count(u"INBOX"_s) == inbox - 1, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == QSet<QString>{outside});
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{kept});
        QCOMPARE(db->stored(kept).folderPath, std::optional(u"INBOX"_s));
        QCOMPARE(m_state->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Work"_s});
    }

    // The undo of a drag pressed while the server's answer to one of its
    // moves is still on its way, with a sync pass while that answer waits
    // and another before the undo's own moves go out: every row comes back
    // to the inbox and stays listed, and the server holds each message there.
    void aDragUndoneWhileAMoveIsOnItsWayLosesNoRow_data()
    {
        QTest::addColumn<int>("held");
        QTest::newRow("first move") << 0;
        QTest::newRow("second move") << 1;
        QTest::newRow("last move") << 2;
    }
    void aDragUndoneWhileAMoveIsOnItsWayLosesNoRow()
    {
        QFETCH(int, held);
        auto provider = std::make_shared<HeldMoveProvider>(m_server);
        // Messages of their own in each row: one Message-ID is one row.
        const int first = 61 + 3 * held;
        const QByteArray tag = "held" + QByteArray::number(held);
        const int inbox = startWithFolder(u"Held"_s, tag, first, first + 2, provider);
        QStringList subjects;
        QSet<QString> ids;
        for (int n = first; n <= first + 2; ++n) {
            subjects.append(QString::fromLatin1(tag) + u' ' + QString::number(n));
            ids.insert(idOf(subjects.last()));
        }
        const QString grabbed = idOf(subjects.at(1));
        m_state->setSelectedMessageIDs(ids);
        const QStringList order = m_list->actions()->draggedIDs(grabbed);
        QCOMPARE(order.size(), 3);
        const auto holdMove = [&](QString uid, QString to, bool before) {
            provider->hold = std::make_shared<HeldMoveProvider::Hold>();
            provider->hold->uid = std::move(uid);
            provider->hold->to = std::move(to);
            provider->hold->beforeSending = before;
            return provider->hold;
        };
        const auto answer = holdMove(*db->stored(order.at(held)).providerUID, u"Held"_s, false);
        m_list->actions()->dropOnFolder(grabbed, u"alice/Held"_s);
        QTRY_VERIFY_WITH_TIMEOUT(answer->reached, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == ids);
        QCOMPARE(m_state->lastUndoableAction()->label(), u"Move 3 messages"_s);

        awaitTask(m_state->undoLastAction());
        syncAlice();
        const auto undoing = holdMove({}, u"INBOX"_s, true);
        answer->release.setValue();
        QTRY_VERIFY_WITH_TIMEOUT(undoing->reached, 60000);
        syncAlice();
        undoing->release.setValue();
        QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Held"_s) == 0 && count(u"INBOX"_s) == inbox, 60000);
        syncAlice();
        m_state->signalListRefresh();
        for (const QString &subject : subjects) {
            const std::optional<Row> stored = db->row(
                u"SELECT id, folderPath FROM messages WHERE subject = ? AND accountID = 'alice'"_s, {subject});
            QVERIFY2(stored, qPrintable(subject));
            QCOMPARE(stored->optionalText(u"folderPath"_s), std::optional(u"INBOX"_s));
            QTRY_VERIFY2(!row(stored->text(u"id"_s)).id.isEmpty(), qPrintable(subject));
        }
        QCOMPARE(m_list->messageCount(), inbox);
        QCOMPARE(m_state->transientError(), std::nullopt);

        // A row gone while the server keeps its message, under a UID the
        // passes have read before: the next pass reads it in again.
        const QString lost = idOf(subjects.at(held));
        db->execute(u"DELETE FROM messages WHERE id = ?"_s, {lost});
        m_state->signalListRefresh();
        QTRY_COMPARE(m_list->messageCount(), inbox - 1);
        syncAlice();
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE subject = ? AND folderPath = 'INBOX'"_s,
                                 {subjects.at(held)}),
                     1);
        m_state->signalListRefresh();
        QTRY_COMPARE(m_list->messageCount(), inbox);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Held"_s});
    }

    // A long session's ordinary traffic, then a drag and its undo: passes
    // that bring new mail a rule stars, folder switches, an offer that runs
    // out, a snooze that wakes, and new mail for the rule between the drag
    // and the undo. The undo takes back the user's drag, here and on the
    // server, and what the rule did in the background stays done.
    void aDragIsUndoneAfterALongSessionsTraffic()
    {
        UserDefaults::standard().remove(AutomationEngine::rulesDefaultsKey());
        auto rules = std::make_shared<AutomationEngine>();
        rules->addRule(AutomationRule{
            .name = u"Star the news"_s,
            .conditions = {RuleCondition{.field = RuleCondition::ConditionField::from,
                                         .comparison = RuleCondition::ConditionComparison::contains,
                                         .value = u"news@example.net"_s}},
            .actions = {RuleAction{.type = RuleAction::ActionType::star}}});
        PipelineServices pipeline;
        pipeline.automationEngine = rules;
        startWithFolder(u"Kept"_s, "long", 101, 104, {}, pipeline);
        // The offer stays up until the test moves this clock.
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_state->actions().setClock(clock);
        int delivered = 0;
        // New mail from the newsletter the rule stars, and one from Anna.
        const auto deliverNews = [&]() {
            ++delivered;
            QByteArray news = rawMessage(200 + delivered);
            news.replace("From: Anna <anna@example.org>", "From: News <news@example.net>");
            news.replace("Subject: action", "Subject: news");
            QByteArray plain = rawMessage(300 + delivered);
            plain.replace("Subject: action", "Subject: plain");
            return m_server.deliver(u"alice"_s, u"INBOX"_s, news) && m_server.deliver(u"alice"_s, u"INBOX"_s, plain);
        };
        const auto newsID = [&]() { return idOf(u"news "_s + QString::number(200 + delivered)); };

        for (int round = 0; round < 3; ++round) {
            QVERIFY(deliverNews());
            syncAlice();
            QTRY_VERIFY_WITH_TIMEOUT(!newsID().isEmpty() && db->stored(newsID()).isStarred, 60000);
            // A star of the user's own, offered and let run out.
            const QString starred = idOf(u"plain "_s + QString::number(300 + delivered));
            QTRY_VERIFY(!row(starred).id.isEmpty());
            awaitTask(m_list->actions()->setItemFlag(row(starred), MessageFlag::starred, true));
            QVERIFY(m_state->actions().canUndo());
            clock->advance(MessageActions::undoOfferDuration + std::chrono::seconds(1));
            QTRY_VERIFY(!m_state->actions().canUndo());
            // A snooze that wakes.
            awaitTask(m_list->actions()->snoozeItem(row(starred), QDateTime::currentDateTimeUtc().addSecs(2)));
            QVERIFY(db->stored(starred).snoozedUntil);
            QTRY_VERIFY_WITH_TIMEOUT((awaitTask(m_state->actions().wakeSnoozed()), !db->stored(starred).snoozedUntil),
                                     30000);
            // Over to the other folder and back.
            m_state->setSelectedFolderPath(u"alice/Kept"_s);
            awaitTask(m_list->loadMessages(u"alice/Kept"_s));
            m_state->setSelectedFolderPath(u"alice/INBOX"_s);
            awaitTask(m_list->loadMessages(u"alice/INBOX"_s));
            QTRY_VERIFY(!row(starred).id.isEmpty());
        }

        const QString dragged = idOf(u"long 102"_s);
        const int inbox = count(u"INBOX"_s);
        QVERIFY(m_list->actions()->acceptsDrop(dragged, u"alice/Kept"_s));
        m_list->actions()->dropOnFolder(dragged, u"alice/Kept"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Kept"_s) == 1 && count(u"INBOX"_s) == inbox - 1, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == QSet<QString>{dragged});

        // Before the undo: the newsletter's next issue, starred by the rule,
        // and a pass that reads the moved message at its new place.
        QVERIFY(deliverNews());
        syncAlice();
        QTRY_VERIFY_WITH_TIMEOUT(!newsID().isEmpty() && db->stored(newsID()).isStarred, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 60000);
        syncAlice();
        QVERIFY(m_state->actions().canUndo());
        QCOMPARE(m_state->actions().undoLabel(), u"Move 1 message"_s);

        awaitTask(m_state->undoLastAction());
        QVERIFY(!m_state->actions().canUndo());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Kept"_s) == 0 && count(u"INBOX"_s) == inbox + 2, 60000);
        QCOMPARE(db->stored(dragged).folderPath, std::optional(u"INBOX"_s));
        QTRY_VERIFY(!row(dragged).id.isEmpty());
        QVERIFY(db->stored(newsID()).isStarred);
        QCOMPARE(m_state->transientError(), std::nullopt);
        UserDefaults::standard().remove(AutomationEngine::rulesDefaultsKey());
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Kept"_s});
    }

    // An offer whose message another client expunged is withdrawn once a
    // pass finds it gone: nothing is left to put back, so Undo is no longer
    // offered.
    void anOfferWhoseMessageIsGoneIsWithdrawn()
    {
        startWithFolder(u"Gone"_s, "gone", 121, 122);
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_state->actions().setClock(clock);
        const QString dragged = idOf(u"gone 121"_s);
        m_list->actions()->dropOnFolder(dragged, u"alice/Gone"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Gone"_s) == 1, 60000);
        QTRY_VERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->ids == QSet<QString>{dragged});
        QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 60000);

        QCOMPARE(m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Gone"_s, u"all"_s}), 0);
        syncAlice();
        QTRY_VERIFY_WITH_TIMEOUT(idOf(u"gone 121"_s).isEmpty(), 30000);
        QTRY_VERIFY(!m_state->actions().canUndo());
        QCOMPARE(m_state->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Gone"_s});
    }

    // What a pass finds on the server reaches the list as rows: new mail at
    // the top, a message read elsewhere redrawn, one expunged there gone.
    // Never a reset, a page read or a list refresh; the selection stays.
    void aPassesFindingsReachTheListAsRows()
    {
        for (int n = 81; n <= 83; ++n) {
            QByteArray raw = rawMessage(n);
            raw.replace("Subject: action", "Subject: passing");
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, raw));
        }
        const int inbox = count(u"INBOX"_s);
        m_data = std::make_shared<RecordingListData>();
        startAliceInbox(inbox);
        const QString kept = idOf(u"passing 81"_s);
        const QString read = idOf(u"passing 82"_s);
        const QString expunged = idOf(u"passing 83"_s);
        QVERIFY(!row(read).isRead && !row(expunged).id.isEmpty());
        m_state->setSelectedMessageIDs({kept});
        QAbstractItemModel *model = m_list->model();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy replaced(m_list->model(), &MessageListModel::rowsReplaced);
        const qsizetype pages = m_data->pageCalls.size();
        const quint64 refreshes = m_state->messageListRefreshToken();

        // The newest mail of all: its date is the latest of every message here.
        QByteArray fresh = rawMessage(900);
        fresh.replace("Subject: action", "Subject: passing new");
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, fresh));
        QCOMPARE(m_server.doveadm({u"flags"_s, u"add"_s, u"-u"_s, u"alice"_s, u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s,
                                   u"header"_s, u"Subject"_s, u"passing 82"_s}),
                 0);
        QCOMPARE(m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"INBOX"_s, u"header"_s,
                                   u"Subject"_s, u"passing 83"_s}),
                 0);
        syncAlice();

        QTRY_VERIFY_WITH_TIMEOUT(!idOf(u"passing new 900"_s).isEmpty(), 30000);
        // The store is read once, before: its read lets the list republish,
        // which would free a row held meanwhile.
        const QString newest = idOf(u"passing new 900"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_list->messages().value(0).id, newest, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(row(read).isRead, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(row(expunged).id.isEmpty(), 30000);
        QCOMPARE(m_list->messageCount(), inbox);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(replaced.size(), 0);
        QCOMPARE(m_data->pageCalls.size(), pages);
        QCOMPARE(m_state->messageListRefreshToken(), refreshes);
        QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{kept});
        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // A selected row that leaves the list on a reload, without an action of
    // the list's (here the server expunged it), leaves the selection too: the
    // summary counts what the list highlights.
    void aSelectedRowGoneOnAReloadLeavesTheSelection()
    {
        const int inbox = startWithFolder(u"Kept"_s, "selected", 51, 53);
        const QSet<QString> ids{idOf(u"selected 51"_s), idOf(u"selected 52"_s), idOf(u"selected 53"_s)};
        m_state->setSelectedMessageIDs(ids);
        QCOMPARE(highlightedIDs(), ids);
        QCOMPARE(m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"INBOX"_s, u"header"_s,
                                   u"Subject"_s, u"selected 52"_s}),
                 0);
        syncAlice();
        m_state->signalListRefresh();
        QTRY_COMPARE(m_list->messageCount(), inbox - 1);
        const QSet<QString> kept{idOf(u"selected 51"_s), idOf(u"selected 53"_s)};
        QTRY_COMPARE(m_state->selectedMessageIDs(), kept);
        QCOMPARE(highlightedIDs(), kept);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Kept"_s});
    }

    // On an IMAP account the Labels menu offers the account's folders, where
    // a folder serves as a label: applying one has the server copy the
    // message there while it stays in INBOX, and the undo removes that copy.
    void aFolderAppliedAsALabelIsAServerCopy()
    {
        const int inbox = startWithFolder(u"Tagged"_s, "labelled", 41, 41);
        QCOMPARE(count(u"Tagged"_s), 0);
        const QString id = idOf(u"labelled 41"_s);
        QVariantMap tagged;
        for (const QVariant &entry : m_list->actions()->openContextMenu(id)) {
            if (entry.toMap().value(u"text"_s) != u"Labels"_s)
                continue;
            for (const QVariant &child : entry.toMap().value(u"children"_s).toList())
                if (child.toMap().value(u"argument"_s) == u"Tagged"_s)
                    tagged = child.toMap();
        }
        QCOMPARE(tagged.value(u"action"_s), u"copyToFolder"_s);
        QCOMPARE(tagged.value(u"checked"_s), false);
        m_list->actions()->runMenuAction(u"copyToFolder"_s, u"Tagged"_s);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Tagged"_s) == 1, 60000);
        QCOMPARE(count(u"INBOX"_s), inbox);
        QTRY_VERIFY(row(id).labels.contains(u"Tagged"_s));
        const Message stored = db->stored(id);
        QCOMPARE(stored.folderPath, std::optional(u"INBOX"_s));
        QVERIFY(stored.labels.contains(u"Tagged"_s) && stored.isInbox);
        QVERIFY(m_state->lastUndoableAction());
        QCOMPARE(m_state->lastUndoableAction()->label(), u"Copy 1 message"_s);
        // Listed in the folder's own view as well.
        m_state->setSelectedFolderPath(u"alice/Tagged"_s);
        awaitTask(m_list->loadMessages(u"alice/Tagged"_s));
        QTRY_VERIFY(!row(id).id.isEmpty());

        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Tagged"_s) == 0, 60000);
        QCOMPARE(count(u"INBOX"_s), inbox);
        QVERIFY(!db->stored(id).labels.contains(u"Tagged"_s));
        QCOMPARE(db->stored(id).folderPath, std::optional(u"INBOX"_s));
        QCOMPARE(m_state->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Tagged"_s});
    }

    // Inside a server folder's list, a row's delete and archive (its hover
    // buttons and swipes) take the copy there of a message the server also
    // holds in INBOX: the INBOX copy stays, and the undo brings back the
    // copy that went. In INBOX and in All Inboxes they take the INBOX copy,
    // as the toolbar does there, and the copy in Work stays.
    void rowActionsInAFolderTakeItsCopy()
    {
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Work"_s}), 0);
        for (int n = 21; n <= 23; ++n) {
            QByteArray raw = rawMessage(n);
            raw.replace("Subject: action", "Subject: copied");
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, raw));
        }
        QCOMPARE(m_server.doveadm({u"copy"_s, u"-u"_s, u"alice"_s, u"Work"_s, u"mailbox"_s, u"INBOX"_s, u"subject"_s,
                                   u"copied"_s}),
                 0);
        QCOMPARE(count(u"Work"_s), 3);
        const int inbox = count(u"INBOX"_s);
        const int trash = std::max(count(u"Trash"_s), 0);
        const int archive = std::max(count(u"Archive"_s), 0);
        startAliceInbox(inbox);

        m_state->setSelectedFolderPath(u"alice/Work"_s);
        awaitTask(m_list->loadMessages(u"alice/Work"_s));
        QTRY_COMPARE(m_list->messageCount(), 3);

        const QString deleted = idOf(u"copied 21"_s);
        m_list->actions()->rowAction(u"delete"_s, deleted);
        QCOMPARE(m_list->messageCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Trash"_s) == trash + 1 && count(u"Work"_s) == 2, 60000);
        QCOMPARE(count(u"INBOX"_s), inbox);
        const Message kept = db->stored(deleted);
        QVERIFY(kept.isInbox && !kept.isTrashed);
        QVERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->copies.contains(deleted));

        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Trash"_s) == trash && count(u"Work"_s) == 3, 60000);
        QCOMPARE(count(u"INBOX"_s), inbox);
        QTRY_VERIFY(m_list->messageCount() == 3);
        // The next pass reads the copy back under its new UID: still one row
        // for it in Work.
        syncAlice();
        awaitTask(m_list->loadMessages(u"alice/Work"_s));
        QTRY_COMPARE(m_list->messageCount(), 3);

        // The swipe hands the row on the same way as the hover button.
        const QString archived = idOf(u"copied 22"_s);
        m_list->actions()->rowAction(u"archive"_s, archived);
        QCOMPARE(m_list->messageCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Archive"_s) == archive + 1 && count(u"Work"_s) == 2, 60000);
        QCOMPARE(count(u"INBOX"_s), inbox);
        QVERIFY(db->stored(archived).isInbox && !db->stored(archived).isArchived);

        // In INBOX's own list the row's archive takes the INBOX copy only.
        const QString fromInbox = idOf(u"copied 23"_s);
        actInView(u"alice/INBOX"_s, u"archive"_s, fromInbox);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Archive"_s) == archive + 2 && count(u"INBOX"_s) == inbox - 1, 60000);
        QCOMPARE(count(u"Work"_s), 2);
        QVERIFY(!db->stored(fromInbox).isInbox && !db->stored(fromInbox).isArchived);

        // All Inboxes: the row's delete takes the INBOX copy; the undo puts
        // it back there, and Work keeps its copy throughout.
        const QString fromAllInboxes = idOf(u"copied 21"_s);
        actInView(u"ALL_INBOXES"_s, u"delete"_s, fromAllInboxes);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Trash"_s) == trash + 1 && count(u"INBOX"_s) == inbox - 2, 60000);
        QCOMPARE(count(u"Work"_s), 2);
        QVERIFY(!db->stored(fromAllInboxes).isInbox && !db->stored(fromAllInboxes).isTrashed);
        QVERIFY(m_state->lastUndoableAction() && m_state->lastUndoableAction()->copies.contains(fromAllInboxes));
        awaitTask(m_state->undoLastAction());
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Trash"_s) == trash && count(u"INBOX"_s) == inbox - 1, 60000);
        QVERIFY(db->stored(fromAllInboxes).isInbox);
        QCOMPARE(count(u"Work"_s), 2);

        // The Work list still shows both messages whose INBOX copy went.
        m_state->setSelectedFolderPath(u"alice/Work"_s);
        awaitTask(m_list->loadMessages(u"alice/Work"_s));
        QTRY_VERIFY(!row(fromInbox).id.isEmpty() && !row(fromAllInboxes).id.isEmpty());
        QCOMPARE(m_state->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Work"_s});
    }

    // A message put into INBOX twice shows there twice, as the server counts
    // it; a row's delete takes its own copy to the trash and the other copy
    // stays listed, here and after the next pass.
    void oneOfTwoCopiesInAFolderGoesAlone_data()
    {
        QTest::addColumn<int>("deleted"); // 0: the message's first row, 1: the row of its second copy
        QTest::newRow("the first row") << 0;
        QTest::newRow("the second copy's row") << 1;
    }
    void oneOfTwoCopiesInAFolderGoesAlone()
    {
        QFETCH(int, deleted);
        QByteArray raw = rawMessage(31 + deleted);
        raw.replace("Subject: action", "Subject: twice");
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, raw));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, raw));
        const QString subject = u"twice "_s + QString::number(31 + deleted);
        const int inbox = count(u"INBOX"_s);
        const int trash = std::max(count(u"Trash"_s), 0);
        startAliceInbox(inbox);
        const std::vector<Row> twins = db->rows(
            u"SELECT id FROM messages WHERE subject = ? AND accountID = 'alice' ORDER BY isExtraCopy, providerUID"_s,
            {subject});
        QCOMPARE(twins.size(), size_t(2));
        const QString gone = twins.at(deleted).text(u"id"_s);
        const QString kept = twins.at(1 - deleted).text(u"id"_s);
        QVERIFY(!row(gone).id.isEmpty() && !row(kept).id.isEmpty());

        m_list->actions()->rowAction(u"delete"_s, gone);
        QCOMPARE(m_list->messageCount(), inbox - 1);
        QTRY_VERIFY_WITH_TIMEOUT(count(u"Trash"_s) == trash + 1 && count(u"INBOX"_s) == inbox - 1, 60000);
        QVERIFY(!row(kept).id.isEmpty());
        syncAlice();
        awaitTask(m_list->loadMessages(u"alice/INBOX"_s));
        QTRY_COMPARE(m_list->messageCount(), inbox - 1);
        const std::optional<Row> left = db->row(
            u"SELECT COUNT(*) AS n FROM messages WHERE subject = ? AND accountID = 'alice' AND isInbox = 1 "
            u"AND isTrashed = 0"_s,
            {subject});
        QCOMPARE(left ? left->integer(u"n"_s) : -1, 1);
        QCOMPARE(m_state->transientError(), std::nullopt);
    }
};

ORVANE_TEST_CLASS(MessageListActionsDovecotTests)
#include "MessageListActionsDovecotTests.moc"
