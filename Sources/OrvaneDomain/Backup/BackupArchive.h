#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QIODevice>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace orvane {

// The user-facing failures of a backup export or restore.
class EncryptedBackupError : public OrvaneError {
public:
    enum class Kind {
        unsupportedVersion,
        fileOutsideArchiveRoot,
        emptyPassphrase,
        invalidArchive,
        decryptionFailed,
        invalidManifest,
        databaseKeyMismatch,
        agentRunning,
    };
    static EncryptedBackupError unsupportedVersion(qint64 version)
    {
        return EncryptedBackupError(Kind::unsupportedVersion, QString::number(version));
    }
    static EncryptedBackupError fileOutsideArchiveRoot(QString path)
    {
        return EncryptedBackupError(Kind::fileOutsideArchiveRoot, std::move(path));
    }
    static EncryptedBackupError make(Kind kind) { return EncryptedBackupError(kind, {}); }
    Kind kind() const { return m_kind; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.EncryptedBackupError"); }
    int code() const override { return int(m_kind); }

private:
    EncryptedBackupError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail;
};

// An archive the reader or the cipher could not take: malformed JSON (with
// the byte it stopped at), a missing or mistyped key, bad base64, a nonce or
// tag of a length the cipher refuses, a failed key derivation.
class BackupFormatError : public OrvaneError {
public:
    explicit BackupFormatError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// One file of the archive. Its bytes are `data`, or, when `filePath` is set,
// that file's: the export reads each file as it seals it and the restore
// unpacks each entry into a staged file, so no file is held whole.
struct BackupEntry {
    QString relativePath;
    QByteArray data;
    QString filePath;
};

struct BackupManifest {
    QDateTime createdAt;
    QList<BackupEntry> entries;
};

// The archive file: a compact JSON envelope ("header" with "magic",
// "version", "createdAt", "salt", "nonce"; "ciphertext"; "tag") around the
// AES-256-GCM sealed JSON manifest. The key is PBKDF2-HMAC-SHA256 of the
// passphrase's UTF-8 bytes, 120000 rounds. Times are seconds since
// 2001-01-01 UTC; byte strings strict padded base64; every "/" inside a
// string is written "\/". Readers take any key order and either solidus.
//
// Both directions work a buffer at a time: the writer puts the keys in the
// order a JSON writer sorting them would ("ciphertext" first, the tag last),
// and the reader finds the header wherever it stands before it decrypts.
namespace BackupArchive {

inline constexpr int iterations = 120000;
inline const char magic[] = "ORVANE-BACKUP";

// Draws salt and nonce, derives the key and writes the archive of `manifest`
// to `out`, reading each entry's file as it goes. Throws FileSystemError for
// a file that cannot be read or written, BackupFormatError for the cipher.
void seal(const BackupManifest &manifest, const QString &passphrase, QIODevice &out, const QString &outPath);

// What the first reading of an archive learns: the header, the tag and
// where the ciphertext's text begins.
struct Envelope {
    QString magic;
    qint64 version = 0;
    QByteArray salt;
    QByteArray nonce;
    QByteArray tag;
    qint64 ciphertextOffset = -1;
};
// Reads the whole envelope (the ciphertext only checked as base64) and
// checks magic, then version. Throws BackupFormatError or EncryptedBackupError.
Envelope readEnvelope(QIODevice &archive);
// Derives the key, decrypts the ciphertext into `plaintext` and verifies the
// tag; throws decryptionFailed when it does not verify (after logging it),
// BackupFormatError for a refused nonce or tag. What was written before a
// failed verification is not to be trusted: the caller throws it away.
void decrypt(QIODevice &archive, const Envelope &envelope, const QString &passphrase, QIODevice &plaintext,
             const QString &plaintextPath);
// Reads the decrypted manifest, writing each entry's bytes to a private file
// at `piecePath(index)`; the entries name those files. Throws BackupFormatError
// or FileSystemError.
BackupManifest unpackManifest(QIODevice &plaintext, const std::function<QString(qsizetype)> &piecePath);

QByteArray deriveKey(const QString &passphrase, const QByteArray &salt);

// Seconds since 2001-01-01T00:00:00Z, and back.
double referenceSeconds(const QDateTime &time);

} // namespace BackupArchive

} // namespace orvane
