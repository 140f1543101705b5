#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/App/BuildProvenance.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/InstalledApplications.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/Connectors/BigQueryExporter.h"
#include "OrvaneUI/Support/FileRevealer.h"
#include "OrvaneVersion.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <unistd.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcAdvancedSettingsTab, "AdvancedSettingsTab")
ORVANE_LOG_CATEGORY(lcAdvancedSettings, "AdvancedSettings")

constexpr double kDefaultTimeout = 30.0;
constexpr int kDefaultCacheLimit = 500;
constexpr int kDefaultAttachmentCache = 2000;

int stepped(qint64 value, int direction, int step, int lowest, int highest)
{
    const qint64 next = value + (direction > 0 ? step : direction < 0 ? -step : 0);
    return int(std::clamp<qint64>(next, lowest, highest));
}

} // namespace

QList<LogLevel> allLogLevels()
{
    return {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error};
}

QString displayName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return u"Debug"_s;
    case LogLevel::info:
        return u"Info"_s;
    case LogLevel::warning:
        return u"Warning"_s;
    case LogLevel::error:
        return u"Error"_s;
    }
    return {};
}

QString systemImage(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return u"ant"_s;
    case LogLevel::info:
        return u"info.circle"_s;
    case LogLevel::warning:
        return u"exclamationmark.triangle"_s;
    case LogLevel::error:
        return u"xmark.octagon"_s;
    }
    return {};
}

AdvancedSettingsModel::AdvancedSettingsModel(QObject *parent) : AdvancedSettingsModel(UserDefaults::standard(), parent)
{
}

AdvancedSettingsModel::AdvancedSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
}

AdvancedSettingsModel::~AdvancedSettingsModel() = default;

const QLoggingCategory &AdvancedSettingsModel::logger()
{
    return lcAdvancedSettingsTab();
}

const QLoggingCategory &AdvancedSettingsModel::operationsLogger()
{
    return lcAdvancedSettings();
}

void AdvancedSettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
    Q_EMIT exportChanged();
}

void AdvancedSettingsModel::useServices(ViewServices services)
{
    if (m_services.accounts)
        disconnect(m_services.accounts, nullptr, this, nullptr);
    if (m_services.statusBoard)
        disconnect(m_services.statusBoard, nullptr, this, nullptr);
    m_services = std::move(services);
    if (m_services.accounts)
        connect(m_services.accounts, &AccountRoster::accountsChanged, this, &AdvancedSettingsModel::accountsChanged);
    if (StatusBoard *board = m_services.statusBoard) {
        connect(board, &StatusBoard::backupStatusMessageChanged, this, &AdvancedSettingsModel::backupChanged);
        connect(board, &StatusBoard::transientErrorChanged, this, &AdvancedSettingsModel::backupChanged);
    }
    Q_EMIT accountsChanged();
    Q_EMIT backupChanged();
}

void AdvancedSettingsModel::setTransientError(const QString &text) const
{
    m_ownError = text;
    m_services.showTransientError(text);
}

void AdvancedSettingsModel::showFailure(const QPointer<AdvancedSettingsModel> &self, StatusBoard *board,
                                        const QString &text)
{
    if (self)
        self->m_ownError = text;
    if (board)
        board->setTransientError(text);
}

void AdvancedSettingsModel::reportUnhandled(const QString &description) const
{
    qCCritical(lcAdvancedSettingsTab, "Unhandled error in AdvancedSettingsTab: %s", qUtf8Printable(description));
    setTransientError(description);
}

// --- Database -----------------------------------------------------------------

bool AdvancedSettingsModel::databaseEncryptionEnabled() const
{
    return defaults().boolValue(Keys::databaseEncryption()).value_or(true);
}

void AdvancedSettingsModel::setEncryptionEnabled(bool on)
{
    const bool stored = databaseEncryptionEnabled();
    if (on == stored)
        return;
    if (on) {
        // Nothing is stored before "Enable": the switch shows off meanwhile.
        m_showEncryptionConfirmation = true;
        Q_EMIT alertsChanged();
        Q_EMIT valuesChanged();
        return;
    }
    write(Keys::databaseEncryption(), false);
    m_encryptionStatus = u"Disabled after restart"_s;
    Q_EMIT infoChanged();
}

void AdvancedSettingsModel::confirmEncryption()
{
    m_showEncryptionConfirmation = false;
    Q_EMIT alertsChanged();
    write(Keys::databaseEncryption(), true);
    m_encryptionStatus = u"Pending — restart to encrypt"_s;
    Q_EMIT infoChanged();
}

void AdvancedSettingsModel::cancelEncryption()
{
    m_showEncryptionConfirmation = false;
    Q_EMIT alertsChanged();
    // The switch the user flipped reads the stored value again.
    Q_EMIT valuesChanged();
}

void AdvancedSettingsModel::revealDatabase() const
{
    // Whether a file manager showed it is not followed.
    if (!m_databasePath.isEmpty())
        FileRevealer().reveal({m_databasePath});
}

// --- Cache, attachments, connection, logging ------------------------------------

qint64 AdvancedSettingsModel::cacheSizeLimitMB() const
{
    return defaults().integerValue(Keys::cacheSizeLimit()).value_or(kDefaultCacheLimit);
}

qint64 AdvancedSettingsModel::attachmentCacheSizeMB() const
{
    return defaults().integerValue(Keys::attachmentCacheSize()).value_or(kDefaultAttachmentCache);
}

void AdvancedSettingsModel::stepCacheSizeLimit(int direction)
{
    const int next = stepped(cacheSizeLimitMB(), direction, 100, 100, 2000);
    if (next != cacheSizeLimitMB() || !defaults().hasStoredValue(Keys::cacheSizeLimit()))
        write(Keys::cacheSizeLimit(), next);
}

void AdvancedSettingsModel::stepAttachmentCacheSize(int direction)
{
    const int next = stepped(attachmentCacheSizeMB(), direction, 500, 500, 10000);
    if (next != attachmentCacheSizeMB() || !defaults().hasStoredValue(Keys::attachmentCacheSize()))
        write(Keys::attachmentCacheSize(), next);
}

bool AdvancedSettingsModel::downloadAllAsZip() const
{
    return defaults().boolValue(Keys::downloadAllAsZip()).value_or(false);
}

void AdvancedSettingsModel::setDownloadAllAsZip(bool on)
{
    write(Keys::downloadAllAsZip(), on);
}

double AdvancedSettingsModel::connectionTimeout() const
{
    return defaults().doubleValue(Keys::connectionTimeout()).value_or(kDefaultTimeout);
}

QString AdvancedSettingsModel::connectionTimeoutText() const
{
    // Whole seconds, the fraction dropped. Formatted from the double itself:
    // an imported value beyond 64 bits has no integer to pass through, and
    // adding 0.0 keeps a negative fraction from reading "-0".
    return QString::number(std::trunc(connectionTimeout()) + 0.0, 'f', 0) + u" seconds"_s;
}

void AdvancedSettingsModel::moveConnectionTimeout(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double held = std::clamp(std::round(seconds / 5.0) * 5.0, 10.0, 120.0);
    if (held != connectionTimeout() || !defaults().hasStoredValue(Keys::connectionTimeout()))
        write(Keys::connectionTimeout(), held);
}

QStringList AdvancedSettingsModel::logLevelLabels() const
{
    QStringList labels;
    for (LogLevel level : allLogLevels())
        labels.append(displayName(level));
    return labels;
}

QStringList AdvancedSettingsModel::logLevelSymbols() const
{
    QStringList symbols;
    for (LogLevel level : allLogLevels())
        symbols.append(systemImage(level));
    return symbols;
}

LogLevel AdvancedSettingsModel::logLevel() const
{
    const std::optional<QString> stored = defaults().stringValue(Keys::logLevel());
    if (!stored)
        return LogLevel::info;
    return fromString<LogLevel>(*stored).value_or(LogLevel::info);
}

int AdvancedSettingsModel::logLevelIndex() const
{
    return int(allLogLevels().indexOf(logLevel()));
}

void AdvancedSettingsModel::chooseLogLevel(int index)
{
    const QList<LogLevel> levels = allLogLevels();
    if (index < 0 || index >= levels.size())
        return;
    write(Keys::logLevel(), toString(levels.at(index)));
}

bool AdvancedSettingsModel::canOpenSystemLog() const
{
    const std::shared_ptr<InstalledApplications> applications = m_services.installedApplications;
    return applications && applications->firstInstalled({systemLogApplication()}).has_value();
}

void AdvancedSettingsModel::openSystemLog() const
{
    // Whether it started is not followed; without it the button is hidden.
    if (const std::shared_ptr<InstalledApplications> applications = m_services.installedApplications)
        applications->openURLs(systemLogApplication(), {});
}

// --- Information rows -------------------------------------------------------------

std::optional<QString> AdvancedSettingsModel::attachmentFolder() const
{
    if (!AppPaths::applicationSupportDirectory() || !m_services.attachmentCache)
        return std::nullopt;
    try {
        return m_services.attachmentCache->resolveCacheDirectory();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString AdvancedSettingsModel::megabytes(qint64 bytes)
{
    return QString::asprintf("%.1f MB", double(bytes) / 1048576.0);
}

std::optional<qint64> AdvancedSettingsModel::folderSize(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QString AdvancedSettingsModel::readLastExportDisplay() const
{
    return BigQueryExporter::lastExportDateDisplay(defaults()).value_or(QString());
}

void AdvancedSettingsModel::refreshInfo()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    std::optional<QString> databaseFile;
    if (support) {
        const QString standardFile =
            *support + u"/"_s + AppConstants::appShortName() + u"/"_s + AppConstants::databaseFileName();
        try {
            databaseFile = m_services.database ? m_services.database->databasePath() : standardFile;
        } catch (const std::exception &) {
            databaseFile = standardFile;
        }
    }
    m_databasePath = databaseFile.value_or(u"Unknown"_s);
    const QString lastExport = readLastExportDisplay();
    m_lastExportDisplay = lastExport.isEmpty() ? u"Never"_s : lastExport;
    // The text first: a measurement whose pool work is done before it is
    // awaited goes on at once, within the call that starts it.
    m_debugInfo = buildDebugInfo();
    orvane::detach(measure(databaseFile, attachmentFolder()), u"AdvancedSettingsModel.measure"_s);
    Q_EMIT infoChanged();
    Q_EMIT exportChanged();
}

orvane::Task<> AdvancedSettingsModel::measure(std::optional<QString> databaseFile,
                                              std::optional<QString> attachmentFolder)
{
    QPointer<AdvancedSettingsModel> self(this);
    std::optional<LocalCrashDiagnosticSnapshot> diagnostic =
        co_await runOnPool([] { return LocalCrashDiagnostics::latestDiagnostic(); });
    if (!self)
        co_return;
    m_latestDiagnostic = std::move(diagnostic);
    Q_EMIT infoChanged();

    // Only the main file counts, not its write-ahead log.
    const QString size = co_await runOnPool([databaseFile] {
        if (!databaseFile)
            return u"N/A"_s;
        const QFileInfo info(*databaseFile);
        return info.isFile() ? megabytes(info.size()) : u"N/A"_s;
    });
    if (!self)
        co_return;
    m_databaseSizeMB = size;
    Q_EMIT infoChanged();

    const QString usage = co_await runOnPool([attachmentFolder] {
        const std::optional<qint64> bytes = attachmentFolder ? folderSize(*attachmentFolder) : std::nullopt;
        return bytes ? megabytes(*bytes) : u"0 MB"_s;
    });
    if (!self)
        co_return;
    m_cacheUsageMB = usage;
    Q_EMIT infoChanged();

    MessageRepository *repository = m_services.repository;
    bool encrypted = false;
    if (repository)
        encrypted = co_await repository->maintenance().isDatabaseEncrypted();
    if (!self)
        co_return;
    // Without the store the status stays unknown.
    if (!repository) {
        Q_EMIT operationFinished();
        co_return;
    }
    if (encrypted)
        m_encryptionStatus = u"Encrypted (SQLCipher)"_s;
    else
        m_encryptionStatus = databaseEncryptionEnabled() ? u"Pending — restart to encrypt"_s : u"Not encrypted"_s;
    Q_EMIT infoChanged();
    Q_EMIT operationFinished();
}

QString AdvancedSettingsModel::buildDebugInfo() const
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const quint64 memory = pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const QStringList lines{
        AppConstants::appName() + u" Debug Information"_s,
        QString(42, u'='),
        u"App Version: "_s + QStringLiteral(ORVANE_VERSION) + u" (Build "_s +
            QString::number(BuildProvenance::buildNumber()) + u")"_s,
        u"Bundle ID: "_s + AppConstants::bundleIdentifier(),
        u"Linux: "_s + QSysInfo::prettyProductName(),
        u"Memory: "_s + QString::number(memory / (1024ull * 1024ull * 1024ull)) + u" GB"_s,
        u"Processors: "_s + QString::number(processors > 0 ? processors : 1),
        u"Database: "_s + m_databasePath,
        u"Database Size: "_s + m_databaseSizeMB,
        u"Encryption: "_s + (databaseEncryptionEnabled() ? u"Enabled"_s : u"Disabled"_s),
        u"Team ID: "_s + AppConstants::teamID(),
        u"Default API Port: 7890"_s,
        u"Default WS Port: 7891"_s,
        u"Timestamp: "_s + QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
    };
    return lines.join(u'\n');
}

// --- Crash diagnostics ----------------------------------------------------------------

QString AdvancedSettingsModel::diagnosticFileName() const
{
    return m_latestDiagnostic ? m_latestDiagnostic->fileName() : QString();
}

QString AdvancedSettingsModel::diagnosticCaptured() const
{
    if (!m_latestDiagnostic)
        return {};
    const QLocale locale;
    const QDateTime local = m_latestDiagnostic->modifiedAt.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u", "_s + local.time().toString(u"HH:mm:ss"_s);
}

QString AdvancedSettingsModel::diagnosticPreview() const
{
    return m_latestDiagnostic ? perceived::prefix(m_latestDiagnostic->prettyPrintedJSON, 4000) : QString();
}

} // namespace orvane
