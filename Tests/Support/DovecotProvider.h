#pragma once

// The mail engine the suites use to reach a fixture Dovecot as one of its
// users: TLS on the server's IMAPS port, its password, and trust in the
// fixture's own authority. Returned unconnected; header-only because only
// suites that already link the network library include it.

#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "TestServers.h"

#include <memory>

namespace orvane::test {

inline std::shared_ptr<imap::IMAPProvider> dovecotProvider(const DovecotServer &server, const QString &accountID,
                                                     const QString &user = QStringLiteral("alice"))
{
    auto provider = std::make_shared<imap::IMAPProvider>(accountID, server.host(), server.imapsPort(), true, user,
                                                   imap::IMAPProvider::IMAPAuthMethod::withPassword(server.password(user)),
                                                   nullptr);
    provider->setExtraCaCertificates(server.caCertificates());
    return provider;
}

} // namespace orvane::test
