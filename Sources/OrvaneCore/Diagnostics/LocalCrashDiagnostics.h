#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// One stored diagnostic file.
struct LocalCrashDiagnosticSnapshot {
    QUrl fileURL;
    // Content-modification time; the time of reading when none is known.
    QDateTime modifiedAt;
    // The file as read.
    QByteArray rawData;
    // Pretty-printed JSON with sorted keys, or the UTF-8 text of the file.
    QString prettyPrintedJSON;

    QString fileName() const { return fileURL.fileName(); }
};

// Names the diagnostics folder (<data home>/<appShortName>/diagnostics),
// finds the newest stored diagnostic in it and exports a copy. Stored
// diagnostics are entries named "*.diag" or "diagnostics_*.json" (exact case);
// the crash reports ("crash_<seconds>.json") are not among them. Nothing is
// cached; every call reads the file system. Any thread.
namespace LocalCrashDiagnostics {

// The folder, or none when the data home cannot be found or created. The
// two last levels are not created here.
std::optional<QString> diagnosticsDirectory();

// The newest stored diagnostic, or none (also when it cannot be read; older
// ones are not tried).
std::optional<LocalCrashDiagnosticSnapshot> latestDiagnostic();

// Writes the stored bytes (not the rendering) to `destination` atomically,
// creating missing folders. Logs and rethrows FileSystemError on failure.
void exportDiagnostic(const LocalCrashDiagnosticSnapshot &snapshot, const QString &destination);

// The readable rendering of a diagnostic's bytes.
QString prettyPrint(const QByteArray &data);

} // namespace LocalCrashDiagnostics
} // namespace orvane
