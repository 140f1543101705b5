#include "OrvaneDomain/Backup/BackupArchive.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcBackupService, "EncryptedBackupService")

constexpr qsizetype saltLength = 16;
constexpr qsizetype nonceLength = 12;
constexpr qsizetype tagLength = 16;
constexpr qsizetype keyLength = 32;
constexpr qint64 referenceEpochMs = 978307200000; // 2001-01-01T00:00:00Z

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The compact form with every solidus escaped. A "/" can stand only inside
// a JSON string, so escaping all of them escapes exactly those.
QByteArray compact(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    json.replace("/", "\\/");
    return json;
}

QJsonObject parseObject(const QByteArray &json, const char *what)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw BackupFormatError(u"The %1 could not be read: %2 at byte %3"_s.arg(QLatin1String(what),
                                                                                  error.errorString())
                                    .arg(error.offset));
    if (!document.isObject())
        throw BackupFormatError(u"The %1 is not a JSON object"_s.arg(QLatin1String(what)));
    return document.object();
}

QJsonValue required(const QJsonObject &object, const QString &key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        throw BackupFormatError(u"The key \"%1\" is missing"_s.arg(key));
    return *found;
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString())
        throw BackupFormatError(u"The value of \"%1\" is not a string"_s.arg(key));
    return value.toString();
}

double requiredNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble())
        throw BackupFormatError(u"The value of \"%1\" is not a number"_s.arg(key));
    return value.toDouble();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isObject())
        throw BackupFormatError(u"The value of \"%1\" is not an object"_s.arg(key));
    return value.toObject();
}

// Standard base64 with its padding, nothing else.
QByteArray requiredBytes(const QJsonObject &object, const QString &key)
{
    const QByteArray text = requiredString(object, key).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (text.size() % 4 != 0 || !decoded)
        throw BackupFormatError(u"The value of \"%1\" is not valid base64"_s.arg(key));
    return std::move(*decoded);
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QDateTime fromReferenceSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMs + qint64(seconds * 1000.0), Qt::UTC);
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(count)) != 1)
        throw BackupFormatError(u"No random bytes could be drawn"_s);
    return bytes;
}

CipherContext gcmContext(bool encrypt, const QByteArray &key, const QByteArray &nonce)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!context || init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || init(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                reinterpret_cast<const unsigned char *>(nonce.constData()))
               != 1)
        throw BackupFormatError(u"The cipher could not be set up"_s);
    return context;
}

// The cipher works through the text in pieces, so no single call is handed
// more than an int can count.
constexpr qsizetype cipherPiece = 1 << 20;

} // namespace

QString EncryptedBackupError::description() const
{
    switch (m_kind) {
    case Kind::unsupportedVersion:
        return u"Backup archive version "_s + m_detail + u" is not supported."_s;
    case Kind::fileOutsideArchiveRoot:
        return u"The archive contains an invalid path: "_s + m_detail;
    case Kind::emptyPassphrase:
        return u"A passphrase is required."_s;
    case Kind::invalidArchive:
        return u"The backup archive is not a valid "_s + AppConstants::appName() + u" bundle."_s;
    case Kind::decryptionFailed:
        return u"The backup could not be decrypted. Check the passphrase and try again."_s;
    case Kind::invalidManifest:
        return u"The backup payload is missing required files."_s;
    case Kind::databaseKeyMismatch:
        return u"The backup's database cannot be opened with this computer's database key."_s;
    case Kind::agentRunning:
        return u"Quit OrvaneAgent before restoring a backup."_s;
    }
    return {};
}

namespace BackupArchive {

double referenceSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

QByteArray encodeManifest(const BackupManifest &manifest)
{
    QJsonArray entries;
    for (const BackupEntry &entry : manifest.entries)
        entries.append(QJsonObject{{u"relativePath"_s, entry.relativePath}, {u"data"_s, base64(entry.data)}});
    return compact(QJsonObject{{u"createdAt"_s, referenceSeconds(manifest.createdAt)}, {u"entries"_s, entries}});
}

BackupManifest decodeManifest(const QByteArray &json)
{
    const QJsonObject object = parseObject(json, "backup manifest");
    BackupManifest manifest;
    manifest.createdAt = fromReferenceSeconds(requiredNumber(object, u"createdAt"_s));
    const QJsonValue entries = required(object, u"entries"_s);
    if (!entries.isArray())
        throw BackupFormatError(u"The value of \"entries\" is not an array"_s);
    for (const QJsonValue &value : entries.toArray()) {
        if (!value.isObject())
            throw BackupFormatError(u"An entry is not an object"_s);
        const QJsonObject entry = value.toObject();
        manifest.entries.append({requiredString(entry, u"relativePath"_s), requiredBytes(entry, u"data"_s)});
    }
    return manifest;
}

QByteArray deriveKey(const QString &passphrase, const QByteArray &salt)
{
    const QByteArray password = passphrase.toUtf8();
    QByteArray key(keyLength, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), int(key.size()), reinterpret_cast<unsigned char *>(key.data()))
        != 1)
        throw BackupFormatError(u"The key could not be derived from the passphrase"_s);
    return key;
}

QByteArray seal(const QByteArray &plaintext, const QString &passphrase)
{
    const QByteArray salt = randomBytes(saltLength);
    const QByteArray nonce = randomBytes(nonceLength);
    const QByteArray key = deriveKey(passphrase, salt);
    CipherContext context = gcmContext(true, key, nonce);
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    for (qsizetype at = 0; at < plaintext.size(); at += cipherPiece) {
        const int length = int(std::min(cipherPiece, plaintext.size() - at));
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(ciphertext.data() + at), &written,
                              reinterpret_cast<const unsigned char *>(plaintext.constData() + at), length)
                != 1
            || written != length)
            throw BackupFormatError(u"The archive could not be encrypted"_s);
    }
    int finalLength = 0;
    QByteArray tag(tagLength, Qt::Uninitialized);
    unsigned char rest[16];
    if (EVP_EncryptFinal_ex(context.get(), rest, &finalLength) != 1 || finalLength != 0
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) != 1)
        throw BackupFormatError(u"The archive could not be encrypted"_s);

    const QJsonObject header{{u"magic"_s, QString::fromLatin1(magic)},
                             {u"version"_s, 1},
                             {u"createdAt"_s, referenceSeconds(QDateTime::currentDateTimeUtc())},
                             {u"salt"_s, base64(salt)},
                             {u"nonce"_s, base64(nonce)}};
    return compact(QJsonObject{{u"header"_s, header}, {u"ciphertext"_s, base64(ciphertext)}, {u"tag"_s, base64(tag)}});
}

Envelope readEnvelope(const QByteArray &archive)
{
    const QJsonObject object = parseObject(archive, "backup archive");
    const QJsonObject header = requiredObject(object, u"header"_s);
    Envelope envelope;
    envelope.magic = requiredString(header, u"magic"_s);
    const double version = requiredNumber(header, u"version"_s);
    requiredNumber(header, u"createdAt"_s);
    envelope.salt = requiredBytes(header, u"salt"_s);
    envelope.nonce = requiredBytes(header, u"nonce"_s);
    envelope.ciphertext = requiredBytes(object, u"ciphertext"_s);
    envelope.tag = requiredBytes(object, u"tag"_s);
    if (version != double(qint64(version)))
        throw BackupFormatError(u"The value of \"version\" is not an integer"_s);
    envelope.version = qint64(version);
    if (envelope.magic != QLatin1String(magic))
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::invalidArchive);
    if (envelope.version != 1)
        throw EncryptedBackupError::unsupportedVersion(envelope.version);
    return envelope;
}

QByteArray decrypt(const Envelope &envelope, const QString &passphrase)
{
    const QByteArray key = deriveKey(passphrase, envelope.salt);
    if (envelope.nonce.size() != nonceLength)
        throw BackupFormatError(u"The archive's nonce has %1 bytes, not 12"_s.arg(envelope.nonce.size()));
    if (envelope.tag.size() != tagLength)
        throw BackupFormatError(u"The archive's tag has %1 bytes, not 16"_s.arg(envelope.tag.size()));
    CipherContext context = gcmContext(false, key, envelope.nonce);
    QByteArray plaintext(envelope.ciphertext.size(), Qt::Uninitialized);
    for (qsizetype at = 0; at < envelope.ciphertext.size(); at += cipherPiece) {
        const int length = int(std::min(cipherPiece, envelope.ciphertext.size() - at));
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plaintext.data() + at), &written,
                              reinterpret_cast<const unsigned char *>(envelope.ciphertext.constData() + at), length)
                != 1
            || written != length)
            throw BackupFormatError(u"The archive could not be decrypted"_s);
    }
    QByteArray tag = envelope.tag;
    unsigned char rest[16];
    int finalLength = 0;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), rest, &finalLength) != 1) {
        qCCritical(lcBackupService).noquote() << u"Unhandled error in EncryptedBackupService: %1"_s.arg(
            privateValue(u"authenticationFailure"_s));
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::decryptionFailed);
    }
    return plaintext;
}

} // namespace BackupArchive

} // namespace orvane
