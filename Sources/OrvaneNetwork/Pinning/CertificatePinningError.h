#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

namespace orvane {

// The pinning failures as errors, for callers that report them. The pinner
// itself answers true or false and raises none of them.
class CertificatePinningError : public OrvaneError {
public:
    enum class Kind { noPinMatchFound, domainNotPinned, certificateChainEmpty, publicKeyExtractionFailed };

    static CertificatePinningError noPinMatchFound(QString domain) { return {Kind::noPinMatchFound, std::move(domain)}; }
    static CertificatePinningError domainNotPinned(QString domain) { return {Kind::domainNotPinned, std::move(domain)}; }
    static CertificatePinningError certificateChainEmpty() { return {Kind::certificateChainEmpty, {}}; }
    static CertificatePinningError publicKeyExtractionFailed() { return {Kind::publicKeyExtractionFailed, {}}; }

    Kind kind() const { return m_kind; }
    // The host of noPinMatchFound and domainNotPinned (domain() is the
    // error family).
    const QString &domainName() const { return m_domain; }

    QString description() const override;

private:
    CertificatePinningError(Kind kind, QString domain) : m_kind(kind), m_domain(std::move(domain)) {}

    Kind m_kind;
    QString m_domain;
};

} // namespace orvane
