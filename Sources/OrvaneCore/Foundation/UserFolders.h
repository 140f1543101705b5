#pragma once

// Where the user's own folders are: the one rule that the programs and
// orvane-mcp-bridge share. Header only, Qt Core only: the bridge links none
// of Orvane's libraries, yet it must find the agent's discovery files in the
// very folder the agent writes them to.

#include <QDir>
#include <QString>

#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace orvane::AppPaths {

// The user's home folder from the password database (not $HOME).
inline QString userHomeDirectory()
{
    struct passwd entry {};
    struct passwd *result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return QString::fromLocal8Bit(result->pw_dir);
    return QDir::homePath();
}

// The home the XDG folders hang from: $HOME when it is an absolute path, as
// the XDG rules and the rest of the session (Qt, GLib, systemd) read it, so a
// home given for one run is the home of the whole run. Without one (an
// assistant may start the bridge with only part of an environment) the
// password database's entry.
inline QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
    return QDir::cleanPath(userHomeDirectory());
}

// $<variable> when absolute (the XDG rules ignore relative ones), else
// homeDirectory() + "/" + fallbackUnderHome.
inline QString xdgBaseDirectory(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(homeDirectory() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

// $ORVANE_HOME/<sub> when ORVANE_HOME is set, which replaces every base
// folder for tests and portable runs.
inline std::optional<QString> orvaneHomeDirectory(const char *sub)
{
    const QString home = qEnvironmentVariable("ORVANE_HOME");
    if (home.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(sub));
}

// $ORVANE_HOME/data, else $XDG_DATA_HOME, else ~/.local/share (the home as
// homeDirectory() finds it); none when that comes to the file system's root.
// Not created.
inline std::optional<QString> applicationSupportDirectory()
{
    if (auto home = orvaneHomeDirectory("data"))
        return home;
    const QString path = xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
    if (path.isEmpty() || path == QLatin1String("/"))
        return std::nullopt;
    return path;
}

} // namespace orvane::AppPaths
