#include "AppStateEngines.h"
#include "../Settings/AdvancedTabWaits.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ProcessViewServices.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Backup/BackupArchive.h"
#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {


const QByteArray kKey = QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");


} // namespace

// The tab's backups, compaction and sync-state reset over the real backup
// service and a real encrypted store in the data folder of a private home,
// the state object suspended and resumed around each restore.
class AdvancedSettingsBackupTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    std::unique_ptr<test::DesktopState> m_state;
    QString m_data;

    void addAccount(const QString &id)
    {
        // Switched off, so resuming starts no connection.
        awaitTask(DatabaseManager::shared().write([id](DatabaseConnection &db) {
            db.execute(u"INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, smtpPort, "
                       "syncState, isEnabled, sortOrder, owner, tier, color, createdAt, updatedAt) VALUES (?, ?, ?, "
                       "'imap', '127.0.0.1', 1, '127.0.0.1', 1, 'idle', 0, 0, 'personal', 'primary', '#000', 0, 0)"_s,
                       {id, id + u"@example.org"_s, id});
        }));
    }

    QStringList accountIDs() const
    {
        QStringList ids;
        for (const Account &account : m_state->accounts())
            ids.append(account.id);
        ids.sort();
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<TestEnvironment>();
        m_data = *AppPaths::applicationSupportDirectory() + u"/Orv"_s;
        AppPaths::ensurePrivateDirectory(m_data);
        DatabaseManager &manager = DatabaseManager::shared();
        manager.close();
        manager.configureForTesting(m_data + u"/orvane.sqlite"_s, kKey);
        awaitTask(manager.initialize());
        addAccount(u"kept"_s);
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        awaitTask(m_state->loadAccounts());
    }
    void cleanup()
    {
        awaitTask(m_state->accountManager().shutdown());
        m_state.reset();
        DatabaseManager::shared().close();
        m_environment.reset();
    }

    void exportThenRestoreWithAWrongAndTheRightPassphrase()
    {
        AdvancedSettingsModel tab;
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        QList<double> progress;
        connect(&tab, &AdvancedSettingsModel::backupChanged, &tab, [&] {
            if (tab.backupIsWorking())
                progress.append(tab.backupProgressValue());
        });

        const QString file = m_environment->root() + u"/orv-backup.orvane-backup"_s;
        tab.openBackupExportSheet();
        tab.setBackupPassphrase(u"p"_s);
        tab.setBackupPassphraseConfirmation(u"p"_s);
        tab.exportEncryptedBackup(QUrl::fromLocalFile(file));
        QVERIFY(!tab.showBackupExportSheet());
        QVERIFY(tab.backupIsWorking());
        QVERIFY(finished.next());
        QCOMPARE(m_state->transientError(), std::nullopt);
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup exported to orv-backup.orvane-backup."_s);
        QCOMPARE(tab.backupProgressMessage(), u"Encrypted backup exported."_s);
        QVERIFY(!tab.backupIsWorking());
        QCOMPARE(fileMode(file), 0600);
        // The service's own steps reached the bar between 0 and the end.
        QVERIFY(std::any_of(progress.cbegin(), progress.cend(), [](double v) { return v > 0 && v < 1; }));

        addAccount(u"later"_s);
        awaitTask(m_state->loadAccounts());
        QCOMPARE(accountIDs(), (QStringList{u"kept"_s, u"later"_s}));

        // A wrong passphrase: the service's sentence, and the program runs
        // again on the data it had.
        tab.openBackupImportSheet();
        tab.setBackupPassphrase(u"wrong"_s);
        tab.importEncryptedBackup(QUrl::fromLocalFile(file));
        QVERIFY(finished.next());
        QCOMPARE(m_state->transientError(),
                 EncryptedBackupError::make(EncryptedBackupError::Kind::decryptionFailed).description());
        QCOMPARE(tab.backupProgressMessage(), u"Backup restore failed."_s);
        QVERIFY(DatabaseManager::shared().isOpen());
        QCOMPARE(accountIDs(), (QStringList{u"kept"_s, u"later"_s}));
        // The line still tells of the last real outcome.
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup exported to orv-backup.orvane-backup."_s);

        tab.openBackupImportSheet();
        tab.setBackupPassphrase(u"p"_s);
        tab.importEncryptedBackup(QUrl::fromLocalFile(file));
        QVERIFY(finished.next());
        QCOMPARE(tab.backupProgressMessage(), u"Encrypted backup restored."_s);
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup restored."_s);
        QVERIFY(DatabaseManager::shared().isOpen());
        QCOMPARE(accountIDs(), QStringList{u"kept"_s});
    }

    // The restore's dialog lists only files of the archive's extension: a
    // name chosen without it is saved with it.
    void exportedFileTakesTheArchiveExtension_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("saved");
        QTest::newRow("without") << u"mybackup"_s << u"mybackup.orvane-backup"_s;
        QTest::newRow("with") << u"mine.orvane-backup"_s << u"mine.orvane-backup"_s;
    }
    void exportedFileTakesTheArchiveExtension()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, saved);
        AdvancedSettingsModel tab;
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        // A folder with a dot in its name, as many a home folder has.
        const QString folder = m_environment->root() + u"/j.smith"_s;
        AppPaths::ensurePrivateDirectory(folder);
        tab.openBackupExportSheet();
        tab.setBackupPassphrase(u"p"_s);
        tab.setBackupPassphraseConfirmation(u"p"_s);
        tab.exportEncryptedBackup(QUrl::fromLocalFile(folder + u'/' + chosen));
        QVERIFY(finished.next());
        QCOMPARE(m_state->transientError(), std::nullopt);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{saved});
        QCOMPARE(m_state->backupStatusMessage(), u"Encrypted backup exported to "_s + saved + u"."_s);
    }

    void compactionAndSyncStateReset()
    {
        AdvancedSettingsModel tab;
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        tab.refreshInfo();
        QVERIFY(finished.next());
        QCOMPARE(tab.encryptionStatus(), u"Encrypted (SQLCipher)"_s);
        QVERIFY(tab.databaseSizeMB().endsWith(u" MB"_s));

        // A compaction measures the file again.
        tab.startCompactDatabase();
        QVERIFY(finished.next());
        QCOMPARE(m_state->transientError(), std::nullopt);

        addAccount(u"second"_s);
        awaitTask(m_state->loadAccounts());
        QCOMPARE(tab.resetSyncStateMessage(), u"Re-sync all 2 accounts from scratch? This downloads everything fresh."_s);
        // The reset can end before confirm returns when its reads answer at
        // once: the texts shown are read as each change is announced.
        QStringList shown;
        connect(&tab, &AdvancedSettingsModel::infoChanged, &tab,
                [&shown, &tab] { shown.append(tab.resetSyncStateStatusText()); });
        tab.confirmResetSyncState();
        QVERIFY(finished.next());
        QCOMPARE(shown.value(0), u"Re-sync started."_s);
        QCOMPARE(shown.last(), u"Re-sync completed."_s);
        QCOMPARE(tab.resetSyncStateStatusText(), u"Re-sync completed."_s);
    }
};

ORVANE_TEST_CLASS(AdvancedSettingsBackupTests)

#include "AdvancedSettingsBackupTests.moc"
