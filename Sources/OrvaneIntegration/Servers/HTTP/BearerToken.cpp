#include "OrvaneIntegration/Servers/HTTP/BearerToken.h"

#include <QCryptographicHash>
#include <QList>

#include <openssl/crypto.h>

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
    const QByteArray a = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace orvane
