/*
 * Signs, encrypts and opens S/MIME messages as DER-encoded CMS structures through OpenSSL. Signing
 * fetches the key from the identity store by certificate, encryption needs just the recipient's
 * certificate, and opening picks its path by the content type found in the message. OpenSSL
 * reports errors through a queue per thread, so each operation empties it first; otherwise an old
 * error could be thrown as the status of a new failure. Failures leave as SMIMEError, except that
 * a signature that does not verify is reported in the result's status.
 */
#include "OrvaneNetwork/SMIME/SMIMEManager.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/SMIME/OpenSSLHandles.h"

#include <openssl/pem.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcSMIME, "SMIMEManager")

using namespace smime;

namespace {

// For failures whose status is already decided: whatever OpenSSL queued is dropped rather than
// reported.
[[noreturn]] void fail(int32_t status)
{
    ERR_clear_error();
    throw SMIMEError::operationFailed(status);
}

// Throws with OpenSSL's own error, or `fallback` when it recorded none.
[[noreturn]] void failWithOpenSSL(int32_t fallback)
{
    throw SMIMEError::operationFailed(takeOpenSSLStatus(fallback));
}

X509Ptr toX509(const QSslCertificate &certificate)
{
    // A null certificate never reaches OpenSSL, so with an empty queue it is reported as noOutput,
    // while a parse failure carries OpenSSL's own code.
    X509Ptr x509 = certificate.isNull() ? nullptr : certificateFromDer(certificate.toDer());
    if (!x509)
        failWithOpenSSL(SMIMEError::noOutput);
    return x509;
}

// Returns null for a key that cannot be read and leaves the error to the caller; both sign and
// decrypt turn it into noIdentity.
KeyPtr keyFromPEM(const QByteArray &pem)
{
    const BioPtr in = readBio(pem);
    return KeyPtr(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

QByteArray toDER(CMS_ContentInfo *cms)
{
    const BioPtr out = writeBio();
    if (!out || i2d_CMS_bio(out.get(), cms) != 1)
        failWithOpenSSL(SMIMEError::noOutput);
    QByteArray der = bioContents(out.get());
    if (der.isEmpty())
        fail(SMIMEError::noOutput);
    return der;
}

} // namespace

QString SMIMEError::description() const
{
    return QStringLiteral("The S/MIME operation failed (status %1).").arg(m_status);
}

SMIMEManager::SMIMEManager(std::shared_ptr<SMIMEIdentityStore> identities, QList<QSslCertificate> trustAnchors,
                           bool useSystemTrust)
    : m_identities(identities ? std::move(identities) : std::make_shared<SMIMEIdentityStore>()),
      m_trustAnchors(std::move(trustAnchors)),
      m_useSystemTrust(useSystemTrust)
{
}

QByteArray SMIMEManager::sign(const QByteArray &data, const QSslCertificate &certificate) const
{
    qCInfo(lcSMIME, "S/MIME sign requested");
    ERR_clear_error();

    const auto lookup = m_identities->privateKey(certificate);
    // A missing key becomes noIdentity; other store statuses pass through unchanged, so an
    // unavailable store can be told from an absent identity.
    if (lookup.status != SecretStatus::success)
        fail(lookup.status == SecretStatus::itemNotFound ? SMIMEError::noIdentity : lookup.status);
    const KeyPtr key = keyFromPEM(lookup.privateKeyPEM);
    const X509Ptr signer = certificate.isNull() ? nullptr : certificateFromDer(certificate.toDer());
    // A stored key that no longer reads, or belongs to another certificate,
    // is no identity for this certificate.
    if (!key || !signer || X509_check_private_key(signer.get(), key.get()) != 1)
        fail(SMIMEError::noIdentity);

    // Built in steps so the digest is chosen explicitly: SHA-256, one signer,
    // content embedded. Signing adds the signing-time attribute.
    constexpr unsigned int flags = CMS_BINARY | CMS_PARTIAL;
    // CMS_PARTIAL leaves the structure open so that a signer can be added with a chosen digest;
    // CMS_final then takes in the content and completes the signature. CMS_BINARY keeps line
    // endings untouched, so the signature covers exactly the bytes of `data`.
    const CMSPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        failWithOpenSSL(SMIMEError::cannotCreate);
    // The structure takes its own references to certificate and key, so the local handles still
    // release theirs. The returned signer info belongs to `cms` and must not be freed.
    if (!CMS_add1_signer(cms.get(), signer.get(), key.get(), EVP_sha256(), CMS_BINARY))
        failWithOpenSSL(SMIMEError::cannotCreate);
    const BioPtr content = readBio(data);
    if (!content || CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) != 1)
        failWithOpenSSL(SMIMEError::noOutput);
    return toDER(cms.get());
}

QByteArray SMIMEManager::encrypt(const QByteArray &data, const QSslCertificate &recipientCertificate) const
{
    qCInfo(lcSMIME, "S/MIME encrypt requested");
    ERR_clear_error();

    X509StackPtr recipients(sk_X509_new_null());
    if (!recipients)
        fail(SMIMEError::cannotCreate);
    X509Ptr recipient = toX509(recipientCertificate);
    // The push takes over the pointer without adding a reference. The handle lets go just after it
    // succeeds: earlier, a failed push would leak the certificate, and without letting go it would
    // be freed twice.
    if (!sk_X509_push(recipients.get(), recipient.get()))
        fail(SMIMEError::cannotCreate);
    recipient.release(); // now owned by the stack

    const BioPtr content = readBio(data);
    // The content is encrypted with AES-256 in CBC mode under a fresh key, which is itself
    // encrypted for the recipient.
    const CMSPtr cms(content ? CMS_encrypt(recipients.get(), content.get(), EVP_aes_256_cbc(), CMS_BINARY) : nullptr);
    if (!cms)
        failWithOpenSSL(SMIMEError::cannotCreate);
    return toDER(cms.get());
}

// Opens one layer per call: a signed message inside an envelope comes back as enveloped content,
// still encoded, and takes another call to verify. `privateKey` matters for enveloped messages
// alone; the other types ignore it.
SMIMEManager::OpenedContent SMIMEManager::decrypt(const QByteArray &data, const QSslKey &privateKey) const
{
    qCInfo(lcSMIME, "S/MIME decrypt requested");
    ERR_clear_error();

    const BioPtr in = readBio(data);
    const CMSPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms)
        failWithOpenSSL(SMIMEError::cannotCreate);

    const BioPtr out = writeBio();
    if (!out)
        fail(SMIMEError::cannotCreate);
    OpenedContent opened;

    switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
    case NID_pkcs7_enveloped:
    case NID_id_smime_ct_authEnvelopedData: {
        const KeyPtr key = privateKey.isNull() ? nullptr : keyFromPEM(privateKey.toPem());
        if (!key)
            fail(SMIMEError::noIdentity);
        // Without the recipient's certificate every recipient entry is tried
        // with this key. The debug flag makes a key that fits none of them an
        // error rather than a silent decryption under a random key.
        if (CMS_decrypt(cms.get(), key.get(), nullptr, nullptr, out.get(), CMS_BINARY | CMS_DEBUG_DECRYPT) != 1)
            failWithOpenSSL(SMIMEError::noContent);
        opened.status = ContentStatus::enveloped;
        break;
    }
    case NID_pkcs7_signed: {
        StorePtr store(X509_STORE_new());
        if (!store)
            fail(SMIMEError::cannotCreate);
        // The store starts out empty, so without system trust the given anchors are the only roots
        // a signer can chain to.
        if (m_useSystemTrust)
            X509_STORE_set_default_paths(store.get());
        for (const QSslCertificate &anchor : m_trustAnchors) {
            // An anchor that does not parse is skipped. The store keeps its own reference, so the
            // handle may release the certificate at the end of each round.
            if (const X509Ptr x509 = certificateFromDer(anchor.toDer()))
                X509_STORE_add_cert(store.get(), x509.get());
        }
        ERR_clear_error();
        // No extra certificates and no separate content are passed, so the signer's certificate
        // and the signed bytes both have to come from the message itself.
        if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY) == 1) {
            opened.status = ContentStatus::verified;
        } else {
            ERR_clear_error();
            // The content is still handed over, marked as not verified, so
            // the caller can show it with a warning; never as signed.
            opened.status = ContentStatus::failed;
            ASN1_OCTET_STRING **embedded = CMS_get0_content(cms.get());
            // A detached signature carries no content, which leaves nothing to hand over even as
            // unverified.
            if (!embedded || !*embedded)
                fail(SMIMEError::noContent);
            // Copied out of the structure because `cms` is freed on return. The early return keeps
            // the shared ending from replacing these bytes with what is in `out`.
            opened.content = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(*embedded)),
                                        ASN1_STRING_length(*embedded));
            return opened;
        }
        break;
    }
    case NID_pkcs7_data:
        if (CMS_data(cms.get(), out.get(), CMS_BINARY) != 1)
            failWithOpenSSL(SMIMEError::noContent);
        opened.status = ContentStatus::notSigned;
        break;
    default:
        fail(SMIMEError::noContent);
    }
    // Reached by the enveloped, verified and plain data cases, which have all written their
    // content to `out`.
    opened.content = bioContents(out.get());
    return opened;
}

} // namespace orvane
