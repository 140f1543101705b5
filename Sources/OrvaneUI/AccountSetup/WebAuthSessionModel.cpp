/*
 * Shows a router's pending browser sign-in as properties for the window. Nothing is cached: each
 * getter asks the router when called, and the router's pendingChanged is passed on as the one
 * signal that covers them all. Without a router the getters answer false or empty, and cancel does
 * nothing.
 */
#include "OrvaneUI/AccountSetup/WebAuthSessionModel.h"

#include "OrvaneNetwork/OAuth/WebAuthSession.h"

namespace orvane {

WebAuthSessionModel::WebAuthSessionModel(QObject *parent) : QObject(parent) {}

void WebAuthSessionModel::follow(WebAuthCallbackRouter *router)
{
    if (router == m_router)
        return;
    if (m_router)
        disconnect(m_router, nullptr, this, nullptr);
    m_router = router;
    if (router)
        connect(router, &WebAuthCallbackRouter::pendingChanged, this, &WebAuthSessionModel::changed);
    // Emitted for a null router too, so that bindings drop the previous router's provider.
    Q_EMIT changed();
}

bool WebAuthSessionModel::pending() const
{
    return m_router && m_router->pendingProvider().has_value();
}

QString WebAuthSessionModel::providerName() const
{
    return m_router ? m_router->pendingProviderName() : QString();
}

QString WebAuthSessionModel::message() const
{
    const QString provider = providerName();
    // No name means no sentence, rather than one with a gap in it.
    if (provider.isEmpty())
        return {};
    return QStringLiteral("Continue signing in to %1 in your browser.").arg(provider);
}

void WebAuthSessionModel::cancel()
{
    if (!m_router)
        return;
    if (const std::optional<WebAuthProvider> provider = m_router->pendingProvider())
        m_router->cancel(*provider);
}

} // namespace orvane
