#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "MainWindowLoading.h"
#include "ProcessEngines.h"
#include "PropagationWait.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// A selected message brings up the reading pane's web view.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

// The program's window over a state connected to Dovecot: "Archive" from the
// menu with one message selected moves it on the server and offers the undo
// toast; Ctrl+Z brings it back to the server's INBOX.
class ArchiveUndoDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    Account m_account;

    QList<QByteArray> uids(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"search"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s}, {}, &output);
        QList<QByteArray> lines = output.trimmed().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

protected:
    void setUpClass() override
    {
        QVERIFY(engineReady);
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void seed() override
    {
        m_account = db->addAccount(u"acct"_s);
        // The rows draw initials: no logo lookup leaves the machine.
        UserDefaults::standard().set(SenderIconCache::senderLogosDefaultsKey(), false);
    }

private Q_SLOTS:
    void archiveFromTheMenuThenUndoWithItsKey()
    {
        const QByteArray mail = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Keep me\r\n"
                                "Message-ID: <keep-me@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
                                "Archive me, then change your mind.\r\n";
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, mail));
        const QList<QByteArray> inbox = uids(u"INBOX"_s);
        QCOMPARE(inbox.size(), 1);
        const QString uid = QString::fromLatin1(inbox.first().trimmed().split(' ').last());

        Message m = makeMessage(u"msg-"_s + uid, u"acct"_s);
        m.providerUID = uid;
        m.folderPath = u"INBOX"_s;
        m.isInbox = true;
        m.labels = {u"INBOX"_s};
        m.fromAddress = u"anna@example.org"_s;
        m.subject = u"Keep me"_s;
        m.bodyHTML = u"<p>Archive me, then change your mind.</p>"_s;
        db->insert(m);

        auto state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                                AppState::PlatformHooks{},
                                                 test::withPropagation());
        auto provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(provider->connect());
        state->accountManager().replaceAccounts(QList<Account>{m_account});
        state->accountManager().adoptProvider(u"acct"_s, provider);
        state->setAccounts({m_account});
        state->setIsBootstrapComplete(true);
        test::processEULA().markAccepted(false);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(loadMainWindow(engine, *state));
            QVERIFY(window);
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));

            state->setSelectedMessageIDs({m.id});
            QObject *archive = window->findChild<QObject *>(u"action.archive"_s);
            QVERIFY(archive);
            QTRY_VERIFY(archive->property("enabled").toBool());
            QVERIFY(QMetaObject::invokeMethod(archive, "trigger"));

            auto *toast = window->findChild<QQuickItem *>(u"undoToast"_s);
            QVERIFY(toast);
            QTRY_COMPARE(toast->opacity(), 1.0);
            QCOMPARE(window->findChild<QQuickItem *>(u"undoToast.label"_s)->property("text").toString(),
                     u"Archive 1 message"_s);
            const QImage frame = window->grabWindow();
            const QString screenshots = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
            if (!screenshots.isEmpty() && QDir().mkpath(screenshots))
                frame.save(screenshots + u"/archive-undo-toast.png"_s);
            QVERIFY(waitForPropagation(*state));
            QTRY_VERIFY_WITH_TIMEOUT(uids(u"INBOX"_s).isEmpty(), 30000);
            QCOMPARE(uids(u"Archive"_s).size(), 1);

            QTest::keySequence(window, QKeySequence(u"Ctrl+Z"_s));
            QTRY_VERIFY(!state->lastUndoableAction());
            QTRY_VERIFY(!toast->isVisible());
            QVERIFY(waitForPropagation(*state));
            QTRY_COMPARE_WITH_TIMEOUT(uids(u"INBOX"_s).size(), 1, 30000);
            QVERIFY(uids(u"Archive"_s).isEmpty());
            QVERIFY(db->stored(m.id).isInbox);
            QCOMPARE(state->transientError(), std::nullopt);
        }
        state->cancelPropagationTasks();
        awaitTask(provider->disconnect());
        state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
    }
};

ORVANE_TEST_CLASS(ArchiveUndoDovecotTests)
#include "ArchiveUndoDovecotTests.moc"
