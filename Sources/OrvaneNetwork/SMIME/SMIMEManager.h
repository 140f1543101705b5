#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneNetwork/SMIME/SMIMEIdentityStore.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdint>
#include <memory>

namespace orvane {

// A failed S/MIME operation, carrying the status of the step that failed:
// one of the fixed codes below, a secret-store status, or an OpenSSL error
// code (library and reason packed as by ERR_get_error).
class SMIMEError : public OrvaneError {
public:
    static SMIMEError operationFailed(int32_t status) { return SMIMEError(status); }

    int32_t status() const { return m_status; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneNetwork.SMIMEError"); }

    // The signer certificate has no private key in the identity store.
    static constexpr int32_t noIdentity = -25300;
    // The encoder or decoder could not be made.
    static constexpr int32_t cannotCreate = -108;
    // The encoder produced no bytes.
    static constexpr int32_t noOutput = -50;
    // The message gave no content.
    static constexpr int32_t noContent = -26275;

private:
    explicit SMIMEError(int32_t status) : m_status(status) {}
    int32_t m_status;
};

// S/MIME primitives on raw bytes: sign, encrypt and open CMS (RFC 5652)
// messages in DER form. The MIME entities around them (pkcs7-mime,
// multipart/signed, base64) are the caller's business.
//
// Signatures use SHA-256 and carry the signing time; the content is embedded.
// Encryption is AES-256-CBC for one recipient. Opening a signed message checks
// the signature against the trust store and says whether it held: content is
// never presented as signed unless it verified.
//
// Safe to use from any thread; each call works on objects of its own.
class SMIMEManager {
public:
    // What a received CMS message turned out to be.
    enum class ContentStatus {
        verified, // signed-data whose signature verified against the trust store
        failed, // signed-data whose signature did not verify: do not trust it
        notSigned, // plain data with no signature
        enveloped, // enveloped-data, decrypted with the given key, not signed
    };
    struct OpenedContent {
        ContentStatus status = ContentStatus::notSigned;
        QByteArray content;
    };

    // Keys of signing identities come from `identities` (the default store
    // when none is given). Signatures are checked against the system's
    // authorities, plus `trustAnchors` when given; with `useSystemTrust`
    // false only `trustAnchors` count.
    explicit SMIMEManager(std::shared_ptr<SMIMEIdentityStore> identities = nullptr,
                          QList<QSslCertificate> trustAnchors = {}, bool useSystemTrust = true);

    // A DER signed-data message holding `data`, signed with the identity of
    // `certificate`. Throws SMIMEError (noIdentity when its key is not stored).
    QByteArray sign(const QByteArray &data, const QSslCertificate &certificate) const;

    // A DER enveloped-data message of `data` for the one recipient.
    QByteArray encrypt(const QByteArray &data, const QSslCertificate &recipientCertificate) const;

    // Opens a DER CMS message: enveloped-data is decrypted with `privateKey`
    // (and only with it); signed-data is verified; plain data is unwrapped.
    OpenedContent decrypt(const QByteArray &data, const QSslKey &privateKey) const;

private:
    std::shared_ptr<SMIMEIdentityStore> m_identities;
    QList<QSslCertificate> m_trustAnchors;
    bool m_useSystemTrust;
};

} // namespace orvane
