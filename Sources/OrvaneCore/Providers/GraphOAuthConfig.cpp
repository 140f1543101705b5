/*
 * Hands out the paths, scopes and addresses from which Microsoft sign-in requests are put
 * together. Fixed values are function-local statics returned by reference, while those that rest
 * on ProviderEndpoints or the bundle identifier are formed anew on each call. adminConsentURL()
 * joins both kinds into one address.
 */
#include "OrvaneCore/Providers/GraphOAuthConfig.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"


namespace orvane::GraphOAuthConfig {

namespace {
const QString &exchangeOnlineResource()
{
    static const QString value = QStringLiteral("https://outlook.office365.com");
    return value;
}
} // namespace

QString authorityBase()
{
    return ProviderEndpoints::current().microsoftAuthority;
}

const QString &commonTenant()
{
    static const QString value = QStringLiteral("common");
    return value;
}

const QString &tokenPath()
{
    static const QString value = QStringLiteral("/oauth2/v2.0/token");
    return value;
}

const QString &authorizePath()
{
    static const QString value = QStringLiteral("/oauth2/v2.0/authorize");
    return value;
}

QString graphBaseURL()
{
    return ProviderEndpoints::current().graph + QStringLiteral("/v1.0");
}

const QStringList &graphScopes()
{
    static const QStringList value{QStringLiteral("Mail.ReadWrite"), QStringLiteral("Mail.Send"),
                                   QStringLiteral("MailboxSettings.Read"), QStringLiteral("User.Read"),
                                   QStringLiteral("offline_access")};
    return value;
}

const QStringList &imapScopes()
{
    // The mail scopes carry their resource as a prefix, because the v2.0 endpoint reads a bare
    // name such as "Mail.Send" as a Microsoft Graph scope.
    static const QStringList value{exchangeOnlineResource() + QStringLiteral("/IMAP.AccessAsUser.All"),
                                   exchangeOnlineResource() + QStringLiteral("/SMTP.Send"),
                                   QStringLiteral("offline_access"),
                                   QStringLiteral("openid"),
                                   QStringLiteral("profile"),
                                   QStringLiteral("email")};
    return value;
}

const QStringList &scopes()
{
    static const QStringList value = graphScopes();
    return value;
}

QString redirectURI()
{
    return QStringLiteral("msauth.") + AppConstants::bundleIdentifier() + QStringLiteral("://auth");
}

std::optional<QUrl> adminConsentURL(const QString &clientID, const QString &tenantID,
                                    const std::optional<QString> &redirect)
{
    // StrictMode reports a character that may not stand in a URL as an error, where the default
    // mode would quietly repair it.
    const QUrl url(authorityBase() + QLatin1Char('/') + tenantID + QStringLiteral("/adminconsent"),
                   QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    // Works on a copy, since scopes() returns a reference to the list shared by all callers.
    QStringList consentScopes = scopes();
    consentScopes.removeAll(QStringLiteral("offline_access"));

    // Query items are encoded as URL components do it: a blank becomes %20,
    // while ":" and "/", which may stand in a query, stay as they are.
    const auto item = [](const char *name, const QString &value) {
        // "&" and "=" inside a value are encoded, so they cannot start another item: "a&b" becomes
        // "a%26b". The scopes come out as
        // "Mail.ReadWrite%20Mail.Send%20MailboxSettings.Read%20User.Read".
        return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value, ":/"));
    };
    const QString query = QStringList{item("client_id", clientID),
                                      item("redirect_uri", redirect.value_or(redirectURI())),
                                      item("scope", consentScopes.join(u' '))}
                              .join(u'&');
    QUrl result = url;
    // The items are already encoded; StrictMode takes them as they stand, and the check after it
    // catches a malformed query.
    result.setQuery(query, QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace orvane::GraphOAuthConfig
