#include "PlatformDesktop/Links/OAuthSchemeRegistration.h"

#include "OrvaneCore/Logging/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcSchemeRegistration, "OAuthSchemeRegistration")

// Quotes a path for a desktop entry's Exec value: inside double quotes,
// backslash, double quote, backquote and dollar are escaped with a backslash,
// and a literal percent sign is doubled so it is not read as a field code.
// A path of plain characters stays bare: xdg-open without a desktop session
// takes the Exec value's first word as it stands, quotes and all.
QString execQuoted(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    for (const QChar c : {QLatin1Char('\\'), QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$')})
        quoted.replace(c, QStringLiteral("\\") + c);
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

bool registerOAuthCallbackScheme(const QString &scheme)
{
    static const QRegularExpression schemeShape(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    if (!schemeShape.match(scheme).hasMatch()) {
        qCCritical(lcSchemeRegistration, "Refusing to register a malformed OAuth callback scheme");
        return false;
    }
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        return false;
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Orvane Sign-In\n"
                                         "NoDisplay=true\n"
                                         "Exec=%1 %u\n"
                                         "Terminal=false\n"
                                         "MimeType=%2;\n")
                              .arg(execQuoted(QCoreApplication::applicationFilePath()), mimeType);
    QSaveFile file(folder + QLatin1Char('/') + QLatin1String(oauthDesktopEntryName));
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        qCCritical(lcSchemeRegistration, "Could not write the OAuth callback desktop entry");
        return false;
    }

    QProcess xdgMime;
    xdgMime.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("default"), QLatin1String(oauthDesktopEntryName), mimeType});
    if (!xdgMime.waitForFinished(10000) || xdgMime.exitStatus() != QProcess::NormalExit || xdgMime.exitCode() != 0) {
        qCCritical(lcSchemeRegistration).noquote()
            << QStringLiteral("xdg-mime default failed: %1").arg(xdgMime.errorString());
        xdgMime.kill();
        xdgMime.waitForFinished(1000);
        return false;
    }
    qCInfo(lcSchemeRegistration).noquote() << QStringLiteral("Registered %1 for the OAuth callback scheme")
                                                  .arg(QLatin1String(oauthDesktopEntryName));
    return true;
}

} // namespace orvane
