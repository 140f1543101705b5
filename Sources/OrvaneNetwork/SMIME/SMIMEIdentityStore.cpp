/*
 * Keeps S/MIME private keys in the secret store under names derived from their certificates.
 * Adding a key parses it with OpenSSL, checks it against the certificate and rewrites it as PKCS
 * #8 PEM; lookup and removal compute the same name again, so no index is needed. Problems are
 * reported as status codes.
 */
#include "OrvaneNetwork/SMIME/SMIMEIdentityStore.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/SMIME/OpenSSLHandles.h"

#include <QCryptographicHash>

#include <openssl/pem.h>

namespace orvane {

using namespace smime;

SMIMEIdentityStore::SMIMEIdentityStore(std::shared_ptr<SecretStore> secrets) : m_secrets(std::move(secrets)) {}

std::shared_ptr<SecretStore> SMIMEIdentityStore::store() const
{
    // Resolved anew in each operation, so without a store of its own this object follows whichever
    // one is installed at that moment.
    return m_secrets ? m_secrets : KeychainManager::installedSecretStore();
}

// The name depends on the exact DER bytes: a renewed certificate gets another name even if its key
// is the same. It is 79 characters long, 15 of prefix and 64 hex digits.
QString SMIMEIdentityStore::accountName(const QSslCertificate &certificate)
{
    return QStringLiteral("smime-identity.")
           + QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}

int32_t SMIMEIdentityStore::addIdentity(const QSslCertificate &certificate, const QSslKey &privateKey)
{
    if (certificate.isNull() || privateKey.isNull() || privateKey.type() != QSsl::PrivateKey)
        return SecretStatus::param;
    const QByteArray der = certificate.toDer();
    const X509Ptr x509 = certificateFromDer(der);
    const QByteArray pem = privateKey.toPem();
    // The BIO reads straight from `pem` without copying, so the array has to stay alive until the
    // key is parsed.
    const BioPtr in = readBio(pem);
    const KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    // A key stored under a certificate it does not belong to would make
    // every later signature fail; refuse it here instead.
    if (!x509 || !key || X509_check_private_key(x509.get(), key.get()) != 1) {
        ERR_clear_error();
        return SecretStatus::param;
    }
    const BioPtr out = writeBio();
    // Whatever PEM form the key arrived in, it is stored in this one. No cipher is given, so it
    // can be read back without a passphrase.
    if (!out || PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return SecretStatus::internalComponent;
    }
    const QByteArray pkcs8 = bioContents(out.get());

    const auto secrets = store();
    if (!secrets)
        return SecretStatus::notAvailable;
    const SecretItemKey item{AppConstants::keychainService(), accountName(certificate), std::nullopt};
    int32_t status = secrets->add(item, pkcs8);
    // Adding an identity again is no error: the stored item is overwritten, and the status of that
    // replacement is the answer.
    if (status == SecretStatus::duplicateItem)
        status = secrets->replace(item, pkcs8);
    return status;
}

int32_t SMIMEIdentityStore::removeIdentity(const QSslCertificate &certificate)
{
    const auto secrets = store();
    if (!secrets)
        return SecretStatus::notAvailable;
    return secrets->remove({AppConstants::keychainService(), accountName(certificate), std::nullopt});
}

SMIMEIdentityStore::KeyLookup SMIMEIdentityStore::privateKey(const QSslCertificate &certificate) const
{
    const auto secrets = store();
    if (!secrets)
        return {SecretStatus::notAvailable, {}};
    const SecretLookup lookup = secrets->lookup({AppConstants::keychainService(), accountName(certificate), std::nullopt});
    if (lookup.status != SecretStatus::success)
        return {lookup.status, {}};
    // A success without data counts as not found, so a caller that sees success can rely on having
    // the key's bytes.
    if (!lookup.data)
        return {SecretStatus::itemNotFound, {}};
    return {SecretStatus::success, *lookup.data};
}

} // namespace orvane
