/*
 * Drives an AppDelegate through resigning active and through termination, then checks what is left
 * behind: posted notifications, stored defaults, files, log lines and the outbox's tasks. The
 * delegate acts on process-wide objects such as the notification centre, the defaults, the store
 * and the lifecycle, so the tests seed and read back those shared instances. Termination is
 * awaited, and its results are checked only after that. Every test gets a fresh environment from
 * init(), and cleanup() puts the lifecycle back before that environment goes.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/AppDelegate.h"
#include "Orvane/IntegrationBootstrap.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace orvane;

namespace {
// Handed to the delegate through a shared pointer that the test keeps too, so the count can still
// be read after termination.
struct CountingBackup final : SettingsBackup {
    void restoreIfNeeded() override {}
    void backupNow() override { ++backups; }
    int backups = 0;
};
} // namespace

// The delegate's answers to the program resigning active and ending.
class AppDelegateLifecycleTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        // The terminating state sits in a shared object and would otherwise carry over into the
        // next test.
        AppLifecycle::shared().resetForTesting();
        m_env.reset();
    }

    void resigningActiveTellsTheStateOnce()
    {
        AppDelegate delegate;
        QList<Notification> posted;
        const auto connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                                 [&posted](const Notification &n) { posted.append(n); });
        delegate.applicationDidResignActive();
        QObject::disconnect(connection);
        // Checked before constFirst(), which must not be called on an empty list. QCOMPARE leaves
        // the method when it fails.
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.constFirst().name, QString(orvAppActivityChanged));
        QCOMPARE(posted.constFirst().userInfo, (QVariantMap{{"isActive", false}}));
        test::settlePostedWork();
    }

    void terminationClearsTheServerKeysAndEndsAfterTheDrain()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // Both keys are stored beforehand, so finding them gone later proves that termination
        // removed them.
        defaults.set(QStringLiteral("mcpServerBoundPort"), 7892);
        defaults.set(QStringLiteral("mcpServerError"), QStringLiteral("stale"));
        const QString portFile = *IntegrationBootstrap::mcpPortFileURL();
        // QFile::open() creates the file but not its parent folders.
        QVERIFY(QDir().mkpath(QFileInfo(portFile).path()));
        QFile file(portFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Two opened attachments, and a folder of the root this run did not make.
        const QString opened = ORV_AWAIT(AttachmentSaver::writeTemporaryOpenableFile("one", QStringLiteral("a.pdf")));
        const QString openedAgain = ORV_AWAIT(AttachmentSaver::writeTemporaryOpenableFile("two", QStringLiteral("a.pdf")));
        // Lies under the same root as the opened copies, so clearing the whole root on termination
        // would fail the test.
        const QString foreign = AttachmentSaver::temporaryRoot() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(foreign));
        auto backup = std::make_shared<CountingBackup>();
        AppDelegate delegate(backup);
        test::LogRecorder log;

        ORV_AWAIT(delegate.applicationWillTerminate());
        for (const QString &copy : {opened, openedAgain})
            QVERIFY2(!QFileInfo::exists(QFileInfo(copy).path()), qPrintable(copy));
        QVERIFY(QFileInfo::exists(foreign));

        QCOMPARE(backup->backups, 1);
        QVERIFY(!QFileInfo::exists(portFile));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerBoundPort")));
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("mcpServerError")));
        QVERIFY(AppLifecycle::shared().isTerminating());
        // Copies the messages in the order they were logged, so that their positions can be
        // compared. indexOf() matches the whole text and gives -1 when it is absent.
        const QStringList lines = [&log] {
            QStringList texts;
            for (const test::LogRecorder::Entry &entry : log.entries())
                texts.append(entry.message);
            return texts;
        }();
        const qsizetype timeout = lines.indexOf(QStringLiteral("DB drain timed out after 5s on terminate; proceeding with exit"));
        const qsizetype terminating = lines.indexOf(QStringLiteral("Orvane terminating"));
        const qsizetype shutDown = lines.indexOf(QStringLiteral("AccountManager shut down"));
        // Needed before the comparison below: with shutDown at -1, a terminating line at 0 would
        // pass as the later one.
        QVERIFY(shutDown >= 0);
        QVERIFY(terminating > shutDown);
        QCOMPARE(timeout, -1);
    }

    // The outbox's loops read and write the store every few seconds: the
    // drain ends them before the store refuses work and closes, rather
    // than leaving them to fail against it.
    void terminationEndsTheOutboxBeforeTheStoreCloses()
    {
        auto &database = DatabaseManager::shared();
        database.close();
        // The path and key are set between close() and initialize(), so the store opened for this
        // test is the one under the environment's root.
        database.configureForTesting(m_env->root() + QStringLiteral("/quit.sqlite"),
                                     "x'5D41402ABC4B2A76B9719D911017C5925D41402ABC4B2A76B9719D911017C592'");
        ORV_AWAIT(database.initialize());
        // The program's own outbox, the one its views are handed.
        AppDelegate delegate(std::make_shared<CountingBackup>());
        // Leaves the test on a null outbox, before the dereference below.
        QVERIFY(delegate.viewServices().outbox);
        OutboxManager &outbox = *delegate.viewServices().outbox;
        outbox.setLockPath(m_env->root() + QStringLiteral("/outbox.lock"));
        // The factory gives a null provider for any account, so the loops run with no mail service
        // behind them.
        outbox.start([](const QString &) { return std::shared_ptr<MailProvider>(); });
        // The lock need not be held as soon as start() returns, so this polls while events are
        // processed.
        QTRY_VERIFY(outbox.holdsOutboxLock());
        // Without running tasks at this point, the zero after termination would prove nothing.
        QVERIFY(outbox.tasksRunning() > 0);
        test::LogRecorder log;

        ORV_AWAIT(delegate.applicationWillTerminate());

        QCOMPARE(outbox.tasksRunning(), 0);
        QVERIFY(AppLifecycle::shared().isTerminating());
        // A loop that reached the store during shutdown would show up as this message, even if it
        // had ended by now.
        QCOMPARE(log.count(QStringLiteral("Database is closing")), 0);
    }
};

ORVANE_TEST_CLASS(AppDelegateLifecycleTests)
#include "AppDelegateLifecycleTests.moc"
