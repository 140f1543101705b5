#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

namespace orvane {

// What the TLS handshake of one connection showed, for judging the server
// after it: the certificates the peer sent (leaf first) and the authorities
// the session trusts besides the system's own store.
struct ServerTrust {
    QList<QSslCertificate> peerCertificateChain;
    QList<QSslCertificate> additionalAnchors;

    // Builds the chain from the leaf to a trusted root (the system's
    // authorities, /etc/ssl/certs, and the additional anchors) and checks it
    // for `host`: the name (or address) must be one the leaf is issued for,
    // for server authentication. Answers the verified chain, leaf first and
    // the trust anchor last, as DER; none when the chain does not verify.
    std::optional<QList<QByteArray>> evaluate(const QString &host) const;
};

} // namespace orvane
