#include "OrvaneUI/AccountSetup/WebAuthSessionModel.h"

#include "OrvaneNetwork/OAuth/WebAuthSession.h"

namespace orvane {

WebAuthSessionModel::WebAuthSessionModel(QObject *parent) : QObject(parent)
{
    connect(&WebAuthCallbackRouter::shared(), &WebAuthCallbackRouter::pendingChanged, this,
            &WebAuthSessionModel::changed);
}

bool WebAuthSessionModel::pending() const
{
    return WebAuthCallbackRouter::shared().pendingProvider().has_value();
}

QString WebAuthSessionModel::providerName() const
{
    return WebAuthCallbackRouter::shared().pendingProviderName();
}

QString WebAuthSessionModel::message() const
{
    const QString provider = providerName();
    if (provider.isEmpty())
        return {};
    return QStringLiteral("Continue signing in to %1 in your browser.").arg(provider);
}

void WebAuthSessionModel::cancel()
{
    if (const std::optional<WebAuthProvider> provider = WebAuthCallbackRouter::shared().pendingProvider())
        WebAuthCallbackRouter::shared().cancel(*provider);
}

} // namespace orvane
