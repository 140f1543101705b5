#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"

#include "OrvaneDomain/AccountSetup/AccountSetupLog.h"
#include "OrvaneDomain/Actions/BootTimeClock.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QUrl>

namespace orvane {

using namespace accountSetup;
using namespace std::chrono_literals;

namespace {

const QString kNoAddress = QStringLiteral("Could not determine email from authentication response");

std::function<orvane::Task<QString>()> tokenFunction(std::shared_ptr<OAuthAccessTokenSource> authenticator)
{
    return [authenticator]() -> orvane::Task<QString> { co_return co_await authenticator->validAccessToken(); };
}

std::function<orvane::Task<>(QString)> refusalFunction(std::shared_ptr<OAuthAccessTokenSource> authenticator)
{
    return [authenticator](QString token) -> orvane::Task<> { co_await authenticator->accessTokenRefused(token); };
}

// The item a re-authentication signs in under, apart from the account's own
// until the signed-in address has been checked.
QString pendingKey(const QString &key) { return key + QStringLiteral(".pending"); }

struct Race {
    AsyncResult<void> first;
    AsyncResult<void> connectEnded;
    std::shared_ptr<bool> timedOut = std::make_shared<bool>(false);
};

orvane::Task<> runConnect(std::shared_ptr<MailProvider> provider, Race race)
{
    try {
        co_await provider->connect();
        race.first.setValue();
    } catch (...) {
        race.first.setError(std::current_exception());
    }
    race.connectEnded.setValue();
}

orvane::Task<> runTimer(std::shared_ptr<net::ContinuousClock> clock, CancellationToken stop, Race race, QString host,
                        quint16 port)
{
    try {
        co_await clock->sleep(AccountSetupCoordinator::connectionTestTimeout, stop);
    } catch (...) {
        co_return;
    }
    if (race.first.setError(std::make_exception_ptr(AccountSetupError::connectionTestFailed(
            host, int(port), QStringLiteral("Connection timed out after 45 seconds")))))
        *race.timedOut = true;
}

} // namespace

std::shared_ptr<MailProvider> AccountSetupCoordinator::oauthIMAPEngine(
    const QString &accountID, const QString &email, const QString &imapHost, quint16 imapPort, bool imapTLS,
    const QString &smtpHost, quint16 smtpPort, std::shared_ptr<OAuthAccessTokenSource> authenticator) const
{
    auto smtp = SMTPProvider::create(smtpHost, smtpPort, smtpPort == 465,
                                     SMTPAuthMethod::xoauth2(email, tokenFunction(authenticator),
                                                             refusalFunction(authenticator)));
    auto engine = std::make_shared<imap::IMAPProvider>(
        accountID, imapHost, imapPort, imapTLS, email,
        imap::IMAPProvider::IMAPAuthMethod::oauth2(email, tokenFunction(authenticator), refusalFunction(authenticator)),
        std::move(smtp));
    configure(*engine);
    return engine;
}

orvane::Task<> AccountSetupCoordinator::raceConnect(std::shared_ptr<MailProvider> provider, QString host, quint16 port)
{
    const std::shared_ptr<net::ContinuousClock> clock = m_services.clock ? m_services.clock : BootTimeClock::shared();
    const Race race;
    const CancellationToken stopTimer;
    detach(runConnect(provider, race), QStringLiteral("AccountSetupCoordinator connection test"));
    detach(runTimer(clock, stopTimer, race, host, port), QStringLiteral("AccountSetupCoordinator connection timer"));
    std::exception_ptr failure;
    try {
        co_await race.first;
    } catch (...) {
        failure = std::current_exception();
    }
    stopTimer.cancel();
    if (!failure)
        co_return;
    // A login that hangs does not end by itself: disconnecting drops the
    // connection it waits on. The setup reports only once it has ended, so
    // no attempt outlives the call.
    if (*race.timedOut)
        co_await disconnectQuietly(provider);
    co_await race.connectEnded;
    std::rethrow_exception(failure);
}

orvane::Task<> AccountSetupCoordinator::testConnection(std::shared_ptr<MailProvider> engine, QString host,
                                                      quint16 port, bool raced)
{
    std::optional<QString> failure;
    try {
        if (raced)
            co_await raceConnect(engine, host, port);
        else
            co_await engine->connect();
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        logUnhandled(*failure);
        throw AccountSetupError::connectionTestFailed(host, int(port), *failure);
    }
}

// MARK: - Google

orvane::Task<QString> AccountSetupCoordinator::fetchGmailEmail(QString accessToken)
{
    const ProviderEndpoints endpoints = ProviderEndpoints::current();
    const QUrl url(endpoints.gmailAPI + QStringLiteral("/gmail/v1/users/me/profile"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw AccountSetupError::authenticationFailed(QStringLiteral("Invalid Gmail profile URL"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!endpoints.caFile.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromPath(endpoints.caFile, QSsl::Pem));
    net::EphemeralHTTPSession session({15s, 15s}, tls);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    const net::HTTPResponse response = co_await session.get(request);
    if (!response.statusCode || *response.statusCode < 200 || *response.statusCode > 299)
        throw AccountSetupError::authenticationFailed(QStringLiteral("Failed to fetch Gmail profile"));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (!document.isObject())
        throw JsonDecodingError(QString(), QStringLiteral("The profile is not a JSON object."));
    const QJsonValue address = document.object().value(QLatin1String("emailAddress"));
    if (!address.isString())
        throw JsonDecodingError(QStringLiteral("emailAddress"), QStringLiteral("A text value is required."));
    co_return address.toString();
}

orvane::Task<Account> AccountSetupCoordinator::addGmailAccount(AccountOwner owner, AccountTier tier)
{
    qCInfo(lcAccountSetup) << "Starting Gmail account setup";
    if (m_credentials.gmailClientID.isEmpty())
        throw AccountSetupError::credentialsNotConfigured(QStringLiteral("Gmail"));
    requireRoomForAccount();
    const QString id = newAccountID();
    const QString key = keychainKey(QStringLiteral("gmail"), id);
    auto authenticator =
        std::make_shared<GmailAuthenticator>(m_credentials.gmailClientID, id, key, authenticationServices());

    OAuthToken token;
    std::optional<QString> signInFailure;
    try {
        token = co_await authenticator->authorize(true);
    } catch (...) {
        signInFailure = errorDescription(std::current_exception());
    }
    if (signInFailure) {
        logUnhandled(*signInFailure);
        throw AccountSetupError::authenticationFailed(*signInFailure);
    }

    const QString email = co_await fetchGmailEmail(token.accessToken);
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Gmail OAuth succeeded for %1").arg(privateValue(email));

    const ProviderEndpoints endpoints = ProviderEndpoints::current();
    const ProviderEndpoints::MailServer imapServer = endpoints.gmailIMAP;
    const ProviderEndpoints::MailServer smtpServer = endpoints.gmailSMTP;
    const std::shared_ptr<MailProvider> engine =
        oauthIMAPEngine(id, email, imapServer.host, imapServer.port, WellKnownProvider::gmail().useTLS,
                        smtpServer.host, smtpServer.port, authenticator);

    co_await testConnection(engine, imapServer.host, imapServer.port, true);

    const Account account =
        newAccount(id, email, displayNameFromAddress(email), EmailProvider::gmail,
                   {imapServer.host, imapServer.port, smtpServer.host, smtpServer.port}, key, owner, tier);
    co_await saveAccountAndRegister(account, engine, ConnectionEntry::ProviderType::imap);
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Gmail account setup complete: %1").arg(privateValue(email));
    co_return account;
}

orvane::Task<> AccountSetupCoordinator::reauthenticateGmail(QString accountID, QString email,
                                                            std::optional<QString> keychainKey)
{
    if (m_credentials.gmailClientID.isEmpty())
        throw AccountSetupError::credentialsNotConfigured(QStringLiteral("Gmail"));
    const QString key = keychainKey.value_or(AccountSetupCoordinator::keychainKey(QStringLiteral("gmail"), accountID));
    const QString pending = pendingKey(key);
    auto authenticator =
        std::make_shared<GmailAuthenticator>(m_credentials.gmailClientID, accountID, pending, authenticationServices());
    const OAuthToken token = co_await authenticator->authorize(false);
    std::optional<QString> signedIn;
    try {
        signedIn = co_await fetchGmailEmail(token.accessToken);
    } catch (...) {
        // Without the profile nothing shows whose mailbox this is.
    }
    co_await adoptReauthenticatedToken(pending, key, signedIn, email);
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Gmail re-authentication succeeded for account %1").arg(privateValue(accountID));
}

// MARK: - Microsoft

AccountSetupError AccountSetupCoordinator::microsoftSignInFailure(const std::exception_ptr &failure,
                                                                  const QString &tenant)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailProviderError &error) {
        qCCritical(lcAccountSetup).noquote()
            << QStringLiteral("Unhandled provider error in AccountSetupCoordinator: %1").arg(error.description());
        if (error.kind() == MailProviderError::Kind::providerSpecific &&
            error.providerCode() == QLatin1String("admin_consent_required"))
            return AccountSetupError::adminConsentRequired(tenant.isEmpty() ? QStringLiteral("your organization")
                                                                            : tenant);
        return AccountSetupError::authenticationFailed(error.description());
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        logUnhandled(description);
        return AccountSetupError::authenticationFailed(description);
    }
}

orvane::Task<AccountSetupCoordinator::MicrosoftSignIn>
AccountSetupCoordinator::signInNewMicrosoftAccount(QString kind, QStringList scopes)
{
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Starting Microsoft account setup (%1)").arg(kind);
    if (m_credentials.graphClientID.isEmpty())
        throw AccountSetupError::credentialsNotConfigured(QStringLiteral("Microsoft"));
    requireRoomForAccount();
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Microsoft account setup (%1): credentials check passed (clientID prefix=%2)")
               .arg(kind, m_credentials.graphClientID.left(4));
    MicrosoftSignIn signIn;
    signIn.accountID = newAccountID();
    signIn.keychainKey = keychainKey(QStringLiteral("graph"), signIn.accountID);
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Microsoft account setup (%1): creating GraphAuthenticator (tenant=%2, scopes=%3)")
               .arg(kind, m_credentials.graphTenantID, QString::number(scopes.size()));
    signIn.authenticator =
        std::make_shared<GraphAuthenticator>(m_credentials.graphClientID, m_credentials.graphTenantID,
                                             signIn.accountID, signIn.keychainKey, scopes, authenticationServices());
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Microsoft account setup (%1): calling authorize()").arg(kind);
    std::exception_ptr failure;
    try {
        co_await signIn.authenticator->authorize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw microsoftSignInFailure(failure, m_credentials.graphTenantID);
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Microsoft account setup (%1): authorize() returned successfully").arg(kind);
    co_return signIn;
}

orvane::Task<Account> AccountSetupCoordinator::addMicrosoftGraphAccount(AccountOwner owner, AccountTier tier)
{
    const MicrosoftSignIn signIn =
        co_await signInNewMicrosoftAccount(QStringLiteral("Graph API"), GraphOAuthConfig::graphScopes());
    const std::shared_ptr<GraphAuthenticator> &authenticator = signIn.authenticator;

    QString email;
    QString displayName;
    if (const std::optional<QString> claimed = authenticator->authorizedEmail()) {
        email = *claimed;
        displayName = displayNameFromAddress(email);
    } else {
        std::optional<GraphAuthenticator::GraphUser> user;
        try {
            user = co_await authenticator->fetchEmailFromGraphMe();
        } catch (...) {
        }
        if (!user)
            throw AccountSetupError::authenticationFailed(kNoAddress);
        email = user->email;
        displayName = user->displayName.value_or(displayNameFromAddress(email));
    }
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Microsoft Graph OAuth succeeded for %1").arg(privateValue(email));

    auto engine = std::make_shared<GraphProvider>(signIn.accountID, authenticator, std::nullopt);
    configure(*engine);
    const QString graphHost = QUrl(ProviderEndpoints::current().graph).host();
    co_await testConnection(engine, graphHost, 443, false);

    const Account account = newAccount(signIn.accountID, email, displayName, EmailProvider::outlookGraph,
                                       {graphHost, 443, graphHost, 443}, signIn.keychainKey, owner, tier);
    co_await saveAccountAndRegister(account, engine, ConnectionEntry::ProviderType::graph);
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Microsoft Graph account setup complete: %1").arg(privateValue(email));
    co_return account;
}

orvane::Task<Account> AccountSetupCoordinator::addMicrosoftAccount(AccountOwner owner, AccountTier tier)
{
    const MicrosoftSignIn signIn =
        co_await signInNewMicrosoftAccount(QStringLiteral("IMAP OAuth"), GraphOAuthConfig::imapScopes());
    const std::shared_ptr<GraphAuthenticator> &authenticator = signIn.authenticator;

    std::optional<QString> email = authenticator->authorizedEmail();
    if (!email)
        email = co_await authenticator->fetchEmailFromUserInfo();
    if (!email)
        throw AccountSetupError::authenticationFailed(kNoAddress);
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Microsoft IMAP OAuth succeeded for %1").arg(privateValue(*email));

    const ProviderEndpoints endpoints = ProviderEndpoints::current();
    const ProviderEndpoints::MailServer imapServer = endpoints.microsoftIMAP;
    const ProviderEndpoints::MailServer smtpServer = endpoints.microsoftSMTP;
    const std::shared_ptr<MailProvider> engine =
        oauthIMAPEngine(signIn.accountID, *email, imapServer.host, imapServer.port,
                        WellKnownProvider::outlookMicrosoft().useTLS, smtpServer.host, smtpServer.port, authenticator);
    co_await testConnection(engine, imapServer.host, imapServer.port, false);

    const Account account = newAccount(signIn.accountID, *email, displayNameFromAddress(*email),
                                       EmailProvider::outlook,
                                       {imapServer.host, imapServer.port, smtpServer.host, smtpServer.port},
                                       signIn.keychainKey, owner, tier);
    co_await saveAccountAndRegister(account, engine, ConnectionEntry::ProviderType::imap);
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Microsoft IMAP account setup complete: %1").arg(privateValue(*email));
    co_return account;
}

orvane::Task<> AccountSetupCoordinator::reauthenticateMicrosoft(QString accountID, QString email,
                                                                std::optional<QString> keychainKey,
                                                                bool useGraphScopes)
{
    if (m_credentials.graphClientID.isEmpty())
        throw AccountSetupError::credentialsNotConfigured(QStringLiteral("Microsoft"));
    const QStringList &scopes = useGraphScopes ? GraphOAuthConfig::graphScopes() : GraphOAuthConfig::imapScopes();
    const QString key = keychainKey.value_or(AccountSetupCoordinator::keychainKey(QStringLiteral("graph"), accountID));
    const QString pending = pendingKey(key);
    auto authenticator = std::make_shared<GraphAuthenticator>(m_credentials.graphClientID, m_credentials.graphTenantID,
                                                              accountID, pending, scopes, authenticationServices());
    co_await authenticator->authorize();
    std::optional<QString> signedIn = authenticator->authorizedEmail();
    if (!signedIn) {
        if (useGraphScopes) {
            try {
                if (const auto user = co_await authenticator->fetchEmailFromGraphMe())
                    signedIn = user->email;
            } catch (...) {
            }
        } else {
            signedIn = co_await authenticator->fetchEmailFromUserInfo();
        }
    }
    co_await adoptReauthenticatedToken(pending, key, signedIn, email);
    qCInfo(lcAccountSetup).noquote() << QStringLiteral("Microsoft re-authentication succeeded for account %1 (scopes: %2)")
                                            .arg(privateValue(accountID), useGraphScopes ? QStringLiteral("graph")
                                                                                         : QStringLiteral("imap"));
}

// MARK: - Re-authentication's token

orvane::Task<> AccountSetupCoordinator::adoptReauthenticatedToken(QString temporaryKey, QString key,
                                                                  std::optional<QString> signedIn, QString expected)
{
    KeychainManager &store = keychain();
    const bool matches =
        signedIn && signedIn->trimmed().compare(expected.trimmed(), Qt::CaseInsensitive) == 0 && !expected.isEmpty();
    if (!matches) {
        // Another mailbox's token must never be synced into this account.
        try {
            co_await store.deleteItem(temporaryKey);
        } catch (...) {
        }
        qCCritical(lcAccountSetup).noquote()
            << QStringLiteral("Re-authentication signed in to %1 instead of %2; the new token was discarded")
                   .arg(privateValue(signedIn.value_or(QString())), privateValue(expected));
        throw AccountSetupError::authenticationFailed(QStringLiteral("The account you signed in to is not ") +
                                                      expected + QLatin1Char('.'));
    }
    OAuthToken token = co_await store.loadObject<OAuthToken>(temporaryKey);
    if (!token.refreshToken) {
        // A sign-in without the consent page may bring no refresh token;
        // the account's earlier grant still serves.
        try {
            token.refreshToken = (co_await store.loadObject<OAuthToken>(key)).refreshToken;
        } catch (...) {
        }
    }
    co_await store.save(key, token);
    try {
        co_await store.deleteItem(temporaryKey);
    } catch (...) {
    }
}

} // namespace orvane
