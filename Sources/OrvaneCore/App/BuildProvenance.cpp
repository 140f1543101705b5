/*
 * Turns the build's stamp macros into functions, so callers need not include the header that
 * defines them. Texts are built on first call; the flag and the number are returned directly.
 */
#include "OrvaneCore/App/BuildProvenance.h"

#include "OrvaneBuildProvenance.h"

namespace orvane::BuildProvenance {

const QString &gitCommit()
{
    static const QString value = QStringLiteral(ORVANE_BUILD_GIT_COMMIT);
    return value;
}

const QString &gitBranch()
{
    static const QString value = QStringLiteral(ORVANE_BUILD_GIT_BRANCH);
    return value;
}

const QString &buildDate()
{
    static const QString value = QStringLiteral(ORVANE_BUILD_DATE);
    return value;
}

bool isDirty()
{
    return ORVANE_BUILD_IS_DIRTY;
}

int buildNumber()
{
    return ORVANE_BUILD_NUMBER;
}

} // namespace orvane::BuildProvenance
