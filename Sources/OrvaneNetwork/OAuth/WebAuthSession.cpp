#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcWebAuth, "WebAuthSession")
ORVANE_LOG_CATEGORY(lcGraphWebAuth, "GraphWebAuth")

const QString cancelledText = QStringLiteral("The sign-in was cancelled.");

// The URL as far as a log line may show it: no query, so neither a code nor a
// state.
QString withoutQuery(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
}

} // namespace

QString webAuthProviderName(WebAuthProvider provider)
{
    switch (provider) {
    case WebAuthProvider::google:
        return QStringLiteral("Google");
    case WebAuthProvider::microsoft:
        return QStringLiteral("Microsoft");
    case WebAuthProvider::yahoo:
        return QStringLiteral("Yahoo");
    case WebAuthProvider::integration:
        return QStringLiteral("the service");
    }
    return {};
}

WebAuthCallbackRouter &WebAuthCallbackRouter::shared()
{
    static WebAuthCallbackRouter instance;
    return instance;
}

orvane::Task<WebAuthCallbackRouter::Outcome> WebAuthCallbackRouter::launch(WebAuthProvider provider, QUrl url,
                                                                           QString callbackScheme, QString state)
{
    cancel(provider);
    return start({provider, callbackScheme.toLower(), std::move(state), {}, {}, {}}, std::move(url));
}

orvane::Task<WebAuthCallbackRouter::Outcome> WebAuthCallbackRouter::launchIntegration(QUrl url, QUrl redirectURI,
                                                                                      QString displayName,
                                                                                      QString state)
{
    // One sign-in per redirect URI: a newer one ends the older.
    if (const std::optional<qsizetype> older = integrationFor(redirectURI))
        finish(*older, {Outcome::Kind::endedWithError, {}, cancelledText});
    const QString scheme = redirectURI.scheme().toLower();
    return start({WebAuthProvider::integration, scheme, std::move(state), {}, std::move(redirectURI),
                  std::move(displayName)},
                 std::move(url));
}

orvane::Task<WebAuthCallbackRouter::Outcome> WebAuthCallbackRouter::start(Pending pending, QUrl url)
{
    const AsyncResult<Outcome> result;
    pending.result = result;
    const QString state = pending.state;
    const WebAuthProvider provider = pending.provider;
    m_pending.append(std::move(pending));
    Q_EMIT pendingChanged();

    if (!LinkHandler::openSafe(url, {QStringLiteral("https")})) {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).provider == provider && m_pending.at(i).state == state) {
                finish(i, {Outcome::Kind::didNotStart, {}, {}});
                break;
            }
        }
    }
    co_return co_await result;
}

std::optional<qsizetype> WebAuthCallbackRouter::integrationFor(const QUrl &url) const
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const QUrl &redirect = m_pending.at(i).redirect;
        if (!redirect.isEmpty() && url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
            && url.host().compare(redirect.host(), Qt::CaseInsensitive) == 0 && url.path() == redirect.path())
            return i;
    }
    return std::nullopt;
}

bool WebAuthCallbackRouter::isCallbackScheme(const QString &scheme) const
{
    const QString bundle = AppConstants::bundleIdentifier().toLower();
    if (scheme == bundle || scheme == QStringLiteral("msauth.") + bundle)
        return true;
    for (const Pending &pending : m_pending) {
        if (pending.scheme == scheme && pending.redirect.isEmpty())
            return true;
    }
    return false;
}

bool WebAuthCallbackRouter::offer(const QUrl &url)
{
    if (const std::optional<qsizetype> integration = integrationFor(url)) {
        qCInfo(lcWebAuth).noquote()
            << QStringLiteral("OAuth callback received for the %1 sign-in").arg(m_pending.at(*integration).displayName);
        finish(*integration, {Outcome::Kind::callback, url, {}});
        return true;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !isCallbackScheme(scheme))
        return false;
    const std::optional<QString> state = oauth::firstQueryValue(url, QStringLiteral("state"));
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const Pending &pending = m_pending.at(i);
        if (state && pending.scheme == scheme && pending.state == *state) {
            qCInfo(lcWebAuth).noquote() << QStringLiteral("OAuth callback received for the %1 sign-in")
                                               .arg(webAuthProviderName(pending.provider));
            finish(i, {Outcome::Kind::callback, url, {}});
            return true;
        }
    }
    qCWarning(lcWebAuth).noquote() << QStringLiteral("OAuth callback ignored: %1").arg(withoutQuery(url));
    return true;
}

void WebAuthCallbackRouter::cancel(WebAuthProvider provider)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).provider == provider) {
            finish(i, {Outcome::Kind::endedWithError, {}, cancelledText});
            return;
        }
    }
}

orvane::Task<bool> WebAuthCallbackRouter::registerScheme(QString scheme) const
{
    if (!m_registrar)
        co_return true;
    // A copy: a registrar installed while this one runs does not pull it away.
    const SchemeRegistrar registrar = m_registrar;
    co_return co_await registrar(std::move(scheme));
}

std::optional<WebAuthProvider> WebAuthCallbackRouter::pendingProvider() const
{
    if (m_pending.isEmpty())
        return std::nullopt;
    return m_pending.constLast().provider;
}

QString WebAuthCallbackRouter::pendingProviderName() const
{
    if (m_pending.isEmpty())
        return {};
    const Pending &pending = m_pending.constLast();
    return pending.displayName.isEmpty() ? webAuthProviderName(pending.provider) : pending.displayName;
}

void WebAuthCallbackRouter::finish(qsizetype index, Outcome outcome)
{
    const Pending pending = m_pending.takeAt(index);
    pending.result.setValue(std::move(outcome));
    Q_EMIT pendingChanged();
}

namespace {

// Google's and Yahoo's launchers: every outcome but the redirect asks for a
// new sign-in, whatever the browser said.
orvane::Task<QUrl> launchAskingForSignIn(WebAuthProvider provider, QUrl url, QString callbackScheme, QString state)
{
    const WebAuthCallbackRouter::Outcome outcome = co_await WebAuthCallbackRouter::shared().launch(
        provider, std::move(url), std::move(callbackScheme), std::move(state));
    if (outcome.kind != WebAuthCallbackRouter::Outcome::Kind::callback)
        throw MailProviderError::authenticationRequired();
    co_return outcome.callback;
}

} // namespace

orvane::Task<QUrl> launchGmailWebAuth(QUrl url, QString callbackScheme, QString state)
{
    // Google's redirect goes to a scheme made from the client id, which the
    // desktop has to learn is ours before the browser is sent there.
    if (!co_await WebAuthCallbackRouter::shared().registerScheme(callbackScheme))
        throw MailProviderError::authenticationRequired();
    co_return co_await launchAskingForSignIn(WebAuthProvider::google, std::move(url), std::move(callbackScheme),
                                             std::move(state));
}

orvane::Task<QUrl> launchYahooWebAuth(QUrl url, QString callbackScheme, QString state)
{
    return launchAskingForSignIn(WebAuthProvider::yahoo, std::move(url), std::move(callbackScheme), std::move(state));
}

orvane::Task<QUrl> launchGraphWebAuth(QUrl url, QString callbackScheme, QString state)
{
    using Kind = WebAuthCallbackRouter::Outcome::Kind;
    qCInfo(lcGraphWebAuth, "Graph web auth: launching auth URL");
    qCDebug(lcGraphWebAuth).noquote() << QStringLiteral("Graph web auth: callback scheme: %1").arg(callbackScheme);
    const WebAuthCallbackRouter::Outcome outcome = co_await WebAuthCallbackRouter::shared().launch(
        WebAuthProvider::microsoft, std::move(url), std::move(callbackScheme), std::move(state));
    switch (outcome.kind) {
    case Kind::didNotStart:
        qCCritical(lcGraphWebAuth, "Graph web auth: the browser did not start");
        throw MailProviderError::providerSpecific(QStringLiteral("Graph"), QStringLiteral("session_start_failed"),
                                                  QStringLiteral("Could not present Microsoft sign-in window. Please try again."));
    case Kind::endedWithError:
        qCCritical(lcGraphWebAuth).noquote() << QStringLiteral("Graph web auth: error — %1").arg(outcome.errorDescription);
        throw MailProviderError::providerSpecific(QStringLiteral("Graph"), QStringLiteral("auth_error"),
                                                  outcome.errorDescription);
    case Kind::callback:
        break;
    }
    qCInfo(lcGraphWebAuth, "Graph web auth: received callback URL");
    co_return outcome.callback;
}

} // namespace orvane
