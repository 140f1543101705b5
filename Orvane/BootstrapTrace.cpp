/*
 * Sends each start-up milestone to both Qt's logging and standard output, whose texts may differ,
 * and formats the two start-up flags as a suffix.
 */
#include "Orvane/BootstrapTrace.h"

#include "OrvaneCore/Logging/Log.h"

#include <cstdio>

namespace orvane {

// The program's default channel, where the state object's own start-up
// milestones go too.
ORVANE_LOG_CATEGORY(lcStartupTrace, "default")

void bootstrapTrace(const QString &text, const QString &outputText, bool isError)
{
    const QByteArray logged = text.toUtf8();
    if (isError)
        qCCritical(lcStartupTrace, "BOOTSTRAP-TRACE: %s", logged.constData());
    else
        qCInfo(lcStartupTrace, "BOOTSTRAP-TRACE: %s", logged.constData());
    // Empty covers both a null and a zero-length string, so neither prints a blank in place of the
    // logged text.
    const QByteArray printed = outputText.isEmpty() ? logged : outputText.toUtf8();
    // Passed as an argument, not as the format, so a "%" in the text prints literally.
    std::printf("BOOTSTRAP-TRACE: %s\n", printed.constData());
    std::fflush(stdout);
}

QString bootstrapFlags(bool isBootstrapComplete, bool isBootstrapping)
{
    const auto text = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // The leading space lets it follow a message directly: true and false give "
    // (isBootstrapComplete=true isBootstrapping=false)".
    return QStringLiteral(" (isBootstrapComplete=%1 isBootstrapping=%2)").arg(text(isBootstrapComplete), text(isBootstrapping));
}

} // namespace orvane
