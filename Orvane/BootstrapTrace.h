#pragma once

#include <QString>

namespace orvane {

// A start-up trace line, "BOOTSTRAP-TRACE: " and the text, to the default
// log (info, or critical for a thrown error) and to standard output, flushed
// at once so a start that hangs still shows how far it came. Where the
// output adds values the log leaves out, `outputText` is the output's text.
void bootstrapTrace(const QString &text, const QString &outputText = {}, bool isError = false);

// " (isBootstrapComplete=… isBootstrapping=…)", each "true" or "false".
QString bootstrapFlags(bool isBootstrapComplete, bool isBootstrapping);

} // namespace orvane
