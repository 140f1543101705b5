#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Security/EncryptionTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// OpenPGP through GPGME's gpg engine and the S/MIME certificates of gpgsm's
// keyring through its CMS engine. Every engine run has its own context on a
// pool thread, so the main thread never waits on gpg (nor on a passphrase,
// which gpg-agent's pinentry asks for). Entered on the main thread.
//
// The program's composition root makes one and hands it to the views that
// encrypt, sign and check mail, so the engine program set in the settings is
// the one they all run.
class EncryptionManager {
public:
    EncryptionManager() = default;

    // Whether the OpenPGP engine's program is there. One that does not
    // answer as a gpg GPGME can run fails each use ("Invalid crypto engine").
    bool isGPGInstalled() const;
    // The OpenPGP engine's program: the one set, else GPGME's own.
    QString gpgPath() const;
    // Runs another program as the engine; an empty path goes back to GPGME's.
    void setGPGPath(const QString &path);

    // One entry per address of each user ID; empty on every failure (a run
    // that fails is logged and kept in lastError).
    orvane::Task<QList<PGPKey>> listPGPKeys();
    // Armoured, to the keys whose user IDs hold exactly these addresses, each
    // trusted as it is. Throws EncryptionError.
    // With `hideRecipientKeys` the message names none of its keys, so that
    // no recipient learns who else can read it (a blind copy's key id
    // would give its holder away).
    orvane::Task<QString> encryptPGP(QString plaintext, QStringList recipientEmails, bool hideRecipientKeys = false);
    // The addresses among these that encryptPGP would find no usable key
    // for, in the order given. Throws EncryptionError.
    orvane::Task<QStringList> recipientsWithoutPGPKey(QStringList recipientEmails);
    orvane::Task<QString> decryptPGP(QString ciphertext);
    // Decrypts and, when the message was signed too, checks the signature.
    // Throws EncryptionError (decryptionFailed).
    orvane::Task<PGPReadResult> decryptAndVerifyPGP(QString ciphertext);
    // The text of a cleartext-signed message and its signature's verdict.
    // Throws EncryptionError (decryptionFailed) when it holds no signature,
    // or data besides signatures where the signature belongs (gpg is then
    // not run).
    orvane::Task<PGPReadResult> verifyPGP(QString signedText);
    // The verdict of a detached signature over exactly these bytes (the
    // signed entity of a multipart/signed message). Throws EncryptionError
    // (decryptionFailed) when `signature` holds no signature, or data
    // besides signatures (gpg is then not run).
    orvane::Task<PGPSignatureVerdict> verifyDetachedPGP(QByteArray signedData, QByteArray signature);
    // Clear-signed with the secret key holding exactly this address.
    orvane::Task<QString> signPGP(QString message, QString signerEmail);

    // The certificates of the S/MIME keyring; empty on any failure.
    orvane::Task<QList<SMIMECertificate>> listSMIMECertificates();

    // The OpenPGP armour lines a body holds.
    static EncryptionStatus detectEncryption(const std::optional<QString> &bodyText);

    QList<PGPKey> availableKeys;
    std::optional<QString> lastError;

private:
    QString m_gpgPath;
};

} // namespace orvane
