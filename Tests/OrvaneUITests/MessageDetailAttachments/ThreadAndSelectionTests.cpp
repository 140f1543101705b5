/*
 * Checks two parts of the detail pane that deal with several messages: the reply tree of a
 * conversation and the bulk actions on a selection. The tree test fetches three mails from a
 * fixture IMAP server, persists them as a sync would and reads the rows of the tree model built on
 * the view model. The bulk tests use stored rows without a server: a selection set on the state
 * object reaches the actions through the view services, and the actions change the state at once
 * and the database a little later. That is why state is often compared directly and the database
 * polled.
 */
#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneUI/MessageDetail/MultiSelectionActions.h"
#include "OrvaneUI/MessageDetail/ThreadTreeModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The real form over the program's store (and that account manager).
std::shared_ptr<RepositoryMessageDetailServices> threadPaneServices(AccountManager *manager = nullptr)
{
    return std::make_shared<RepositoryMessageDetailServices>(&test::processRepository(), manager);
}

// The ids tie the mails together: replyTo is the id of the mail being answered, and an empty one
// leaves out In-Reply-To, which makes the mail the start of the conversation. The id also appears
// in the Message-ID, by which the tree test recognises its rows.
QByteArray conversationMail(const QByteArray &id, const QByteArray &replyTo, const QByteArray &time)
{
    QByteArray headers = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Plans\r\n"
                         "Message-ID: <"
        + id + "@example.org>\r\nDate: Tue, 14 Nov 2023 " + time + " +0000\r\n";
    if (!replyTo.isEmpty())
        headers += "In-Reply-To: <" + replyTo + "@example.org>\r\n";
    return headers + "Content-Type: text/html\r\n\r\n<p>Body of " + id + "</p>\r\n";
}

// A state's services with the store the actions read and move rows in.
ViewServices withRepository(ViewServices services)
{
    // Works on its own copy of the services, so the caller's stay as they were. Just the
    // repository is set; the rest still comes from the state.
    services.repository = &test::processRepository();
    return services;
}

} // namespace

// A conversation stored from the fixture Dovecot, shown as a reply tree.
class ThreadTreeDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // A mailbox of its own keeps the fetch in seed() down to these mails. Their times rise by
        // an hour from root to again, so the deepest reply is also the newest.
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Plans"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Plans"_s, conversationMail("root", {}, "09:00:00")));
        QVERIFY(m_server.deliver(u"alice"_s, u"Plans"_s, conversationMail("reply", "root", "10:00:00")));
        QVERIFY(m_server.deliver(u"alice"_s, u"Plans"_s, conversationMail("again", "reply", "11:00:00")));
    }

    void seed() override
    {
        db->addAccount(u"acct"_s);
        auto provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(provider->connect());
        // The limit of 10 is above the three delivered mails, so the count check below would also
        // notice a stray one.
        const QList<MessageEnvelope> envelopes = awaitTask(provider->fetchMessages(u"Plans"_s, std::nullopt, 10));
        awaitTask(provider->disconnect());
        QCOMPARE(envelopes.size(), 3);
        SyncDelta delta(std::nullopt);
        delta.newMessages = envelopes;
        // Persisting through the sync store, not with plain inserts, gives the rows the header
        // fields the reply tree is built from.
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(store.persist(delta, u"acct"_s));
        // The conversation's id, as a provider with conversations gives it.
        db->execute(u"UPDATE messages SET threadID = 'plans', bodyHTML = '<p>' || subject || '</p>'"_s);
    }

private Q_SLOTS:
    void replyTreeListsThreeRowsWithTheNewestOpen()
    {
        UserDefaults defaults(u"test.threadTree"_s);
        defaults.set(u"general.markAsReadDelay"_s, 600);
        MessageDetailViewModel vm(threadPaneServices(), defaults);
        // The row ids are not known in advance, so the first mail is looked up by its Message-ID.
        // Of root, reply and again just the first matches the pattern.
        const QString shown = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 LIKE '%root%'"_s)
                                  ->text(u"id"_s);
        // Watching starts before the selection is made, so a signal sent during the call is not
        // lost.
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.setSelectedMessageIDs({shown});
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(vm.thread()->showsThreadTree());

        ThreadTreeModel tree;
        tree.setSource(&vm);
        // The tree is filled once it has both its source and this call, and the rows are there
        // when it returns.
        tree.treeAppeared();
        QCOMPARE(tree.rowCount(), 3);
        QCOMPARE(tree.countText(), u"3 messages"_s);
        QStringList order;
        QList<int> indents;
        QStringList expanded;
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = tree.index(row);
            const QString id = index.data(ThreadTreeModel::MessageIDRole).toString();
            // Rows are named by Message-ID for the comparison, since the stored ids say nothing
            // about a mail's place in the conversation.
            order.append(db->row(u"SELECT messageIDRfc5322 FROM messages WHERE id = ?"_s, {id})
                             ->text(u"messageIDRfc5322"_s));
            indents.append(index.data(ThreadTreeModel::IndentRole).toInt());
            if (index.data(ThreadTreeModel::IsExpandedRole).toBool())
                expanded.append(order.constLast());
        }
        QVERIFY2(order.at(0).contains(u"root"_s) && order.at(1).contains(u"reply"_s)
                     && order.at(2).contains(u"again"_s),
                 qPrintable(order.join(u", "_s)));
        // The indent is 16 plus 24 for each level of reply: root at level 0 gives 16, reply 40,
        // again 64.
        QCOMPARE(indents, (QList<int>{16, 40, 64}));
        QCOMPARE(expanded.size(), 1);
        // The selected message is root, yet the open row is again. Which row opens follows the
        // date, not the selection.
        QVERIFY(expanded.constFirst().contains(u"again"_s));

        // The tree's own toggle turns it off.
        defaults.set(u"orvane.feature.thread_tree_view"_s, false);
        // Holds for the thread already shown, without selecting it again.
        QVERIFY(!vm.thread()->showsThreadTree());
    }
};

// The summary's bulk actions on a real state object over the real store.
class MultiSelectionActionsTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_state;

protected:
    void seed() override
    {
        db->addAccount(u"acct"_s);
        // Folder path, inbox flag and label all say inbox, as they would for a synced row. Later
        // checks on folderPath and isInbox together depend on this starting state.
        for (const QString &id : {u"m1"_s, u"m2"_s, u"m3"_s}) {
            Message m = makeMessage(id, u"acct"_s);
            m.folderPath = u"INBOX"_s;
            m.isInbox = true;
            m.labels = {u"INBOX"_s};
            db->insert(m);
        }
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
    }

private Q_SLOTS:
    void cleanup()
    {
        // A move or delete goes on as a detached task after its call returns and may still report
        // to the state, so the state is released when none is left.
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
        m_state.reset();
    }

    void deleteTrashesTheWholeSelectionWithoutAsking()
    {
        MultiSelectionActions actions;
        actions.useServices(withRepository(stateViewServices(*m_state)));
        QSignalSpy counted(&actions, &MultiSelectionActions::countChanged);
        m_state->setSelectedMessageIDs({u"m1"_s, u"m2"_s, u"m3"_s});
        // The count follows the state's selection within the call, and the signal tells a bound
        // view to read it again.
        QCOMPARE(actions.count(), 3);
        QVERIFY(!counted.isEmpty());

        actions.deleteSelected();
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isTrashed = 1"_s), 3);
        // The trashed rows also leave the selection, so a second delete would find nothing to act
        // on.
        QCOMPARE(actions.count(), 0);
    }

    void moveMenuNamesTheStandardFolders()
    {
        MultiSelectionActions actions;
        QStringList titles;
        QStringList folders;
        // No services are set here, so what is listed does not depend on an account: these entries
        // are the fixed part of the menu.
        for (const QVariant &entry : actions.moveEntries()) {
            titles.append(entry.toMap().value(u"title"_s).toString());
            folders.append(entry.toMap().value(u"folder"_s).toString());
        }
        QCOMPARE(titles, (QStringList{u"Inbox"_s, u"Sent"_s, u"Outbox"_s, u"Drafts"_s, u"Trash"_s, u"Archive"_s,
                                      u"Spam"_s}));
        // The title is meant for reading, the folder value is what a move receives. The two differ
        // already in the first entry, Inbox and INBOX.
        QCOMPARE(folders.constFirst(), u"INBOX"_s);
    }

    // In a view of one account the menu goes on with that account's own
    // folders; choosing one moves the selected rows of that account there
    // (a folder the account does not list moves nothing).
    void moveMenuOffersTheAccountsOwnFolders()
    {
        // A message of a second account, selected later together with m1 to show that a move to
        // one account's folder leaves it alone.
        Message other = makeMessage(u"o1"_s, u"other"_s);
        other.folderPath = u"INBOX"_s;
        db->addAccount(u"other"_s);
        db->insert(other);
        MailFolder projects{.id = u"p"_s, .name = u"Projects"_s, .fullPath = u"Projects"_s};
        MailFolder inbox{.id = u"i"_s, .name = u"INBOX"_s, .fullPath = u"INBOX"_s, .role = MailFolder::FolderRole::inbox};
        m_state->setAccounts(awaitTask(test::processRepository().accounts().fetchAccounts()));
        m_state->setServerFoldersPerAccount({{u"acct"_s, {inbox, projects}}});
        // The path begins with the account id, which makes this a view of one account. In such a
        // view the account's own folders are added to the menu.
        m_state->setSelectedFolderPath(u"acct/INBOX"_s);
        MultiSelectionActions actions;
        actions.useServices(withRepository(stateViewServices(*m_state)));
        QStringList folders;
        for (const QVariant &entry : actions.moveEntries())
            folders.append(entry.toMap().value(u"folder"_s).toString());
        // The first seven entries are the standard folders. INBOX is in the account's list too but
        // has the inbox role, so it is not offered twice and Projects alone remains.
        QCOMPARE(folders.mid(7), (QStringList{u"Projects"_s}));

        m_state->setSelectedMessageIDs({u"m1"_s, u"o1"_s});
        // No folder of the account has this name, so nothing moves and the selection stays. The
        // next call relies on that, as it works on the same selection.
        actions.moveSelected(u"Nowhere"_s);
        actions.moveSelected(u"Projects"_s);
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Projects' AND isInbox = 0"_s), 1);
        QCOMPARE(db->stored(u"m1"_s).folderPath, std::optional(u"Projects"_s));
        QCOMPARE(db->stored(u"o1"_s).folderPath, std::optional(u"INBOX"_s));
        // Passing over o1 is not an error, so nothing is reported.
        QVERIFY(!m_state->transientError());

        // The move is offered for undo, of the message that moved only; the
        // undo puts it back in the inbox it came from.
        QTRY_VERIFY(m_state->actions().canUndo());
        // If o1 were in the undo record as well, undoing would touch a message that never moved.
        QCOMPARE(m_state->lastUndoableAction()->ids, QSet<QString>{u"m1"_s});
        awaitTask(m_state->undoLastAction());
        QCOMPARE(db->stored(u"m1"_s).folderPath, std::optional(u"INBOX"_s));
        // The path alone is not enough: the move cleared the inbox flag, so the undo has to set it
        // again.
        QVERIFY(db->stored(u"m1"_s).isInbox);
    }

    void movesToSentChangeOnlyTheLocalRows()
    {
        MultiSelectionActions actions;
        actions.useServices(withRepository(stateViewServices(*m_state)));
        m_state->setSelectedMessageIDs({u"m1"_s, u"m2"_s});
        awaitTask(actions.moveSelectedAsync(StandardFolder::sent));
        // The list drops the rows before the repository has answered.
        QVERIFY(m_state->selectedMessageIDs().isEmpty());
        // Pending removal hides the rows from the list while the store still has them in the
        // inbox. The database check below therefore polls.
        QCOMPARE(m_state->pendingRemovalIDs(), (QSet<QString>{u"m1"_s, u"m2"_s}));
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Sent' AND isInbox = 0"_s), 2);
        // Unlike the move to an account's own folder, this one leaves nothing to undo.
        QVERIFY(!m_state->actions().canUndo());
        QVERIFY(!m_state->transientError());

        // Moving to the inbox goes through the state's inbox move.
        m_state->setSelectedMessageIDs({u"m1"_s, u"m2"_s});
        awaitTask(actions.moveSelectedAsync(StandardFolder::inbox));
        // Three, because m3 was never moved and still counts beside the two that came back.
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX' AND isInbox = 1"_s), 3);
    }

    void failedRepositoryMoveIsReportedAndNotUndone()
    {
        MultiSelectionActions actions;
        actions.useServices(withRepository(stateViewServices(*m_state)));
        // Takes the place of the repository's own move. The exception is thrown on a pool thread
        // and comes out of the co_await, so it reaches the actions as a failed write would, after
        // the rows have left the list.
        actions.setBulkMover([](QStringList, QString, MessageWriting::AlsoWrite) -> orvane::Task<> {
            co_await orvane::runOnPool([] { throw DatabaseError::databaseClosing(); });
        });
        m_state->setSelectedMessageIDs({u"m1"_s, u"m3"_s});
        awaitTask(actions.moveSelectedAsync(StandardFolder::drafts));
        QTRY_COMPARE(m_state->transientError().value_or(QString()), u"Could not move messages."_s);
        QVERIFY(m_state->selectedMessageIDs().isEmpty());
        // The failure does not bring the rows back: they stay marked as pending although the store
        // was not changed.
        QCOMPARE(m_state->pendingRemovalIDs(), (QSet<QString>{u"m1"_s, u"m3"_s}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Drafts'"_s), 0);

        // Nothing selected: nothing to move.
        m_state->setTransientError(std::nullopt);
        awaitTask(actions.moveSelectedAsync(StandardFolder::drafts));
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(!m_state->transientError());
    }
};

ORVANE_TEST_CLASS(ThreadTreeDovecotTests)
ORVANE_TEST_CLASS(MultiSelectionActionsTests)
#include "ThreadAndSelectionTests.moc"
