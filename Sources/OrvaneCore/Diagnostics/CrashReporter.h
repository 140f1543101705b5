#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Leaves one JSON report of an uncaught exception in the diagnostics folder
// (LocalCrashDiagnostics::diagnosticsDirectory()) as the process ends:
// "crash_<whole seconds since 1970>.json", written atomically and silently.
//
// install() sets a std::terminate handler. Every exception nobody catches
// ends there with the exception still current: one thrown past the top of a
// thread or out of main, one escaping an event handler, and one escaping a
// detached task (orvane::detach rethrows it inside a noexcept frame when no
// other unhandled-exception handler is set). The handler writes the report
// and aborts. The desktop application and the background agent install it.
namespace CrashReporter {

// Replaces whatever terminate handler was set; calling it again is harmless.
void install();

// E-mail addresses become "<redacted-email>"; then the text is cut to 500
// user-perceived characters plus "… [truncated]". No reason: "unknown".
QString sanitizedReason(const std::optional<QString> &reason);

// "<version> (<build>)", "unknown" for a missing half.
QString appVersionText(const std::optional<QString> &shortVersion, const std::optional<QString> &buildNumber);

// The report's bytes: seven string members, pretty-printed, sorted keys.
// At most the first 30 frames of `callStack` are kept.
QByteArray reportData(const QString &exceptionName, const std::optional<QString> &reason,
                      const QStringList &callStack);

} // namespace CrashReporter
} // namespace orvane
