#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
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

struct BackupEntry {
    QString relativePath;
    QByteArray data;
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
namespace BackupArchive {

inline constexpr int iterations = 120000;
inline const char magic[] = "ORVANE-BACKUP";

// The encoded manifest (the plaintext under the cipher).
QByteArray encodeManifest(const BackupManifest &manifest);
BackupManifest decodeManifest(const QByteArray &json);

// The steps of sealing and opening, named for the progress reports between them.
struct Envelope {
    QString magic;
    qint64 version = 0;
    QByteArray salt;
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
};
// Draws salt and nonce, derives the key and encrypts; the archive bytes.
QByteArray seal(const QByteArray &plaintext, const QString &passphrase);
// Reads the envelope and checks magic, then version. Throws
// BackupFormatError or EncryptedBackupError.
Envelope readEnvelope(const QByteArray &archive);
// Derives the key and decrypts; throws decryptionFailed when the tag does
// not verify (after logging it), BackupFormatError for a refused nonce or tag.
QByteArray decrypt(const Envelope &envelope, const QString &passphrase);

QByteArray deriveKey(const QString &passphrase, const QByteArray &salt);

// Seconds since 2001-01-01T00:00:00Z, and back.
double referenceSeconds(const QDateTime &time);

} // namespace BackupArchive

} // namespace orvane
