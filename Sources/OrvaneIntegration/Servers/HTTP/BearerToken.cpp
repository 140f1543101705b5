#include "OrvaneIntegration/Servers/HTTP/BearerToken.h"

#include <QList>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace orvane {

std::optional<QByteArray> bearerCredential(const QByteArray &authorization)
{
    QList<QByteArray> pieces;
    for (const QByteArray &piece : authorization.split(' ')) {
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    if (pieces.size() != 2 || pieces.at(0).toLower() != "bearer")
        return std::nullopt;
    return pieces.at(1);
}

bool bearerTokensEqual(const QByteArray &presented, const QByteArray &expected)
{
    // OpenSSL's one-shot digest: the same SHA-256, with nothing allocated on
    // a path every protected request takes.
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(presented.constData()), size_t(presented.size()), a);
    SHA256(reinterpret_cast<const unsigned char *>(expected.constData()), size_t(expected.size()), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

} // namespace orvane
