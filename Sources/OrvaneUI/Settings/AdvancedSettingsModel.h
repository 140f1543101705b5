#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Diagnostics/LocalCrashDiagnostics.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

class UserDefaults;

// How much the program should log, under "logLevel". Stored only: no logging
// code reads it.
enum class LogLevel { debug, info, warning, error };
template<>
struct EnumText<LogLevel> {
    static constexpr std::pair<LogLevel, std::string_view> cases[] = {
        {LogLevel::debug, "debug"},
        {LogLevel::info, "info"},
        {LogLevel::warning, "warning"},
        {LogLevel::error, "error"},
    };
};
QList<LogLevel> allLogLevels();
QString displayName(LogLevel level);
QString systemImage(LogLevel level);

// The Advanced tab: the database, caches, logging, the analytics export,
// the newest saved diagnostic, the encrypted backups, the settings file and
// the sync-state reset. Controls write only on a user's action; the
// information rows start at their first texts and are filled by
// refreshInfo(), whose slow measurements run on the pool and land when each
// ends. The view's dialogs choose the files: the model is handed their URLs.
// The accounts, the status board, the export hook and the restore bracket
// are the view services'.
class AdvancedSettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)

    // Database
    Q_PROPERTY(QString databasePath READ databasePath NOTIFY infoChanged)
    Q_PROPERTY(QString databaseSizeMB READ databaseSizeMB NOTIFY infoChanged)
    Q_PROPERTY(bool databaseEncryptionEnabled READ databaseEncryptionEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString encryptionStatus READ encryptionStatus NOTIFY infoChanged)
    Q_PROPERTY(bool showEncryptionConfirmation READ showEncryptionConfirmation NOTIFY alertsChanged)
    // Cache, attachments, connection, logging
    Q_PROPERTY(QString cacheUsageMB READ cacheUsageMB NOTIFY infoChanged)
    Q_PROPERTY(qint64 cacheSizeLimitMB READ cacheSizeLimitMB NOTIFY valuesChanged)
    Q_PROPERTY(qint64 attachmentCacheSizeMB READ attachmentCacheSizeMB NOTIFY valuesChanged)
    Q_PROPERTY(bool downloadAllAsZip READ downloadAllAsZip NOTIFY valuesChanged)
    Q_PROPERTY(double connectionTimeout READ connectionTimeout NOTIFY valuesChanged)
    Q_PROPERTY(QString connectionTimeoutText READ connectionTimeoutText NOTIFY valuesChanged)
    Q_PROPERTY(QStringList logLevelLabels READ logLevelLabels CONSTANT)
    Q_PROPERTY(QStringList logLevelSymbols READ logLevelSymbols CONSTANT)
    Q_PROPERTY(int logLevelIndex READ logLevelIndex NOTIFY valuesChanged)
    Q_PROPERTY(bool canOpenSystemLog READ canOpenSystemLog CONSTANT)
    // Analytics export
    Q_PROPERTY(bool bigQueryExportEnabled READ bigQueryExportEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString bigQueryEndpointURL READ bigQueryEndpointURL NOTIFY valuesChanged)
    Q_PROPERTY(bool showsEndpointWarning READ showsEndpointWarning NOTIFY valuesChanged)
    Q_PROPERTY(bool canExportNow READ canExportNow NOTIFY exportChanged)
    Q_PROPERTY(QString bigQueryLastExportDisplay READ bigQueryLastExportDisplay NOTIFY exportChanged)
    Q_PROPERTY(bool bigQueryExportInProgress READ bigQueryExportInProgress NOTIFY exportChanged)
    // Empty while there is no result.
    Q_PROPERTY(QString bigQueryExportResult READ bigQueryExportResultText NOTIFY exportChanged)
    Q_PROPERTY(bool bigQueryExportResultIsOK READ bigQueryExportResultIsOK NOTIFY exportChanged)
    // Crash diagnostics
    Q_PROPERTY(bool hasDiagnostic READ hasDiagnostic NOTIFY infoChanged)
    Q_PROPERTY(QString diagnosticFileName READ diagnosticFileName NOTIFY infoChanged)
    Q_PROPERTY(QString diagnosticCaptured READ diagnosticCaptured NOTIFY infoChanged)
    Q_PROPERTY(QString diagnosticPreview READ diagnosticPreview NOTIFY infoChanged)
    // Danger zone
    Q_PROPERTY(QString backupStatusMessage READ backupStatusMessage NOTIFY backupChanged)
    // The state's failure text while it is one of this tab's own actions;
    // another screen's failure is that screen's to show, not the tab's.
    Q_PROPERTY(QString transientError READ transientError NOTIFY backupChanged)
    Q_PROPERTY(bool backupIsWorking READ backupIsWorking NOTIFY backupChanged)
    Q_PROPERTY(double backupProgressValue READ backupProgressValue NOTIFY backupChanged)
    Q_PROPERTY(QString backupProgressMessage READ backupProgressMessageText NOTIFY backupChanged)
    Q_PROPERTY(bool showBackupExportSheet READ showBackupExportSheet NOTIFY sheetsChanged)
    Q_PROPERTY(bool showBackupImportSheet READ showBackupImportSheet NOTIFY sheetsChanged)
    Q_PROPERTY(QString backupPassphrase READ backupPassphrase WRITE setBackupPassphrase NOTIFY sheetsChanged)
    Q_PROPERTY(QString backupPassphraseConfirmation READ backupPassphraseConfirmation WRITE
                   setBackupPassphraseConfirmation NOTIFY sheetsChanged)
    Q_PROPERTY(bool canResetSyncState READ canResetSyncState NOTIFY accountsChanged)
    Q_PROPERTY(QString resetSyncStateMessage READ resetSyncStateMessage NOTIFY accountsChanged)
    // Empty while there is none.
    Q_PROPERTY(QString resetSyncStateStatus READ resetSyncStateStatusText NOTIFY infoChanged)
    Q_PROPERTY(QString resetSettingsMessage READ resetSettingsMessage CONSTANT)
    Q_PROPERTY(QString proposedSettingsFileName READ proposedSettingsFileName CONSTANT)
    Q_PROPERTY(QString proposedBackupFileName READ proposedBackupFileName CONSTANT)
    // Debug information
    Q_PROPERTY(QString debugInfo READ debugInfo NOTIFY infoChanged)

public:
    explicit AdvancedSettingsModel(QObject *parent = nullptr);
    explicit AdvancedSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~AdvancedSettingsModel() override;

    // The tab's own log, "AdvancedSettingsTab", and the one of the file and
    // maintenance operations, "AdvancedSettings".
    static const QLoggingCategory &logger();
    static const QLoggingCategory &operationsLogger();

    struct Keys {
        static QString connectionTimeout() { return prefkeys::connectionTimeoutSeconds; }
        static QString logLevel() { return prefkeys::logLevel; }
        static QString cacheSizeLimit() { return prefkeys::cacheSizeLimitMB; }
        static QString attachmentCacheSize() { return prefkeys::attachmentCacheSizeMB; }
        static QString databaseEncryption() { return prefkeys::advancedDatabaseEncryption; }
        static QString downloadAllAsZip() { return QStringLiteral("orvane.pref.downloadAllAsZip"); }
    };
    // The desktop entry of the system log viewer "Open System Log" starts.
    static QString systemLogApplication() { return QStringLiteral("org.gnome.Logs.desktop"); }

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);
    int revision() const { return m_revision; }

    // --- Database
    QString databasePath() const { return m_databasePath; }
    QString databaseSizeMB() const { return m_databaseSizeMB; }
    bool databaseEncryptionEnabled() const;
    QString encryptionStatus() const { return m_encryptionStatus; }
    bool showEncryptionConfirmation() const { return m_showEncryptionConfirmation; }
    // The switch: on asks first (nothing is stored until "Enable"), off
    // stores at once.
    Q_INVOKABLE void setEncryptionEnabled(bool on);
    Q_INVOKABLE void confirmEncryption();
    Q_INVOKABLE void cancelEncryption();
    Q_INVOKABLE void revealDatabase() const;
    Q_INVOKABLE void startCompactDatabase();
    orvane::Task<> compactDatabase();

    // --- Cache, attachments, connection, logging
    QString cacheUsageMB() const { return m_cacheUsageMB; }
    // The stored numbers as they are: an imported file may hold one beyond
    // the steppers' range, or beyond an int.
    qint64 cacheSizeLimitMB() const;
    qint64 attachmentCacheSizeMB() const;
    // One step up (+1) or down (-1), held to 100 ... 2000 in steps of 100
    // and 500 ... 10000 in steps of 500.
    Q_INVOKABLE void stepCacheSizeLimit(int direction);
    Q_INVOKABLE void stepAttachmentCacheSize(int direction);
    bool downloadAllAsZip() const;
    Q_INVOKABLE void setDownloadAllAsZip(bool on);
    double connectionTimeout() const;
    QString connectionTimeoutText() const;
    // The slider's position, held to 10 ... 120 in steps of 5.
    Q_INVOKABLE void moveConnectionTimeout(double seconds);
    QStringList logLevelLabels() const;
    QStringList logLevelSymbols() const;
    // A stored text that names no level shows as Info.
    LogLevel logLevel() const;
    int logLevelIndex() const;
    Q_INVOKABLE void chooseLogLevel(int index);
    bool canOpenSystemLog() const;
    Q_INVOKABLE void openSystemLog() const;
    // The cached attachments and the program's cache folder; "0 MB" when both
    // are empty, else what is left measured again. Never throws.
    Q_INVOKABLE void startClearCache();
    orvane::Task<> clearCache();
    // <data home>/<bundle id>/Cache; none without a data home.
    static std::optional<QString> cacheFolder();

    // --- Analytics export
    bool bigQueryExportEnabled() const;
    Q_INVOKABLE void setBigQueryExportEnabled(bool on);
    QString bigQueryEndpointURL() const;
    Q_INVOKABLE void setBigQueryEndpointURL(const QString &text);
    // A text that reads as an address whose scheme is not exactly "https".
    bool showsEndpointWarning() const;
    bool canExportNow() const;
    QString bigQueryLastExportDisplay() const { return m_lastExportDisplay; }
    bool bigQueryExportInProgress() const { return m_exportInProgress; }
    const std::optional<QString> &bigQueryExportResult() const { return m_exportResult; }
    QString bigQueryExportResultText() const { return m_exportResult.value_or(QString()); }
    bool bigQueryExportResultIsOK() const;
    Q_INVOKABLE void runBigQueryExportNow();
    orvane::Task<> runBigQueryExport();

    // --- Crash diagnostics
    const std::optional<LocalCrashDiagnosticSnapshot> &latestDiagnostic() const { return m_latestDiagnostic; }
    bool hasDiagnostic() const { return m_latestDiagnostic.has_value(); }
    QString diagnosticFileName() const;
    QString diagnosticCaptured() const;
    // At most the first 4000 user-perceived characters.
    QString diagnosticPreview() const;
    Q_INVOKABLE void exportLatestDiagnostic(const QUrl &destination);

    // --- Danger zone: settings file, resets
    QString resetSettingsMessage() const;
    // Every stored setting and the settings copy are gone.
    Q_INVOKABLE void resetAllSettings();
    bool canResetSyncState() const;
    QString resetSyncStateMessage() const;
    const std::optional<QString> &resetSyncStateStatus() const { return m_resetSyncStateStatus; }
    QString resetSyncStateStatusText() const { return m_resetSyncStateStatus.value_or(QString()); }
    // The alert's "Reset": "Re-sync started." until the reset has ended.
    Q_INVOKABLE void confirmResetSyncState();
    orvane::Task<> resetSyncState();
    QString proposedSettingsFileName() const;
    // The whole stored domain as pretty-printed JSON (dates in the settings
    // file's tagged form), private to the user (0600). Nothing when nothing
    // is stored.
    Q_INVOKABLE void exportSettings(const QUrl &destination);
    // Replaces the stored domain by the file's object; an array changes
    // nothing, and unreadable JSON or a null anywhere fails before anything
    // is replaced.
    Q_INVOKABLE void importSettings(const QUrl &source);

    // --- Debug information
    QString debugInfo() const { return m_debugInfo; }
    Q_INVOKABLE void copyDebugInfo() const;

    // --- Encrypted backups (AdvancedSettingsBackup.cpp)
    QString backupStatusMessage() const;
    QString transientError() const;
    bool backupIsWorking() const { return m_backupIsWorking; }
    double backupProgressValue() const { return m_backupProgressValue; }
    const std::optional<QString> &backupProgressMessage() const { return m_backupProgressMessage; }
    QString backupProgressMessageText() const { return m_backupProgressMessage.value_or(QString()); }
    bool showBackupExportSheet() const { return m_showBackupExportSheet; }
    bool showBackupImportSheet() const { return m_showBackupImportSheet; }
    QString backupPassphrase() const { return m_backupPassphrase; }
    void setBackupPassphrase(const QString &text);
    QString backupPassphraseConfirmation() const { return m_backupPassphraseConfirmation; }
    void setBackupPassphraseConfirmation(const QString &text);
    QString proposedBackupFileName() const;
    // The Danger Zone buttons: both fields emptied, the sheet shown.
    Q_INVOKABLE void openBackupExportSheet();
    Q_INVOKABLE void openBackupImportSheet();
    Q_INVOKABLE void closeBackupSheets();
    // The sheets' action buttons: true when the passphrases pass, and then
    // the view asks for the file; otherwise the error is shown and the sheet
    // stays.
    Q_INVOKABLE bool checkBackupExportPassphrases();
    Q_INVOKABLE bool checkBackupImportPassphrase();
    // With the file the view's dialog chose; checks the passphrases again.
    Q_INVOKABLE void exportEncryptedBackup(const QUrl &destination);
    Q_INVOKABLE void importEncryptedBackup(const QUrl &source);
    orvane::Task<> runBackupExport(QString destination);
    orvane::Task<> runBackupImport(QString source);
    // One step the backup service reported.
    void applyBackupProgress(double value, const QString &message);

    // --- Information rows
    // Sets the path, the last export and the debug text at once, then the
    // diagnostic, the size, the cache usage and the encryption status as each
    // measurement ends.
    Q_INVOKABLE void refreshInfo();
    orvane::Task<> measure(std::optional<QString> databaseFile, std::optional<QString> attachmentFolder);
    // The fourteen lines of the System Info group.
    QString buildDebugInfo() const;
    // "%.1f MB" of a byte count.
    static QString megabytes(qint64 bytes);
    // What lies below the folder, hidden entries skipped; none when it cannot
    // be listed.
    static std::optional<qint64> folderSize(const QString &folder);

Q_SIGNALS:
    void accountsChanged();
    void valuesChanged();
    void infoChanged();
    void alertsChanged();
    void exportChanged();
    void backupChanged();
    void sheetsChanged();
    // An operation started from the tab has ended (tests wait for it).
    void operationFinished();
    // A restore put the backup's settings in place of the live ones.
    void settingsRestored();

protected:
    void storedValuesChanged() override;

private:
    void setTransientError(const QString &text) const;
    // The same from an action that may outlive the tab.
    static void showFailure(const QPointer<AdvancedSettingsModel> &self, StatusBoard *board, const QString &text);
    void reportUnhandled(const QString &description) const;
    void setBackupProgress(double value, std::optional<QString> message);
    void setBackupWorking(bool working);
    void clearSheetError();
    void beginBackup(const QString &firstStep);
    // The local path of a dialog's URL.
    static QString filePath(const QUrl &url);
    QString readLastExportDisplay() const;
    std::optional<QString> attachmentFolder() const;

    ViewServices m_services;
    // The failure text this tab's own actions last gave the status board.
    mutable QString m_ownError;
    int m_revision = 0;

    QString m_databasePath;
    QString m_databaseSizeMB = QStringLiteral("Calculating...");
    QString m_cacheUsageMB = QStringLiteral("Calculating...");
    QString m_encryptionStatus = QStringLiteral("Checking...");
    bool m_showEncryptionConfirmation = false;
    QString m_debugInfo;
    std::optional<LocalCrashDiagnosticSnapshot> m_latestDiagnostic;
    std::optional<QString> m_resetSyncStateStatus;

    QString m_lastExportDisplay = QStringLiteral("Never");
    bool m_exportInProgress = false;
    std::optional<QString> m_exportResult;

    bool m_showBackupExportSheet = false;
    bool m_showBackupImportSheet = false;
    QString m_backupPassphrase;
    QString m_backupPassphraseConfirmation;
    std::optional<QString> m_backupProgressMessage;
    double m_backupProgressValue = 0;
    bool m_backupIsWorking = false;
};

} // namespace orvane
