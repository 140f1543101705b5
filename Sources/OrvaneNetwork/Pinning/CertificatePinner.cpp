#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include "OrvaneNetwork/Pinning/PinningLog.h"
#include "OrvaneNetwork/Pinning/PinningSessionDelegate.h"
#include "OrvaneNetwork/SMIME/OpenSSLHandles.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"

#include <QCryptographicHash>
#include <QMutexLocker>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace orvane {

// The built-in pins are the SPKI digests of the authorities that issue the
// providers' certificates, computed from the published certificates with
//   openssl x509 -pubkey -noout -in X.pem | openssl pkey -pubin -outform der
//     | openssl dgst -sha256 -binary | base64
// The roots are those of the Mozilla root store (Debian's ca-certificates,
// /usr/share/ca-certificates/mozilla/); each intermediate's certificate was
// checked against its issuer there. A match anywhere in the verified chain is
// enough, so both the issuing intermediate and its root are pinned: a host
// keeps working while either of them is replaced.

const QString &CertificatePinner::googleSignInHost()
{
    static const QString host = QStringLiteral("accounts.google.com");
    return host;
}

const QString &CertificatePinner::googleTokenHost()
{
    static const QString host = QStringLiteral("oauth2.googleapis.com");
    return host;
}

const QString &CertificatePinner::gmailAPIHost()
{
    static const QString host = QStringLiteral("gmail.googleapis.com");
    return host;
}

const QString &CertificatePinner::microsoftSignInHost()
{
    static const QString host = QStringLiteral("login.microsoftonline.com");
    return host;
}

const QString &CertificatePinner::microsoftGraphHost()
{
    static const QString host = QStringLiteral("graph.microsoft.com");
    return host;
}

const QStringList &CertificatePinner::googleAcceptedHashes()
{
    static const QStringList hashes{
        // GTS WE2 (ECDSA P-256, issued by GTS Root R4)
        QStringLiteral("vh78KSg1Ry4NaqGDV10w/cTb9VH3BQUZoCWNa93W/EY="),
        // GTS WR2 (RSA 2048, issued by GTS Root R1)
        QStringLiteral("YPtHaftLw6/0vnc2BnNKGF54xiCA28WFcccjkA4ypCM="),
        // GTS Root R4 (GTS_Root_R4.crt, ECDSA P-384)
        QStringLiteral("mEflZT5enoR1FuXLgYYGqnVEoZvmf9c2bVBpiOjYQ0c="),
        // GTS Root R1 (GTS_Root_R1.crt, RSA 4096)
        QStringLiteral("hxqRlPTu1bMS/0DITB1SSu0vd4u/8l8TjPgfaAp63Gc="),
    };
    return hashes;
}

const QStringList &CertificatePinner::microsoftAcceptedHashes()
{
    static const QStringList hashes{
        // DigiCert Global G2 TLS RSA SHA256 2020 CA1 (RSA 2048, issued by DigiCert Global Root G2)
        QStringLiteral("Wec45nQiFwKvHtuHxSAMGkt19k+uPSw9JlEkxhvYPHk="),
        // DigiCert Global Root G2 (DigiCert_Global_Root_G2.crt, RSA 2048)
        QStringLiteral("i7WTqTvh0OioIruIfFR4kMPnBqrS2rdiVPl/s2uC/CY="),
        // Microsoft TLS G2 RSA CA OCSP 04 (RSA 4096, issued by Microsoft TLS RSA Root G2)
        QStringLiteral("Cgcdqp4tWwaW/5zVT0SzM3JVarwR9qZzaApjgFqeVic="),
        // Microsoft Azure RSA TLS Issuing CA 03 (RSA 4096, issued by DigiCert Global Root G2)
        QStringLiteral("ZkWBotC4nL+Ba/kXaVPx7TpoRSF9uwxEAuufz67J7sQ="),
        // Microsoft TLS RSA Root G2 (RSA 4096; not in the Mozilla store, reached
        // through its edition cross-signed by DigiCert Global Root G2)
        QStringLiteral("SwPJlmyGOywAipWl7ZJUBwRIx7IZ0oMQL2psW26OKs0="),
    };
    return hashes;
}

const PinSet &CertificatePinner::googlePins()
{
    static const PinSet set{googleSignInHost(), googleAcceptedHashes(), true};
    return set;
}

const PinSet &CertificatePinner::googleAPIPins()
{
    static const PinSet set{googleTokenHost(), googleAcceptedHashes(), true};
    return set;
}

const PinSet &CertificatePinner::gmailAPIPins()
{
    static const PinSet set{gmailAPIHost(), googleAcceptedHashes(), true};
    return set;
}

const PinSet &CertificatePinner::microsoftPins()
{
    static const PinSet set{microsoftSignInHost(), microsoftAcceptedHashes(), true};
    return set;
}

const PinSet &CertificatePinner::microsoftGraphPins()
{
    static const PinSet set{microsoftGraphHost(), microsoftAcceptedHashes(), true};
    return set;
}

const QList<PinSet> &CertificatePinner::defaultPinSets()
{
    static const QList<PinSet> sets{googlePins(), googleAPIPins(), gmailAPIPins(), microsoftPins(),
                                    microsoftGraphPins()};
    return sets;
}

std::shared_ptr<CertificatePinner> CertificatePinner::create(QList<PinSet> pinSets, bool enforced,
                                                             bool allowUnpinnedHosts)
{
    return std::make_shared<CertificatePinner>(Passkey{}, std::move(pinSets), enforced, allowUnpinnedHosts);
}

CertificatePinner::CertificatePinner(Passkey, QList<PinSet> pinSets, bool enforced, bool allowUnpinnedHosts)
    : m_pinStore(std::move(pinSets)), m_enforcementEnabled(enforced), m_allowUnpinnedHosts(allowUnpinnedHosts)
{
}

CertificatePinner::~CertificatePinner() = default;

QSet<QString> CertificatePinner::PinStore::pins(const QString &host) const
{
    QMutexLocker lock(&m_mutex);
    QSet<QString> result;
    for (const PinSet &set : m_storage) {
        if (set.matches(host)) {
            for (const QString &pin : set.pins)
                result.insert(pin);
        }
    }
    return result;
}

void CertificatePinner::PinStore::append(const QList<PinSet> &sets)
{
    QMutexLocker lock(&m_mutex);
    m_storage.append(sets);
}

PinningSessionDelegate *CertificatePinner::sessionDelegate(QNetworkAccessManager *session)
{
    return new PinningSessionDelegate(shared_from_this(), session);
}

bool CertificatePinner::isHostPinned(const QString &host) const
{
    return !m_pinStore.pins(host).isEmpty();
}

void CertificatePinner::addPins(const QList<PinSet> &pinSets)
{
    m_pinStore.append(pinSets);
}

bool CertificatePinner::validate(const ServerTrust &trust, const QString &host) const
{
    const std::optional<QList<QByteArray>> chain = trust.evaluate(host);
    if (!chain) {
        qCWarning(lcCertificatePinning, "Certificate chain of %s did not verify", qUtf8Printable(host));
        return false;
    }

    const QSet<QString> pins = m_pinStore.pins(host);
    if (pins.isEmpty())
        return m_allowUnpinnedHosts;

    const QStringList chainHashes = extractPublicKeyHashes(*chain);
    if (chainHashes.isEmpty()) {
        qCCritical(lcCertificatePinning, "Empty certificate chain for %s", qUtf8Printable(host));
        return !m_enforcementEnabled;
    }
    for (const QString &hash : chainHashes) {
        if (pins.contains(hash)) {
            qCDebug(lcCertificatePinning, "Certificate pin matched for %s", qUtf8Printable(host));
            return true;
        }
    }

    qCCritical(lcCertificatePinning, "Certificate pin mismatch for %s. Chain hashes: %s", qUtf8Printable(host),
               qUtf8Printable(chainHashes.join(QStringLiteral(", "))));
    if (m_enforcementEnabled) {
        NotificationCenter::defaultCenter().post(orvCertPinFallback, host);
        return false;
    }
    qCCritical(lcCertificatePinning, "Pin enforcement disabled \u2014 allowing connection to %s", qUtf8Printable(host));
    return true;
}

QStringList CertificatePinner::extractPublicKeyHashes(const QList<QByteArray> &chain)
{
    QStringList hashes;
    for (const QByteArray &certificate : chain) {
        if (const std::optional<QString> hash = publicKeyHash(certificate))
            hashes.append(*hash);
    }
    return hashes;
}

std::optional<QString> CertificatePinner::publicKeyHash(QByteArrayView certificateDer)
{
    const smime::X509Ptr certificate = smime::certificateFromDer(certificateDer);
    EVP_PKEY *key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (!key) {
        ERR_clear_error();
        qCDebug(lcCertificatePinning, "Failed to extract public key from certificate");
        return std::nullopt;
    }
    unsigned char *spki = nullptr;
    const int length = i2d_PUBKEY(key, &spki);
    if (length <= 0) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        ERR_clear_error();
        qCDebug(lcCertificatePinning, "Failed to export public key: %s", reason);
        return std::nullopt;
    }
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(spki), length), QCryptographicHash::Sha256);
    OPENSSL_free(spki);
    return QString::fromLatin1(digest.toBase64());
}

} // namespace orvane
