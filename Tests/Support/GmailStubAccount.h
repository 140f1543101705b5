#pragma once

// Header-only: only suites that link the network library include it.
#include "AwaitTask.h"
#include "GmailStub.h"
#include "OAuthStub.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <QFile>
#include <QTemporaryDir>

namespace orvane::test {

// The sentence of the error `task` ends with; empty when it succeeds.
template<typename T>
QString failureOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return {};
}

// Points the endpoints at the token stub and the Gmail stub, trusting both
// their authorities, and stores a due token for `accountID`: the first
// request refreshes it at the token stub, which issues the one access token
// the mailbox takes. Returns the account's authenticator.
inline std::shared_ptr<GmailAuthenticator> gmailStubAccount(const OAuthStub &oauth, const GmailStub &gmail,
                                                            const QTemporaryDir &caDir, const QString &accountID,
                                                            const QString &grant, SecurityAuditLog *audit)
{
    QFile ca(caDir.filePath(QStringLiteral("ca.pem")));
    if (!ca.open(QIODevice::WriteOnly))
        return nullptr;
    for (const QString &path : {oauth.caPath(), gmail.caPath()}) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly))
            return nullptr;
        ca.write(part.readAll());
    }
    ca.close();
    ProviderEndpoints endpoints = oauth.endpoints();
    endpoints.gmailAPI = gmail.base();
    endpoints.caFile = ca.fileName();
    ProviderEndpoints::setCurrent(endpoints);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    awaitTask(KeychainManager::shared().save(
        QStringLiteral("com.orvane.keychain.gmail.") + accountID,
        OAuthToken{QStringLiteral("expired"), grant, QStringLiteral("Bearer"), now.addSecs(-60),
                   {GmailOAuthConfig::fullMailScope()}, now.addSecs(-3660)}));
    return std::make_shared<GmailAuthenticator>(QStringLiteral("stub-client.apps.example"), accountID, std::nullopt,
                                                OAuthAuthenticatorServices{nullptr, audit});
}

} // namespace orvane::test
