/*
 * Hands out the product's fixed texts, each a reference to one object that lives until the
 * program's statics are destroyed. The site addresses derive from website(): whichever is asked
 * for first builds the root inside its own initialiser, so callers need no order of calls.
 */
#include "OrvaneCore/App/AppConstants.h"

#include "OrvaneCore/Logging/Log.h"

namespace orvane::AppConstants {

const QString &appName()
{
    static const QString value = QStringLiteral("Orvane");
    return value;
}

const QString &appShortName()
{
    static const QString value = QStringLiteral("Orv");
    return value;
}

QString displayName()
{
    // Returned by value, so a caller may change its copy without touching the shared text.
    return appName();
}

// QStringLiteral accepts only a string literal, so the macro must expand to one; a value known
// only at run time would not compile.
const QString &bundleIdentifier()
{
    // The logging categories are named with this identifier at compile time,
    // so both come from the one macro.
    static const QString value = QStringLiteral(ORVANE_BUNDLE_IDENTIFIER);
    return value;
}

const QString &keychainService()
{
    static const QString value = QStringLiteral("com.orvane.keychain");
    return value;
}

const QString &appGroupIdentifier()
{
    static const QString value = QStringLiteral("group.com.orvane");
    return value;
}

const QString &databaseFileName()
{
    static const QString value = QStringLiteral("orvane.sqlite");
    return value;
}

const QString &teamID()
{
    static const QString value = QStringLiteral("ORV7K2M9QX");
    return value;
}

namespace Colors {
const QString &navyHex()
{
    static const QString value = QStringLiteral("#1a2332");
    return value;
}

const QString &goldHex()
{
    static const QString value = QStringLiteral("#c9a84c");
    return value;
}
} // namespace Colors

namespace URLs {
const QString &website()
{
    static const QString value = QStringLiteral("https://orvane.app");
    return value;
}

const QString &support()
{
    // The suffix brings its own slash because the root ends without one; a root ending in a slash
    // would give two.
    static const QString value = website() + QStringLiteral("/support");
    return value;
}

const QString &updateFeed()
{
    static const QString value = website() + QStringLiteral("/appcast.xml");
    return value;
}

const QString &updateFeedBeta()
{
    static const QString value = website() + QStringLiteral("/appcast-beta.xml");
    return value;
}

const QString &trackingBaseURL()
{
    // Equal to the root with nothing appended, but a separate object: its address differs from
    // that of website().
    static const QString value = website();
    return value;
}
} // namespace URLs

namespace AI {
const QString &claudeAPIVersion()
{
    static const QString value = QStringLiteral("2023-06-01");
    return value;
}
} // namespace AI

} // namespace orvane::AppConstants
