// The Advanced tab's operations: compaction, the caches, the analytics
// export, the diagnostic and settings files, and the two resets.

#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// A JSON null has no stored form: one anywhere refuses the whole file.
bool holdsNull(const QJsonValue &value)
{
    // The search goes depth first and stops at the first hit: {"a": {"b": [1, null]}} goes object,
    // object, array, passes the 1 and returns true at the null. Empty arrays and objects hold no
    // null, so they return false.
    if (value.isNull() || value.isUndefined())
        return true;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &item) { return holdsNull(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &item) { return holdsNull(item); });
    }
    return false;
}

QString errorText(const std::exception_ptr &error)
{
    return errorDescription(error);
}

} // namespace

// A file URL becomes a local path. Any other URL is passed on as its text, so a plain path without
// a scheme comes through as it was given.
QString AdvancedSettingsModel::filePath(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// --- Compaction --------------------------------------------------------------------

void AdvancedSettingsModel::startCompactDatabase()
{
    orvane::detach(compactDatabase(), u"AdvancedSettingsModel.compactDatabase"_s);
}

orvane::Task<> AdvancedSettingsModel::compactDatabase()
{
    // The tab can be destroyed while the compaction is awaited. This pointer turns null when that
    // happens, and no member may be touched after the await until it has been checked. The
    // repository pointer is read beforehand for the same reason.
    QPointer<AdvancedSettingsModel> self(this);
    MessageRepository *repository = m_services.repository;
    std::exception_ptr failure;
    try {
        if (repository)
            co_await repository->maintenance().compactDatabase();
    } catch (...) {
        // The exception is only kept here. Logging and setting the error wait until the check
        // below has shown that the tab still exists.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString description = errorText(failure);
        qCCritical(operationsLogger(), "VACUUM failed: %s", qUtf8Printable(description));
        setTransientError(description);
        Q_EMIT operationFinished();
        co_return;
    }
    refreshInfo();
}

// --- Caches ------------------------------------------------------------------------

std::optional<QString> AdvancedSettingsModel::cacheFolder()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    // With a support folder of /data and a bundle identifier of app.id this gives
    // /data/app.id/Cache.
    return *support + u"/"_s + AppConstants::bundleIdentifier() + u"/Cache"_s;
}

void AdvancedSettingsModel::startClearCache()
{
    orvane::detach(clearCache(), u"AdvancedSettingsModel.clearCache"_s);
}

// Clears in two stages, the cache folder and then the attachment cache, and carries the first
// failure in one optional string. Both stages run even if the tab goes away meanwhile; only the
// reporting after them needs it.
orvane::Task<> AdvancedSettingsModel::clearCache()
{
    QPointer<AdvancedSettingsModel> self(this);
    AttachmentCache *attachmentCache = m_services.attachmentCache;
    const std::optional<QString> folder = cacheFolder();
    if (!folder)
        co_return;
    // The program's cache folder first, entry by entry; the first failure
    // ends the clearing, and what was removed before it stays removed.
    std::optional<QString> failure;
    const QFileInfo info(*folder);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well. A folder that simply isn't there is no failure: the clearing goes on to the
    // attachments.
    if (info.exists() || info.isSymLink()) {
        QDir dir(*folder);
        // A link in place of the folder is refused rather than followed, since listing it would
        // delete the entries of whatever it points to.
        if (!info.isDir() || info.isSymLink() || !dir.isReadable()) {
            failure = u"The cache folder “%1” could not be listed."_s.arg(info.fileName());
        } else {
            // Hidden and System bring in dot files, broken links and special files that a plain
            // listing leaves out. NoDotAndDotDot keeps the folder itself and its parent out of the
            // removal.
            const QFileInfoList entries =
                dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QFileInfo &entry : entries) {
                // isDir() is also true for a link to a directory. The extra link test sends such a
                // link to QFile::remove, which deletes the link and leaves its target's contents
                // alone.
                const bool removed = entry.isDir() && !entry.isSymLink()
                                         ? QDir(entry.absoluteFilePath()).removeRecursively()
                                         : QFile::remove(entry.absoluteFilePath());
                if (!removed) {
                    failure = u"“%1” could not be removed."_s.arg(entry.fileName());
                    break;
                }
            }
            if (!failure)
                qCInfo(operationsLogger(), "Cleared %lld cached files", qlonglong(entries.size()));
        }
    }
    // Then the downloaded attachments, which the usage row measures.
    if (!failure) {
        // Reached only when the folder stage went through, so a failure there leaves the
        // attachments untouched.
        try {
            if (AttachmentCache *cache = attachmentCache)
                co_await cache->clearAll();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
    }
    if (!self)
        co_return;
    if (!failure) {
        m_cacheUsageMB = u"0 MB"_s;
        Q_EMIT infoChanged();
        Q_EMIT operationFinished();
        co_return;
    }
    qCCritical(operationsLogger(), "Cache clear failed: %s", qUtf8Printable(*failure));
    setTransientError(*failure);
    // After a failure the row shows what is really left.
    const std::optional<QString> attachments = attachmentFolder();
    // The folder is measured on the pool to keep the disk walk off this thread. The lambda holds a
    // copy of the path and not the tab, which may be gone before it ends; hence the second check
    // of self afterwards. An unknown size shows as "0 MB".
    const QString usage = co_await runOnPool([attachments] {
        const std::optional<qint64> bytes = attachments ? folderSize(*attachments) : std::nullopt;
        return bytes ? megabytes(*bytes) : u"0 MB"_s;
    });
    if (!self)
        co_return;
    m_cacheUsageMB = usage;
    Q_EMIT infoChanged();
    Q_EMIT operationFinished();
}

// --- Analytics export --------------------------------------------------------------

bool AdvancedSettingsModel::bigQueryExportEnabled() const
{
    return defaults().boolValue(prefkeys::bigqueryEnabled).value_or(false);
}

void AdvancedSettingsModel::setBigQueryExportEnabled(bool on)
{
    write(prefkeys::bigqueryEnabled, on);
}

QString AdvancedSettingsModel::bigQueryEndpointURL() const
{
    return defaults().stringValue(prefkeys::bigqueryEndpointURL).value_or(QString());
}

void AdvancedSettingsModel::setBigQueryEndpointURL(const QString &text)
{
    // The getter returns an empty string both for a stored empty text and for nothing stored.
    // Setting "" the first time therefore compares equal, but is still written because no value is
    // stored; setting it again writes nothing.
    if (text != bigQueryEndpointURL() || !defaults().hasStoredValue(prefkeys::bigqueryEndpointURL))
        write(prefkeys::bigqueryEndpointURL, text);
}

bool AdvancedSettingsModel::showsEndpointWarning() const
{
    const QString text = bigQueryEndpointURL();
    if (text.isEmpty())
        return false;
    // Text that does not parse strictly gives no warning, just as an empty field gives none.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // QUrl lower-cases the scheme it parses; the check is of what was typed.
    const qsizetype colon = text.indexOf(u':');
    const QString typedScheme = url.scheme().isEmpty() || colon < 0 ? QString() : text.left(colon);
    return typedScheme != u"https"_s;
}

bool AdvancedSettingsModel::canExportNow() const
{
    // Only an empty endpoint blocks the export; one that shows the warning does not.
    return !m_exportInProgress && !bigQueryEndpointURL().isEmpty();
}

bool AdvancedSettingsModel::bigQueryExportResultIsOK() const
{
    // Relies on the wording set in runBigQueryExport, whose success text begins with "OK". Change
    // the two together. Before the first run, and while one is going on, there is no result and
    // this is false.
    return m_exportResult && m_exportResult->startsWith(u"OK"_s);
}

void AdvancedSettingsModel::runBigQueryExportNow()
{
    // The check for a running export is made here and not in runBigQueryExport, so code that
    // awaits the coroutine directly has to make it itself.
    if (m_exportInProgress)
        return;
    orvane::detach(runBigQueryExport(), u"AdvancedSettingsModel.runBigQueryExport"_s);
}

orvane::Task<> AdvancedSettingsModel::runBigQueryExport()
{
    QPointer<AdvancedSettingsModel> self(this);
    // A copy of the callable, so that it outlives the tab if the tab is destroyed during the
    // await.
    const auto exportAnalytics = m_services.exportAnalytics;
    m_exportInProgress = true;
    m_exportResult.reset();
    Q_EMIT exportChanged();
    BigQueryExportResult result;
    if (exportAnalytics)
        result = co_await exportAnalytics();
    else
        result.errorMessage = u"BigQuery export handler not configured"_s;
    if (!self)
        co_return;
    m_exportInProgress = false;
    // Twelve exported rows give "OK — exported 12 row(s)". A failure shows its own message, or
    // "Export failed" when it carries none.
    if (result.success)
        m_exportResult = u"OK — exported %1 row(s)"_s.arg(result.exportedRows);
    else
        m_exportResult = result.errorMessage.value_or(u"Export failed"_s);
    // An unreadable stamp keeps the row as it was.
    if (const QString display = readLastExportDisplay(); !display.isEmpty())
        m_lastExportDisplay = display;
    Q_EMIT exportChanged();
    Q_EMIT operationFinished();
}

// --- Diagnostic and settings files -----------------------------------------------

void AdvancedSettingsModel::exportLatestDiagnostic(const QUrl &destination)
{
    if (!m_latestDiagnostic || destination.isEmpty())
        return;
    try {
        LocalCrashDiagnostics::exportDiagnostic(*m_latestDiagnostic, filePath(destination));
    } catch (...) {
        reportUnhandled(errorText(std::current_exception()));
    }
}

QString AdvancedSettingsModel::proposedSettingsFileName() const
{
    return AppConstants::appShortName().toLower() + u"-settings.json"_s;
}

void AdvancedSettingsModel::exportSettings(const QUrl &destination)
{
    if (destination.isEmpty())
        return;
    // With nothing stored, no file is written and no error is shown.
    const QVariantMap domain = defaults().persistentDomain();
    if (domain.isEmpty())
        return;
    // The file holds what the domain holds, the export endpoint and the
    // account registry among it: private to the user, written whole.
    const QByteArray bytes = QJsonDocument(UserDefaults::jsonObject(domain)).toJson(QJsonDocument::Indented);
    try {
        AppPaths::writeFileAtomically(filePath(destination), bytes);
    } catch (...) {
        const QString description = errorText(std::current_exception());
        qCCritical(operationsLogger(), "Export failed: %s", qUtf8Printable(description));
        setTransientError(description);
    }
}

void AdvancedSettingsModel::importSettings(const QUrl &source)
{
    if (source.isEmpty())
        return;
    // Each refusal that goes through here comes before the write to the domain, so a failed import
    // leaves the stored settings as they were.
    auto fail = [this](const QString &description) {
        qCCritical(operationsLogger(), "Import failed: %s", qUtf8Printable(description));
        setTransientError(u"Import failed: "_s + description);
    };
    QFile file(filePath(source));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        fail(error.errorString());
        return;
    }
    // Anything but an object (an array) changes nothing and says nothing.
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    // The whole tree is checked before anything is stored, because the write below replaces the
    // domain in one go. An empty object passes the check and replaces the domain with an empty
    // one.
    if (holdsNull(QJsonValue(object))) {
        fail(u"The settings file holds a null value, which cannot be stored."_s);
        return;
    }
    // One write of the whole domain: keys the file lacks are gone.
    defaults().setPersistentDomain(object.toVariantMap());
    storedValuesChanged();
    // Taken after the write, so that the copy holds the imported values; earlier it would have
    // kept the replaced ones.
    UserDefaultsBackup::backupNow();
    refreshInfo();
}

// --- Resets ------------------------------------------------------------------------

QString AdvancedSettingsModel::resetSettingsMessage() const
{
    return u"This will reset all "_s + AppConstants::appName() +
           u" settings to their defaults. Your accounts and emails will not be affected."_s;
}

void AdvancedSettingsModel::resetAllSettings()
{
    defaults().removePersistentDomain();
    storedValuesChanged();
    // Nothing is put back from the copy at the next start.
    UserDefaultsBackup::deleteBackup();
    refreshInfo();
}

bool AdvancedSettingsModel::canResetSyncState() const
{
    return m_services.accounts && !m_services.accounts->accounts().isEmpty();
}

QString AdvancedSettingsModel::resetSyncStateMessage() const
{
    const qsizetype count = m_services.accounts ? m_services.accounts->accounts().size() : 0;
    return u"Re-sync all %1 accounts from scratch? This downloads everything fresh."_s.arg(count);
}

void AdvancedSettingsModel::confirmResetSyncState()
{
    // Set before the coroutine is launched. The other way round, a run that finished at once would
    // have its "Re-sync completed." overwritten by this text.
    m_resetSyncStateStatus = u"Re-sync started."_s;
    Q_EMIT infoChanged();
    orvane::detach(resetSyncState(), u"AdvancedSettingsModel.resetSyncState"_s);
}

orvane::Task<> AdvancedSettingsModel::resetSyncState()
{
    QPointer<AdvancedSettingsModel> self(this);
    // The manager, the reload callable and the guard on the tab are all taken before the first
    // await, so the steps below need no member until the final status. The reload starts only once
    // the token reset has ended, and it runs even if the tab has closed by then.
    const QPointer<AccountManager> manager = m_services.accountManager;
    const auto reloadAccounts = m_services.reloadAccounts;
    if (manager)
        co_await manager->resetAllSyncTokens();
    if (reloadAccounts)
        co_await reloadAccounts();
    if (!self)
        co_return;
    m_resetSyncStateStatus = u"Re-sync completed."_s;
    Q_EMIT infoChanged();
    Q_EMIT operationFinished();
}

// --- Debug information ---------------------------------------------------------------

void AdvancedSettingsModel::copyDebugInfo() const
{
    // Copies the text as last assembled; nothing is gathered afresh here.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(m_debugInfo);
    }
}

} // namespace orvane
