#pragma once

#include <QString>

// Stamps of the build that produced the running program, fixed when it was
// built (see BuildProvenance.cmake for how they are obtained).
namespace orvane::BuildProvenance {

// Abbreviated commit of the built sources: 8 lower-case hexadecimal digits
// ("00000000" when the sources were not a git checkout).
const QString &gitCommit();
const QString &gitBranch();
// UTC, ISO 8601 with seconds and "Z", e.g. 2026-07-01T12:54:38Z.
const QString &buildDate();
// True when tracked files had uncommitted changes.
bool isDirty();
int buildNumber();

} // namespace orvane::BuildProvenance
