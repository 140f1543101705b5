/*
 * Draws the Privacy and Screener tabs of the settings window over prepared data and checks the
 * grabbed frames for the items they should show. The database and a GnuPG home with one generated
 * key are made once for the class, since creating a key is slow; init() clears only the settings
 * and the database, so the key serves every case. Each case prepares its settings, gpg path or
 * rows first, then builds the capture, picks a tab through the window's model and waits for the
 * background loads before grabbing.
 */
#include "ProcessEngines.h"
#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneUI/Settings/EncryptionKeysModel.h"
#include "OrvaneUI/Settings/PrivacySettingsModel.h"
#include "OrvaneUI/Settings/ScreenerTabModel.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"

#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray privacyWindowView = R"(
    import QtQuick
    import Orvane.Settings
    SettingsView { }
)";

void showAll(ViewCapture &capture, const QImage &frame, const QStringList &names)
{
    // Each name is looked up again and judged against the frame passed in, so the frame must be
    // grabbed after the last scroll.
    for (const QString &name : names) {
        QString why;
        QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
    }
}

} // namespace

// The Privacy tab's advanced view with a key in a keyring of the suite's
// own, and the Screener tab with senders the pipeline held.
class PrivacyScreenerScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    // The home of the generated key. It must outlast the gpg agent working in it, see
    // cleanupTestCase().
    std::unique_ptr<QTemporaryDir> gnupg;

private Q_SLOTS:
    void initTestCase()
    {
        // Made first, because the environment that carries GNUPGHOME belongs to it.
        db = std::make_unique<SchedulingDatabase>();
        // A short path: gpg-agent's socket lives inside it.
        gnupg = std::make_unique<QTemporaryDir>(u"/tmp/orvshotXXXXXX"_s);
        QVERIFY(gnupg->isValid());
        // Must be set before gpg runs: the child process inherits the variable and would otherwise
        // put the key into the user's own keyring.
        db->environment().setEnv("GNUPGHOME", QFile::encodeName(gnupg->path()));
        // Batch mode asks no questions, and a key that never expires keeps the test independent of
        // the date. execute() waits for the end and returns a negative number if gpg cannot be
        // started, so comparing with 0 covers a missing program too.
        QCOMPARE(QProcess::execute(u"gpg"_s, {u"--batch"_s, u"--quiet"_s, u"--passphrase"_s, QString(),
                                              u"--quick-gen-key"_s, u"Alice <alice@example.com>"_s,
                                              u"future-default"_s, u"default"_s, u"never"_s}),
                 0);
    }
    void cleanupTestCase()
    {
        // The agents are stopped while GNUPGHOME still points at the directory, so that the right
        // ones are reached. Then the directory can go, and last the database with its environment.
        QProcess::execute(u"gpgconf"_s, {u"--kill"_s, u"all"_s});
        gnupg.reset();
        db.reset();
    }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        db->wipe();
    }

    void privacyAdvancedWithAKey()
    {
        UserDefaults::standard().set(u"maskedEmailEnabled"_s, true);
        UserDefaults::standard().set(u"privacy.maskedAddresses"_s, QStringList{u"alice+shop@example.com"_s});
        ViewCapture capture(privacyWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"privacy"_s);
        QTRY_VERIFY(capture.item(u"privacySettingsTab"_s));
        const QImage basic = capture.grab(u"settings-privacy"_s);
        showAll(capture, basic, {u"privacy.blockTrackingPixels"_s, u"privacy.protectionStatus"_s,
                                 u"privacy.toggleAdvanced"_s});
        // The encryption section already exists in the basic view but is hidden, so the lookup
        // succeeds and only its visibility is tested.
        QVERIFY(!capture.item(u"privacy.encryption"_s)->isVisible());

        QQuickItem *tab = capture.item(u"privacySettingsTab"_s);
        auto *keys = tab->property("keys").value<EncryptionKeysModel *>();
        QVERIFY(keys);
        // The keys are listed in the background. The one expected is the key from initTestCase().
        QTRY_COMPARE(keys->pgpKeys().size(), 1);
        tab->property("model").value<PrivacySettingsModel *>()->setShowAdvanced(true);
        QTRY_VERIFY(capture.item(u"privacy.pgpKeys"_s));
        // Emits the item's signal directly, which needs no mouse position and works although the
        // row is still outside the visible part.
        QMetaObject::invokeMethod(capture.item(u"privacy.pgpKeys"_s), "clicked");
        auto *flickable = tab->property("contentItem").value<QQuickItem *>();
        QQuickItem *section = capture.item(u"privacy.encryption"_s);
        QVERIFY(flickable && section);
        // The layout grows only after the advanced view and the key list have opened. A position
        // taken earlier would be out of date, so this waits until the content exceeds the view by
        // more than 200 pixels.
        QTRY_VERIFY(flickable->property("contentHeight").toDouble() > flickable->height() + 200);
        // Leaves 40 pixels above the section; at a position of 900 the content scrolls to 860.
        flickable->setProperty("contentY", section->mapToItem(flickable->property("contentItem").value<QQuickItem *>(),
                                                              QPointF(0, 0)).y() - 40);
        const QImage advanced = capture.grab(u"settings-privacy-advanced-key"_s);
        showAll(capture, advanced, {u"privacy.gpgStatus"_s, u"privacy.pgpKeys"_s, u"privacy.importPGPKey"_s,
                                    u"privacy.expiringEmailTTL"_s});
    }

    void encryptionWithoutGpg()
    {
        // Points at a file that does not exist, inside the suite's own directory. The encryption
        // manager is shared by the whole process, so the path has to be cleared again below.
        test::processEncryption().setGPGPath(gnupg->path() + u"/nowhere/gpg"_s);
        ViewCapture capture(privacyWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"privacy"_s);
        QTRY_VERIFY(capture.item(u"privacySettingsTab"_s));
        QQuickItem *tab = capture.item(u"privacySettingsTab"_s);
        tab->property("model").value<PrivacySettingsModel *>()->setShowAdvanced(true);
        auto *flickable = tab->property("contentItem").value<QQuickItem *>();
        QQuickItem *section = capture.item(u"privacy.encryption"_s);
        QVERIFY(flickable && section);
        // Nothing is expanded here, so it is enough that the content has become taller than the
        // view and can be scrolled.
        QTRY_VERIFY(flickable->property("contentHeight").toDouble() > flickable->height());
        flickable->setProperty("contentY", section->mapToItem(flickable->property("contentItem").value<QQuickItem *>(),
                                                              QPointF(0, 0)).y() - 40);
        const QImage frame = capture.grab(u"settings-privacy-without-gpg"_s);
        // Cleared as soon as the frame is taken and before the checks, because a failing QVERIFY
        // leaves the case at once and would carry the false path into the next one.
        test::processEncryption().setGPGPath({});
        showAll(capture, frame, {u"privacy.gpgStatus"_s});
        // Neither the actions nor the empty-keyring hint without a gpg to run.
        QVERIFY(!capture.item(u"privacy.keyActions"_s)->isVisible());
        QVERIFY(!capture.item(u"privacy.noKeys"_s)->isVisible());
    }

    void screenerWithPendingSenders()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        auto engine = std::make_shared<AutomationEngine>();
        auto store = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
        // Entries of two kinds, a blocked domain and an allowed address, so the tab's sender lists
        // have something to draw. Both are awaited, so they are stored before the window opens.
        awaitTask(store->block(u"spam.example"_s, BlockedSenderManager::EntryType::domain, std::nullopt));
        awaitTask(store->block(u"boss@work.example"_s, BlockedSenderManager::EntryType::whitelistAddress, std::nullopt));
        // Address, name and subject. The second sender has no name, which covers a row that can
        // show only the address.
        const QList<std::tuple<QString, QString, QString>> senders{
            {u"ann@shop.example"_s, u"Ann Shopper"_s, u"Your order has shipped"_s},
            {u"news@paper.example"_s, QString(), u"Morning briefing"_s},
            {u"carl@club.example"_s, u"Carl"_s, u"Chess on Friday?"_s}};
        int number = 0;
        for (const auto &[address, name, subject] : senders) {
            ++number;
            // A held sender takes two rows: the message with its pending status, and a queue entry
            // that names it as the first message. The IDs run in step, m1 with q1 up to m3 with
            // q3.
            Message message = schedulingMessage(u"m%1"_s.arg(number), subject);
            message.fromAddress = address;
            message.screenerStatus = ScreenerStatus::pending;
            db->insert(message);
            // A missing name is stored as NULL, not as empty text. The times lie one second apart,
            // so no two entries tie when sorted by arrival.
            db->execute(u"INSERT INTO screener_queue (id, senderEmail, senderName, accountID, firstMessageID, "
                        "receivedAt, decision) VALUES (?, ?, ?, 'acc', ?, ?, 'pending')"_s,
                        {u"q%1"_s.arg(number), address, name.isEmpty() ? DatabaseValue() : DatabaseValue(name),
                         message.id, QDateTime::currentDateTimeUtc().addSecs(number)});
        }
        // A second message from a sender already in the queue, without a queue entry of its own.
        // Four messages are then pending, but still only three senders.
        Message second = schedulingMessage(u"m9"_s, u"Where is my parcel?"_s);
        second.fromAddress = u"ann@shop.example"_s;
        second.screenerStatus = ScreenerStatus::pending;
        db->insert(second);

        // The engine and the store prepared above are handed in explicitly, so the tab shows the
        // entries blocked and allowed here.
        ViewCapture capture(privacyWindowView, QSize(900, 720), {},
                            test::withSettingsEngines({.automationEngine = engine, .blockedSenders = store}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"screener"_s);
        QTRY_VERIFY(capture.item(u"screenerSettingsTab"_s));
        auto *screener = capture.item(u"screenerSettingsTab"_s)->property("model").value<ScreenerTabModel *>();
        QVERIFY(screener);
        // Three rows for four messages, since the list has one per sender. The rows and the count
        // may arrive at different times, so each is waited for before the frame is grabbed.
        QTRY_COMPARE(screener->visibleCount(), 3);
        QTRY_COMPARE(screener->pendingCount(), 3);
        const QImage frame = capture.grab(u"settings-screener-pending"_s);
        showAll(capture, frame, {u"screener.filter"_s, u"screener.search"_s, u"screener.bulkActions"_s,
                                 u"screener.gatekeeperAlwaysOn"_s, u"screener.count.Pending"_s, u"screener.entries"_s,
                                 u"screener.blockedDomains"_s});
    }
};

ORVANE_TEST_CLASS(PrivacyScreenerScreenshotTests)

#include "PrivacyScreenerScreenshotTests.moc"
