#pragma once

#include "OrvaneCore/Security/SecretStore.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <cstdint>
#include <memory>

namespace orvane {

// The user's S/MIME signing identities: a certificate and the private key that
// belongs to it. The key is kept only in the secret store, as one item per
// certificate named after the certificate's SHA-256 fingerprint; the
// certificate itself is public and stays with whoever holds it.
//
// Answers are secret-store status codes (SecretStatus): success, itemNotFound
// when the certificate has no stored key, param for a key that cannot be read
// or does not belong to its certificate, or the store's own status.
class SMIMEIdentityStore {
public:
    // Keys live in `secrets`; without one, in the store the program installed
    // for the keychain.
    explicit SMIMEIdentityStore(std::shared_ptr<SecretStore> secrets = nullptr);

    // Stores (or replaces) the private key of `certificate`.
    int32_t addIdentity(const QSslCertificate &certificate, const QSslKey &privateKey);
    int32_t removeIdentity(const QSslCertificate &certificate);

    struct KeyLookup {
        int32_t status = SecretStatus::itemNotFound;
        // PKCS #8 PEM of the private key when status is success.
        QByteArray privateKeyPEM;
    };
    KeyLookup privateKey(const QSslCertificate &certificate) const;

    // The item name of a certificate's key: "smime-identity." and the
    // lower-case hex SHA-256 of its DER form.
    static QString accountName(const QSslCertificate &certificate);

private:
    std::shared_ptr<SecretStore> store() const;

    std::shared_ptr<SecretStore> m_secrets;
};

} // namespace orvane
