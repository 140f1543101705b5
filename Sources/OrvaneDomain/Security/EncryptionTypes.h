#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/EnumText.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// How an outgoing message is protected; the compose window offers these.
enum class EncryptionType { none, pgp, smime };

template<>
struct EnumText<EncryptionType> {
    static constexpr std::pair<EncryptionType, std::string_view> cases[] = {
        {EncryptionType::none, "none"}, {EncryptionType::pgp, "pgp"}, {EncryptionType::smime, "smime"}};
};

QString displayName(EncryptionType type);
// The name of the symbol the choice shows.
QString iconName(EncryptionType type);

// What a body's OpenPGP armour says; nothing is decrypted or verified.
struct EncryptionStatus {
    bool isEncrypted = false;
    bool isSigned = false;
    EncryptionType encryptionType = EncryptionType::none;
    std::optional<QString> signerEmail;
    std::optional<bool> isSignatureValid;
};

// One address of one OpenPGP public key: a key with several addresses is
// listed once for each, all sharing `id`, `fingerprint` and dates.
struct PGPKey {
    QString id;
    QString email;
    QString fingerprint;
    bool isPublic = true;
    bool isPrivate = false;
    std::optional<QDateTime> expirationDate;
    QDateTime createdDate;

    bool isExpired() const { return expirationDate && *expirationDate < QDateTime::currentDateTimeUtc(); }
};

// What an OpenPGP signature says about the text it signs.
struct PGPSignatureVerdict {
    enum class Kind {
        good,       // made by the key named in `signer`, over exactly this text
        bad,        // the text was changed after it was signed
        unknownKey, // made by a key the keyring does not hold (`signer` is its id)
        unchecked,  // gpg could not check it; `signer` says why
    };
    Kind kind = Kind::unchecked;
    QString signer;
    // The addresses of every user ID of the signing key, lower case (known
    // for a good signature only): whom the key speaks for.
    QStringList signerAddresses;
};

// A decrypted or verified text, with the verdict of the signature it carried.
struct PGPReadResult {
    QString text;
    std::optional<PGPSignatureVerdict> signature;
};

// A certificate of the user's S/MIME keyring.
struct SMIMECertificate {
    QString email;
    QString commonName;
};

class EncryptionError : public OrvaneError {
public:
    enum class Kind { encryptionFailed, decryptionFailed, signingFailed, gpgNotInstalled, certificateNotFound };

    EncryptionError(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    static EncryptionError encryptionFailed(QString message) { return {Kind::encryptionFailed, std::move(message)}; }
    static EncryptionError decryptionFailed(QString message) { return {Kind::decryptionFailed, std::move(message)}; }
    static EncryptionError signingFailed(QString message) { return {Kind::signingFailed, std::move(message)}; }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_message;
};

} // namespace orvane
