#include "AppStateEngines.h"
#include "AdvancedTabWaits.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "SettingsEngines.h"
#include "ProcessViewServices.h"
#include "ProcessStores.h"

#include "OrvaneCore/Diagnostics/LocalCrashDiagnostics.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {


void place(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("could not write %s", qPrintable(path));
    file.write(bytes);
}


Account account(const QString &id)
{
    return Account{.id = id, .email = id + u"@example.org"_s, .provider = EmailProvider::imap};
}

} // namespace

// The Advanced tab over the standard settings of a private home.
class AdvancedSettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    std::unique_ptr<test::DesktopState> m_state;

    UserDefaults &defaults() { return UserDefaults::standard(); }
    QString dataFolder() const { return m_environment->dataHome() + u"/Orv"_s; }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<TestEnvironment>();
        test::processAttachmentCache().configureCacheDirectory(dataFolder() + u"/Attachments"_s);
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
    }
    void cleanup()
    {
        m_state.reset();
        m_environment.reset();
    }

    void startsWithItsFirstTextsAndStoresNothing()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QCOMPARE(tab.databasePath(), QString());
        QCOMPARE(tab.databaseSizeMB(), u"Calculating..."_s);
        QCOMPARE(tab.cacheUsageMB(), u"Calculating..."_s);
        QCOMPARE(tab.encryptionStatus(), u"Checking..."_s);
        QCOMPARE(tab.bigQueryLastExportDisplay(), u"Never"_s);
        QCOMPARE(tab.connectionTimeoutText(), u"30 seconds"_s);
        QCOMPARE(tab.logLevelLabels().at(tab.logLevelIndex()), u"Info"_s);
        QCOMPARE(tab.cacheSizeLimitMB(), 500);
        QCOMPARE(tab.attachmentCacheSizeMB(), 2000);
        QVERIFY(tab.databaseEncryptionEnabled());
        QVERIFY(!tab.hasDiagnostic());
        QVERIFY(defaults().storedKeys().isEmpty());

        // The first debug text is built before the size is measured.
        AdvancedTabFinished finished(&tab);
        tab.refreshInfo();
        QVERIFY(tab.debugInfo().contains(u"\nDatabase Size: Calculating...\n"_s));
        const QStringList lines = tab.debugInfo().split(u'\n');
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines.at(0), u"Orvane Debug Information"_s);
        QCOMPARE(lines.at(1), QString(42, u'='));
        QVERIFY(lines.at(4).startsWith(u"Linux: "_s));
        QCOMPARE(lines.at(11), u"Default API Port: 7890"_s);
        QVERIFY(lines.at(13).startsWith(u"Timestamp: "_s));
        QVERIFY(finished.next());
        QVERIFY(tab.databasePath().endsWith(u".sqlite"_s));
        QCOMPARE(tab.cacheUsageMB(), u"0 MB"_s);
        // No database is open here: encryption is still to come.
        QCOMPARE(tab.encryptionStatus(), u"Pending — restart to encrypt"_s);
    }

    void encryptionSwitchAsksBeforeStoringOn()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        defaults().set(AdvancedSettingsModel::Keys::databaseEncryption(), false);

        tab.setEncryptionEnabled(true);
        QVERIFY(tab.showEncryptionConfirmation());
        QVERIFY(!tab.databaseEncryptionEnabled());
        tab.cancelEncryption();
        QVERIFY(!tab.showEncryptionConfirmation());
        QCOMPARE(defaults().boolValue(AdvancedSettingsModel::Keys::databaseEncryption()), false);

        tab.setEncryptionEnabled(true);
        tab.confirmEncryption();
        QCOMPARE(defaults().boolValue(AdvancedSettingsModel::Keys::databaseEncryption()), true);
        QCOMPARE(tab.encryptionStatus(), u"Pending — restart to encrypt"_s);

        // Off needs no confirmation.
        tab.setEncryptionEnabled(false);
        QVERIFY(!tab.showEncryptionConfirmation());
        QCOMPARE(defaults().boolValue(AdvancedSettingsModel::Keys::databaseEncryption()), false);
        QCOMPARE(tab.encryptionStatus(), u"Disabled after restart"_s);
    }

    void steppersAndSliderHoldTheirRanges_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("move");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("body cache up from the default") << u"body"_s << QVariant() << 1.0 << QVariant(600);
        QTest::newRow("body cache stops at 2000") << u"body"_s << QVariant(2000) << 1.0 << QVariant(2000);
        QTest::newRow("body cache stops at 100") << u"body"_s << QVariant(100) << -1.0 << QVariant(100);
        QTest::newRow("attachments down from the default") << u"attachments"_s << QVariant() << -1.0 << QVariant(1500);
        QTest::newRow("attachments stop at 10000") << u"attachments"_s << QVariant(10000) << 1.0 << QVariant(10000);
        QTest::newRow("attachments stop at 500") << u"attachments"_s << QVariant(500) << -1.0 << QVariant(500);
        QTest::newRow("timeout in steps of 5") << u"timeout"_s << QVariant() << 42.4 << QVariant(40.0);
        QTest::newRow("timeout held at 120") << u"timeout"_s << QVariant() << 300.0 << QVariant(120.0);
        QTest::newRow("timeout held at 10") << u"timeout"_s << QVariant() << 1.0 << QVariant(10.0);
    }
    void steppersAndSliderHoldTheirRanges()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, stored);
        QFETCH(double, move);
        QFETCH(QVariant, expected);
        const QString key = control == u"body"_s          ? AdvancedSettingsModel::Keys::cacheSizeLimit()
                            : control == u"attachments"_s ? AdvancedSettingsModel::Keys::attachmentCacheSize()
                                                          : AdvancedSettingsModel::Keys::connectionTimeout();
        if (stored.isValid())
            defaults().set(key, stored);
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        if (control == u"body"_s)
            tab.stepCacheSizeLimit(int(move));
        else if (control == u"attachments"_s)
            tab.stepAttachmentCacheSize(int(move));
        else
            tab.moveConnectionTimeout(move);
        if (control == u"timeout"_s)
            QCOMPARE(defaults().doubleValue(key), expected.toDouble());
        else
            QCOMPARE(defaults().integerValue(key), expected.toLongLong());
    }

    // A settings file may hold numbers the controls never write: the rows
    // show what is stored, not an int's wrap-around of it.
    void showsImportedNumbersAsStored_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("timeout");
        QTest::newRow("just past 32 bits") << QByteArray("4294967396") << qint64(4294967396) << u"4294967396 seconds"_s;
        QTest::newRow("five thousand million") << QByteArray("5000000000") << qint64(5000000000) << u"5000000000 seconds"_s;
        QTest::newRow("beyond 64 bits") << QByteArray("1e20") << qint64(500) << u"100000000000000000000 seconds"_s;
        QTest::newRow("a negative fraction") << QByteArray("-0.5") << qint64(500) << u"0 seconds"_s;
    }
    void showsImportedNumbersAsStored()
    {
        QFETCH(QByteArray, number);
        QFETCH(qint64, limit);
        QFETCH(QString, timeout);
        const QString file = m_environment->root() + u"/in.json"_s;
        place(file, "{\"cacheSizeLimitMB\": " + number + ", \"attachmentCacheSizeMB\": " + number
                        + ", \"connectionTimeoutSeconds\": " + number + "}");
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        tab.importSettings(QUrl::fromLocalFile(file));
        QCOMPARE(m_state->transientError(), std::nullopt);
        QCOMPARE(qint64(tab.cacheSizeLimitMB()), limit);
        QCOMPARE(qint64(tab.attachmentCacheSizeMB()), limit == 500 ? qint64(2000) : limit);
        QCOMPARE(tab.connectionTimeoutText(), timeout);
        // A step brings the stored number back into the stepper's range.
        tab.stepCacheSizeLimit(-1);
        QVERIFY(tab.cacheSizeLimitMB() >= 100 && tab.cacheSizeLimitMB() <= 2000);
    }

    void logLevelReadsUnknownTextAsInfo()
    {
        defaults().set(AdvancedSettingsModel::Keys::logLevel(), u"verbose"_s);
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QCOMPARE(tab.logLevelLabels().at(tab.logLevelIndex()), u"Info"_s);
        tab.chooseLogLevel(0);
        QCOMPARE(defaults().stringValue(AdvancedSettingsModel::Keys::logLevel()), u"debug"_s);
        QCOMPARE(fromString<LogLevel>(u"Debug"), std::nullopt);
    }

    void resetAllSettingsLeavesTheDefaultsAndNoCopy()
    {
        defaults().set(AdvancedSettingsModel::Keys::connectionTimeout(), 90.0);
        defaults().set(AdvancedSettingsModel::Keys::logLevel(), u"error"_s);
        defaults().set(AdvancedSettingsModel::Keys::cacheSizeLimit(), 800);
        defaults().set(AdvancedSettingsModel::Keys::attachmentCacheSize(), 5000);
        defaults().set(AdvancedSettingsModel::Keys::databaseEncryption(), false);
        defaults().set(u"orvane.bigquery.enabled"_s, true);
        defaults().set(u"orvane.bigquery.endpointURL"_s, u"https://x"_s);
        defaults().set(AdvancedSettingsModel::Keys::downloadAllAsZip(), true);
        defaults().set(u"someOtherTab.key"_s, 1);
        UserDefaultsBackup::backupNow();
        const QString copy = *UserDefaultsBackup::defaultBackupPath();
        QVERIFY(QFile::exists(copy));

        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.resetAllSettings();
        QVERIFY(defaults().storedKeys().isEmpty());
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(tab.connectionTimeout(), 30.0);
        QCOMPARE(tab.logLevelLabels().at(tab.logLevelIndex()), u"Info"_s);
        QCOMPARE(tab.cacheSizeLimitMB(), 500);
        QCOMPARE(tab.attachmentCacheSizeMB(), 2000);
        QVERIFY(tab.databaseEncryptionEnabled());
        QVERIFY(!tab.bigQueryExportEnabled());
        QCOMPARE(tab.bigQueryEndpointURL(), QString());
        QVERIFY(!tab.downloadAllAsZip());
    }

    void syncStateResetCountsTheAccounts()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        QVERIFY(!tab.canResetSyncState());
        m_state->setAccounts({account(u"a"_s), account(u"b"_s)});
        QVERIFY(tab.canResetSyncState());
        QCOMPARE(tab.resetSyncStateMessage(), u"Re-sync all 2 accounts from scratch? This downloads everything fresh."_s);
    }

    void endpointWarningAndExportNow_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("warns");
        QTest::addColumn<bool>("canExport");
        QTest::newRow("https") << u"https://x.example/f"_s << false << true;
        QTest::newRow("http") << u"http://x"_s << true << true;
        QTest::newRow("capital scheme") << u"HTTPS://x"_s << true << true;
        QTest::newRow("no scheme") << u"x.example/f"_s << true << true;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("not an address") << u"http://[::1"_s << false << true;
    }
    void endpointWarningAndExportNow()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, warns);
        QFETCH(bool, canExport);
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.setBigQueryEndpointURL(endpoint);
        QCOMPARE(tab.showsEndpointWarning(), warns);
        QCOMPARE(tab.canExportNow(), canExport);
    }

    void exportNowShowsTheOutcome_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("green");
        QTest::newRow("no rows") << true << QString() << u"OK — exported 0 row(s)"_s << true;
        QTest::newRow("failure") << false << u"Endpoint answered 500"_s << u"Endpoint answered 500"_s << false;
        QTest::newRow("failure without text") << false << QString() << u"Export failed"_s << false;
        QTest::newRow("failure reading OK") << false << u"OK, but refused"_s << u"OK, but refused"_s << true;
    }
    void exportNowShowsTheOutcome()
    {
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(bool, green);
        AppState::PlatformHooks hooks;
        hooks.bigQueryExport = [success, message]() -> orvane::Task<BigQueryExportResult> {
            BigQueryExportResult result{.success = success, .exportedRows = 0};
            if (!message.isEmpty())
                result.errorMessage = message;
            co_return result;
        };
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(), std::move(hooks));
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        tab.runBigQueryExportNow();
        QVERIFY(finished.next());
        QVERIFY(!tab.bigQueryExportInProgress());
        QCOMPARE(tab.bigQueryExportResultText(), shown);
        QCOMPARE(tab.bigQueryExportResultIsOK(), green);
    }

    void settingsFileRoundTripsTheWholeDomain()
    {
        const QDateTime checked = QDateTime(QDate(2026, 3, 4), QTime(9, 5), Qt::UTC);
        defaults().set(u"orvane.hibp.lastCheckDate"_s, checked);
        defaults().set(u"orvane.bigquery.endpointURL"_s, u"https://user:secret@x.example/f"_s);
        defaults().set(u"NSWindow Frame main"_s, u"0 0 800 600"_s);
        defaults().set(u"list"_s, QVariantList{1, u"two"_s, QVariantMap{{u"three"_s, true}}});
        const QVariantMap before = defaults().persistentDomain();

        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        QCOMPARE(tab.proposedSettingsFileName(), u"orv-settings.json"_s);
        const QString file = m_environment->root() + u"/orv-settings.json"_s;
        tab.exportSettings(QUrl::fromLocalFile(file));
        QCOMPARE(m_state->transientError(), std::nullopt);
        QCOMPARE(fileMode(file), 0600);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(written.readAll()).object();
        QCOMPARE(object.keys(), before.keys());
        QCOMPARE(object.value(u"orvane.hibp.lastCheckDate"_s).toObject().value(u"$date"_s).toString(),
                 u"2026-03-04T09:05:00.000Z"_s);

        defaults().removePersistentDomain();
        defaults().set(u"later"_s, 1);
        tab.importSettings(QUrl::fromLocalFile(file));
        QCOMPARE(defaults().persistentDomain(), before);
        QCOMPARE(defaults().dateValue(u"orvane.hibp.lastCheckDate"_s), checked);
        // The settings copy follows the imported settings.
        QCOMPARE(UserDefaultsBackup::loadBackup(*UserDefaultsBackup::defaultBackupPath())->keys(), before.keys());
    }

    void exportWritesNothingWithoutADomainAndReportsAFailedWrite()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        const QString file = m_environment->root() + u"/empty.json"_s;
        tab.exportSettings(QUrl::fromLocalFile(file));
        QVERIFY(!QFile::exists(file));

        defaults().set(u"a"_s, 1);
        place(m_environment->root() + u"/plain"_s, "a file, not a folder");
        tab.exportSettings(QUrl::fromLocalFile(m_environment->root() + u"/plain/settings.json"_s));
        QVERIFY(m_state->transientError().has_value());
    }

    // The line under the Danger Zone tells of the tab's own failures only:
    // another screen's failure, left on the state, is not the tab's.
    void showsOnlyItsOwnFailures()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        m_state->setTransientError(u"Database has not been initialized. Call initialize() first."_s);
        QCOMPARE(tab.transientError(), QString());

        defaults().set(u"a"_s, 1);
        place(m_environment->root() + u"/plain"_s, "a file, not a folder");
        tab.exportSettings(QUrl::fromLocalFile(m_environment->root() + u"/plain/settings.json"_s));
        QVERIFY(m_state->transientError().has_value());
        QCOMPARE(tab.transientError(), *m_state->transientError());

        m_state->setTransientError(u"Archive failed: the disk is full"_s);
        QCOMPARE(tab.transientError(), QString());
        m_state->setTransientError(std::nullopt);
        QCOMPARE(tab.transientError(), QString());
    }

    void importRefusesWhatCannotBeStored_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("empties");
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty object") << QByteArray("{}") << true << false;
        QTest::newRow("array") << QByteArray("[]") << false << false;
        QTest::newRow("top-level null") << QByteArray(R"({"a": null})") << false << true;
        QTest::newRow("nested null") << QByteArray(R"({"a": {"b": [1, null]}})") << false << true;
        QTest::newRow("not JSON") << QByteArray("{\"a\": ") << false << true;
    }
    void importRefusesWhatCannotBeStored()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, empties);
        QFETCH(bool, fails);
        defaults().set(u"kept"_s, u"yes"_s);
        const QString file = m_environment->root() + u"/in.json"_s;
        place(file, content);
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        tab.importSettings(QUrl::fromLocalFile(file));
        QCOMPARE(defaults().storedKeys().isEmpty(), empties);
        if (!empties)
            QCOMPARE(defaults().stringValue(u"kept"_s), u"yes"_s);
        QCOMPARE(m_state->transientError().has_value(), fails);
        if (fails)
            QVERIFY(m_state->transientError()->startsWith(u"Import failed: "_s));
    }

    void diagnosticPreviewAndExport()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        tab.refreshInfo();
        QVERIFY(finished.next());
        QVERIFY(!tab.hasDiagnostic());

        // A long diagnostic: the preview is its beginning, the export whole.
        const QByteArray raw = "{\"payload\": \"" + QByteArray(9000, 'x') + "\"}";
        place(*LocalCrashDiagnostics::diagnosticsDirectory() + u"/hang.diag"_s, raw);
        tab.refreshInfo();
        QVERIFY(finished.next());
        QVERIFY(tab.hasDiagnostic());
        QCOMPARE(tab.diagnosticFileName(), u"hang.diag"_s);
        QCOMPARE(tab.diagnosticPreview().size(), 4000);
        const QString out = m_environment->root() + u"/out/hang.diag"_s;
        tab.exportLatestDiagnostic(QUrl::fromLocalFile(out));
        QFile exported(out);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), raw);
    }

    void clearCacheEmptiesTheAttachmentsOrMeasuresWhatIsLeft()
    {
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        AdvancedTabFinished finished(&tab);
        const QString attachments = dataFolder() + u"/Attachments"_s;
        place(attachments + u"/a1"_s, QByteArray(3 * 1048576, 'a'));
        place(*AdvancedSettingsModel::cacheFolder() + u"/bodies/b1"_s, "body");

        // A cache path that is no folder cannot be listed: nothing more is
        // cleared and the row shows what is there.
        const QString cache = *AdvancedSettingsModel::cacheFolder();
        QVERIFY(QDir(cache).removeRecursively());
        place(cache, "not a folder");
        tab.startClearCache();
        QVERIFY(finished.next());
        QCOMPARE(tab.cacheUsageMB(), u"3.0 MB"_s);
        QVERIFY(m_state->transientError().has_value());
        QVERIFY(QFile::exists(attachments + u"/a1"_s));

        QVERIFY(QFile::remove(cache));
        place(cache + u"/bodies/b1"_s, "body");
        tab.startClearCache();
        QVERIFY(finished.next());
        QCOMPARE(tab.cacheUsageMB(), u"0 MB"_s);
        QVERIFY(!QFile::exists(attachments + u"/a1"_s));
        QVERIFY(QDir(cache).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void backupPassphraseChecks_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << QString() << u"A passphrase is required."_s;
        QTest::newRow("trailing space") << u"secret"_s << u"secret "_s << u"Passphrases do not match."_s;
        QTest::newRow("one character") << u"s"_s << u"s"_s << QString();
    }
    void backupPassphraseChecks()
    {
        QFETCH(QString, passphrase);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        AdvancedSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines(stateViewServices(*m_state)));
        tab.openBackupExportSheet();
        tab.setBackupPassphrase(passphrase);
        tab.setBackupPassphraseConfirmation(confirmation);
        QCOMPARE(tab.checkBackupExportPassphrases(), error.isEmpty());
        QCOMPARE(m_state->transientError().value_or(QString()), error);
        QVERIFY(tab.showBackupExportSheet());

        // The import sheet asks for no confirmation.
        tab.openBackupImportSheet();
        QCOMPARE(tab.backupPassphrase(), QString());
        tab.setBackupPassphrase(passphrase);
        QCOMPARE(tab.checkBackupImportPassphrase(), !passphrase.isEmpty());
        tab.closeBackupSheets();
        QVERIFY(!tab.showBackupExportSheet() && !tab.showBackupImportSheet());
    }
};

ORVANE_TEST_CLASS(AdvancedSettingsTests)

#include "AdvancedSettingsTests.moc"
