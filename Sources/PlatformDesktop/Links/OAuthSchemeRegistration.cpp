#include "PlatformDesktop/Links/OAuthSchemeRegistration.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Logging/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>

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

struct XdgMimeOutcome {
    bool succeeded = false;
    QString error;
};

// `xdg-mime default <entry> <mimeType>`, followed through the process's
// signals: it succeeds when it exits normally with 0 within ten seconds; one
// that takes longer is killed. The process deletes itself once it has ended.
orvane::Task<XdgMimeOutcome> runXdgMimeDefault(QString mimeType)
{
    AsyncResult<XdgMimeOutcome> outcome;
    auto *process = new QProcess();
    auto *deadline = new QTimer(process);
    deadline->setSingleShot(true);
    QObject::connect(process, &QProcess::finished, process,
                     [process, outcome](int exitCode, QProcess::ExitStatus status) {
                         outcome.setValue(XdgMimeOutcome{status == QProcess::NormalExit && exitCode == 0,
                                                         process->errorString()});
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, outcome](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        outcome.setValue(XdgMimeOutcome{false, process->errorString()});
        process->deleteLater();
    });
    QObject::connect(deadline, &QTimer::timeout, process, [process, outcome]() {
        // QProcess's own words for a wait that ran out.
        outcome.setValue(XdgMimeOutcome{false, QStringLiteral("Process operation timed out")});
        // Its finished signal, once the kill has landed, frees it.
        process->kill();
    });
    deadline->start(std::chrono::seconds(10));
    process->start(QStringLiteral("xdg-mime"),
                   {QStringLiteral("default"), QLatin1String(oauthDesktopEntryName), mimeType});
    co_return co_await outcome;
}

} // namespace

orvane::Task<bool> registerOAuthCallbackScheme(QString scheme)
{
    static const QRegularExpression schemeShape(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    if (!schemeShape.match(scheme).hasMatch()) {
        qCCritical(lcSchemeRegistration, "Refusing to register a malformed OAuth callback scheme");
        co_return false;
    }
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        co_return false;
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
        co_return false;
    }

    const XdgMimeOutcome outcome = co_await runXdgMimeDefault(mimeType);
    if (!outcome.succeeded) {
        qCCritical(lcSchemeRegistration).noquote() << QStringLiteral("xdg-mime default failed: %1").arg(outcome.error);
        co_return false;
    }
    qCInfo(lcSchemeRegistration).noquote() << QStringLiteral("Registered %1 for the OAuth callback scheme")
                                                  .arg(QLatin1String(oauthDesktopEntryName));
    co_return true;
}

} // namespace orvane
