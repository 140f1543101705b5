#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/Task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvane {

// `integration`: a connected service (not a mail account), named by its
// sign-in.
enum class WebAuthProvider { google, microsoft, yahoo, integration };
// "Google", "Microsoft", "Yahoo", "the service".
QString webAuthProviderName(WebAuthProvider provider);

// The web sign-in session of the desktop: the provider's authorization page
// opens in the user's browser (LinkHandler::openSafe, https only), and the
// provider's redirect to one of our custom schemes comes back through the
// desktop entry, the single instance and AppDelegate::handleOpenURL, which
// offers it here first.
//
// Any page or local program can start a URL of our schemes, so a redirect is
// taken only when it carries the `state` of a pending sign-in of that scheme,
// and only once; anything else is dropped and the sign-in waits on.
//
// One sign-in per provider: a new one ends the older one as cancelled. Each
// launch ends exactly once. Main thread.
class WebAuthCallbackRouter : public QObject {
    Q_OBJECT
public:
    static WebAuthCallbackRouter &shared();

    struct Outcome {
        enum class Kind {
            callback,       // the redirect came back: `callback`
            endedWithError, // cancelled (Cancel, a newer sign-in): `errorDescription`
            didNotStart,    // the browser could not be asked to open the page
        };
        Kind kind = Kind::didNotStart;
        QUrl callback;
        QString errorDescription;
    };

    // Opens `url` and waits for the redirect to `callbackScheme` carrying
    // `state`.
    orvane::Task<Outcome> launch(WebAuthProvider provider, QUrl url, QString callbackScheme, QString state);
    // A connected service's sign-in, whose redirect URI is its own
    // (scheme, host and path): a redirect there comes back whatever its
    // `state`, for the caller to judge; other URLs of the scheme are not
    // taken. `displayName` names the service in the waiting dialog.
    orvane::Task<Outcome> launchIntegration(QUrl url, QUrl redirectURI, QString displayName, QString state);

    // True when `url` is an OAuth redirect: either a pending sign-in took it,
    // or it was dropped ("OAuth callback ignored"). False for other URLs.
    bool offer(const QUrl &url);

    // How a scheme that the desktop entry does not name (Google's follows the
    // client id) is made to reach this program; answers whether it now
    // does. None installed: nothing to do.
    using SchemeRegistrar = std::function<orvane::Task<bool>(QString scheme)>;
    void setSchemeRegistrar(SchemeRegistrar registrar) { m_registrar = std::move(registrar); }
    orvane::Task<bool> registerScheme(QString scheme) const;

    // Ends the provider's pending sign-in as cancelled; nothing when none.
    void cancel(WebAuthProvider provider);
    // The provider of the most recently started pending sign-in.
    std::optional<WebAuthProvider> pendingProvider() const;
    // Its name for the waiting dialog; empty when none is pending.
    QString pendingProviderName() const;

Q_SIGNALS:
    void pendingChanged();

private:
    struct Pending {
        WebAuthProvider provider;
        QString scheme;
        QString state;
        AsyncResult<Outcome> result;
        // A connected service's redirect URI and name; empty for mail sign-ins.
        QUrl redirect;
        QString displayName;
    };

    orvane::Task<Outcome> start(Pending pending, QUrl url);
    bool isCallbackScheme(const QString &scheme) const;
    // The pending connected-service sign-in whose redirect URI `url` is.
    std::optional<qsizetype> integrationFor(const QUrl &url) const;
    // Removes and answers the pending sign-in at `index`.
    void finish(qsizetype index, Outcome outcome);

    QList<Pending> m_pending;
    SchemeRegistrar m_registrar;
};

// The three providers' launchers: the callback URL unchanged, or the
// provider's error for each other outcome (Google and Yahoo:
// authenticationRequired; Microsoft: "Graph" "session_start_failed" or
// "auth_error").
orvane::Task<QUrl> launchGmailWebAuth(QUrl url, QString callbackScheme, QString state);
orvane::Task<QUrl> launchGraphWebAuth(QUrl url, QString callbackScheme, QString state);
orvane::Task<QUrl> launchYahooWebAuth(QUrl url, QString callbackScheme, QString state);

} // namespace orvane
