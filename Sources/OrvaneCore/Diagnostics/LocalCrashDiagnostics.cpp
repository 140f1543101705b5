/*
 * Finds the most recent stored diagnostic, loads it together with a readable rendering, and
 * exports its bytes on request. latestDiagnostic() filters the folder by file name, picks the
 * latest modification date and reads that file whole into a snapshot. exportDiagnostic() writes
 * from the snapshot, so the source file may be gone by then. Lookup problems give an empty result,
 * while a failed export is logged and thrown on.
 */
#include "OrvaneCore/Diagnostics/LocalCrashDiagnostics.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace orvane::LocalCrashDiagnostics {

ORVANE_LOG_CATEGORY(lcLocalCrashDiagnostics, "LocalCrashDiagnostics")

namespace {
bool isStoredDiagnosticName(const QString &name)
{
    // Only the last extension counts, and case matters: "a.json.diag" and "diagnostics_1.json"
    // pass, "crash_1.json" and "a.DIAG" do not.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(name).mid(dot + 1);
    if (extension == u"diag")
        return true;
    return extension == u"json" && name.startsWith(QLatin1String("diagnostics_"));
}
} // namespace

std::optional<QString> diagnosticsDirectory()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    try {
        // This covers the support directory only. The folder returned below may not exist yet,
        // which is why latestDiagnostic() checks for it.
        AppPaths::ensurePrivateDirectory(*support);
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    return *support + QLatin1Char('/') + AppConstants::appShortName() + QStringLiteral("/diagnostics");
}

std::optional<LocalCrashDiagnosticSnapshot> latestDiagnostic()
{
    const std::optional<QString> folder = diagnosticsDirectory();
    if (!folder)
        return std::nullopt;
    const QDir dir(*folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;

    // Directory order, so that among equal dates the first listed wins.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::optional<QFileInfo> newest;
    QDateTime newestDate;
    for (const QFileInfo &entry : entries) {
        if (!isStoredDiagnosticName(entry.fileName()))
            continue;
        // An unreadable date ranks as the distant past.
        const QDateTime date = entry.lastModified();
        // The first match is taken whatever its date; after that only a valid, strictly later date
        // wins. With A undated and B and C both at 10:00, B replaces A and C does not replace B.
        if (!newest || (date.isValid() && (!newestDate.isValid() || date > newestDate))) {
            newest = entry;
            newestDate = date;
        }
    }
    if (!newest)
        return std::nullopt;

    // Only the newest entry is tried; if it cannot be read, no older one takes its place.
    QFile file(newest->filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    // readAll() reports no failure itself, so this check tells a failed read from an empty file,
    // which still yields a snapshot.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    return LocalCrashDiagnosticSnapshot{
        QUrl::fromLocalFile(newest->absoluteFilePath()),
        newestDate.isValid() ? newestDate : QDateTime::currentDateTimeUtc(),
        data,
        prettyPrint(data),
    };
}

QString prettyPrint(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // QJsonObject keeps its keys sorted, so Indented output is key-sorted at
    // every level.
    if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray()))
        return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    // Text that is not JSON is shown unformatted; bytes that are not valid UTF-8 appear as
    // replacement characters.
    return QString::fromUtf8(data);
}

void exportDiagnostic(const LocalCrashDiagnosticSnapshot &snapshot, const QString &destination)
{
    try {
        // Prepares the destination's parent folder before the write, inside the same try so that
        // either failure is logged.
        AppPaths::ensurePrivateDirectory(QFileInfo(destination).absolutePath());
        AppPaths::writeFileAtomically(destination, snapshot.rawData);
    } catch (const FileSystemError &error) {
        qCCritical(lcLocalCrashDiagnostics).noquote()
            << QStringLiteral("Failed to export diagnostic %1: %2")
                   .arg(snapshot.fileName(), privateValue(error.description()));
        // Rethrows the original exception, so the caller has to handle FileSystemError; the log
        // entry alone does not settle it.
        throw;
    }
}

} // namespace orvane::LocalCrashDiagnostics
