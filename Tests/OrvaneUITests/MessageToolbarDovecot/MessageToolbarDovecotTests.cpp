#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "PropagationWait.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The real form over the program's store.
std::shared_ptr<RepositoryMessageDetailServices> toolbarPaneServices()
{
    return std::make_shared<RepositoryMessageDetailServices>(&test::processRepository(), nullptr);
}

} // namespace

// The toolbar's plain buttons, one row per case, from the reading pane's
// view model through the real state object, the encrypted database and the
// account's IMAP provider to a real Dovecot (special-use Archive, Junk and
// Trash): what the server holds afterwards, or the stored row for the
// actions that stay local, or the compose window for the replies.
class MessageToolbarDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    std::unique_ptr<UserDefaults> m_defaults;

    QStringList uids(const QString &mailbox) { return m_server.uids(u"alice"_s, mailbox); }

    QByteArray flags(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"all"_s}, {}, &output);
        return output;
    }

    // One message in INBOX on the server, stored as a sync would have left it.
    QString arrive(const QStringList &labels, bool inInbox)
    {
        const QByteArray mail = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Plans\r\n"
                                "Message-ID: <plans@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\n"
                                "The seedlings arrive next week.\r\n";
        if (!m_server.deliver(u"alice"_s, u"INBOX"_s, mail))
            return {};
        const QStringList all = uids(u"INBOX"_s);
        if (all.size() != 1)
            return {};
        Message message = makeMessage(u"plans"_s, u"acct"_s);
        message.folderPath = u"INBOX"_s;
        message.providerUID = all.constFirst();
        message.messageIDRfc5322 = u"<plans@example.org>"_s;
        message.fromAddress = u"anna@example.org"_s;
        message.subject = u"Plans"_s;
        message.bodyText = u"The seedlings arrive next week."_s;
        message.labels = labels;
        message.isInbox = inInbox;
        db->insert(message);
        return message.id;
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void seed() override
    {
        db->addAccount(u"acct"_s);
        for (const QString &mailbox : {u"INBOX"_s, u"Archive"_s, u"Junk"_s, u"Trash"_s})
            m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s});
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             test::withPropagation());
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_state->accountManager().adoptProvider(u"acct"_s, m_provider);
        // The pane must not mark the message read by itself meanwhile.
        m_defaults = std::make_unique<UserDefaults>(u"test.messageToolbarDovecot"_s);
        m_defaults->set(u"general.markAsReadDelay"_s, 600);
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_state)
            QVERIFY(waitForPropagation(*m_state));
        if (m_provider && m_provider->isConnected())
            awaitTask(m_provider->disconnect());
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
    }

    void plainButtonsReachTheirTargets_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("labels");
        // "server:<flag>", "mailbox:<name>", "stored:<state>" or "compose:<mode>".
        QTest::addColumn<QString>("expect");
        const QString inbox = u"acct/INBOX"_s;
        const QStringList plain{u"INBOX"_s};
        QTest::newRow("read/unread") << u"markReadUnread"_s << inbox << plain << u"server:\\Seen"_s;
        QTest::newRow("star") << u"star"_s << inbox << plain << u"server:\\Flagged"_s;
        QTest::newRow("archive") << u"archive"_s << inbox << plain << u"mailbox:Archive"_s;
        QTest::newRow("spam") << u"spam"_s << inbox << plain << u"mailbox:Junk"_s;
        QTest::newRow("delete") << u"delete"_s << inbox << plain << u"mailbox:Trash"_s;
        QTest::newRow("done") << u"done"_s << inbox << plain << u"stored:done"_s;
        QTest::newRow("set aside, labelled SET_ASIDE")
            << u"setAside"_s << inbox << QStringList{u"SET_ASIDE"_s} << u"stored:inbox"_s;
        QTest::newRow("set aside, in the set-aside folder")
            << u"setAside"_s << u"ALL_SET_ASIDE"_s << QStringList{u"Work"_s} << u"stored:inbox"_s;
        QTest::newRow("set aside, a label that only begins with it")
            << u"setAside"_s << inbox << QStringList{u"INBOX"_s, u"SET_ASIDE_X"_s} << u"stored:setAside"_s;
        QTest::newRow("set aside, elsewhere") << u"setAside"_s << inbox << plain << u"stored:setAside"_s;
        QTest::newRow("reply") << u"reply"_s << inbox << plain << u"compose:reply"_s;
        QTest::newRow("reply all") << u"replyAll"_s << inbox << plain << u"compose:replyAll"_s;
        QTest::newRow("forward") << u"forward"_s << inbox << plain << u"compose:forward"_s;
        // Labels has a button and, so far, no action.
        QTest::newRow("labels") << u"labels"_s << inbox << plain << u"stored:unchanged"_s;
    }
    void plainButtonsReachTheirTargets()
    {
        QFETCH(QString, item);
        QFETCH(QString, folder);
        QFETCH(QStringList, labels);
        QFETCH(QString, expect);
        const QString id = arrive(labels, labels.contains(u"INBOX"_s));
        QVERIFY(!id.isEmpty());
        MessageDetailViewModel vm(toolbarPaneServices(), *m_defaults);
        vm.useServices(stateViewServices(*m_state));
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        m_state->setSelectedFolderPath(folder);
        m_state->setSelectedMessageIDs({id});
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.constLast().value(0).toString() == id, 30000);
        QCOMPARE(vm.header()->labels(), labels);

        vm.toolbar()->performToolbarAction(item);
        const QString kind = expect.section(u':', 0, 0);
        const QString value = expect.section(u':', 1);
        if (kind == u"compose"_s) {
            // The state opens the window once it knows the message's account.
            QTRY_VERIFY(m_state->isComposeWindowOpen());
            const ComposeContext::Mode::Kind mode = value == u"reply"_s      ? ComposeContext::Mode::Kind::reply
                                                    : value == u"replyAll"_s ? ComposeContext::Mode::Kind::replyAll
                                                                             : ComposeContext::Mode::Kind::forward;
            QCOMPARE(m_state->composeContext()->mode.kind, mode);
            QCOMPARE(m_state->composeContext()->mode.messageID, id);
            QCOMPARE(m_state->composeContext()->accountID, std::optional<QString>(u"acct"_s));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 60000);
        if (kind == u"server"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(flags(u"INBOX"_s).contains(value.toLatin1()), 30000);
        } else if (kind == u"mailbox"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(uids(value).size(), 1, 30000);
            QCOMPARE(uids(u"INBOX"_s).size(), 0);
        } else if (value == u"done"_s) {
            QTRY_VERIFY(db->stored(id).isDone);
            QVERIFY(!db->stored(id).isInbox);
        } else if (value == u"setAside"_s) {
            QTRY_VERIFY(db->stored(id).labels.contains(u"SET_ASIDE"_s));
            QVERIFY(!db->stored(id).isInbox);
            QCOMPARE(uids(u"INBOX"_s).size(), 1);
        } else if (value == u"unchanged"_s) {
            QVERIFY(m_state->propagationTasks().isEmpty());
            QVERIFY(!m_state->isComposeWindowOpen());
            QCOMPARE(m_state->selectedMessageIDs(), QSet<QString>{id});
            const Message stored = db->stored(id);
            QVERIFY(stored.isInbox && !stored.isRead && !stored.isStarred);
            QCOMPARE(stored.labels, labels);
        } else {
            QTRY_VERIFY(db->stored(id).isInbox);
            QVERIFY(!db->stored(id).labels.contains(u"SET_ASIDE"_s));
        }
        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // A message the user opens and at once marks unread stays unread: the
    // pane's mark-as-read, still waiting out its delay, must not set the
    // flag again on the server when the delay ends. The toolbar's button and
    // the window's command (its key, menu entry and palette entry) alike.
    void markUnreadDuringTheDelayStays_data()
    {
        QTest::addColumn<bool>("fromToolbar");
        QTest::newRow("toolbar") << true;
        QTest::newRow("key, menu or palette") << false;
    }

    void markUnreadDuringTheDelayStays()
    {
        QFETCH(bool, fromToolbar);
        const QString id = arrive({u"INBOX"_s}, true);
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_server.doveadm({u"flags"_s, u"add"_s, u"-u"_s, u"alice"_s, u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s,
                                   u"all"_s}),
                 0);
        awaitTask(test::processRepository().state().markRead(id));
        QVERIFY(db->stored(id).isRead);
        MessageDetailViewModel vm(toolbarPaneServices(), *m_defaults);
        vm.useServices(stateViewServices(*m_state));
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        m_state->setSelectedFolderPath(u"acct/INBOX"_s);
        m_state->setSelectedMessageIDs({id});
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.constLast().value(0).toString() == id, 30000);
        QVERIFY(vm.isMarkAsReadPending());

        if (fromToolbar)
            vm.toolbar()->performToolbarAction(u"markReadUnread"_s);
        else
            awaitTask(m_state->toggleReadSelected());
        QTRY_VERIFY(!db->stored(id).isRead);
        QTRY_VERIFY_WITH_TIMEOUT(propagationFinished(*m_state), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!flags(u"INBOX"_s).contains("\\Seen"), 30000);
        QVERIFY(!vm.isMarkAsReadPending());
    }
};

ORVANE_TEST_CLASS(MessageToolbarDovecotTests)
#include "MessageToolbarDovecotTests.moc"
