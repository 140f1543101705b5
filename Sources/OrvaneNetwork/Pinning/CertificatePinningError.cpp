#include "OrvaneNetwork/Pinning/CertificatePinningError.h"

namespace orvane {

QString CertificatePinningError::description() const
{
    switch (m_kind) {
    case Kind::noPinMatchFound:
        return QStringLiteral("No certificate pin matched for domain ") + m_domain;
    case Kind::domainNotPinned:
        return QStringLiteral("Domain ") + m_domain + QStringLiteral(" has no pin configuration");
    case Kind::certificateChainEmpty:
        return QStringLiteral("Server certificate chain is empty");
    case Kind::publicKeyExtractionFailed:
        return QStringLiteral("Failed to extract public key from certificate");
    }
    return {};
}

} // namespace orvane
