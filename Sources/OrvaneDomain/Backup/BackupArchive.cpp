/*
 * Writes and reads encrypted backups: a JSON archive whose "ciphertext" is a base64 AES-256-GCM
 * encryption of a second JSON document, the manifest with its files. Sealing streams the manifest
 * through SealingSink into the archive, so large files are never held whole. Restoring takes three
 * calls in order: readEnvelope checks the archive and notes where the ciphertext starts, decrypt
 * goes back there and writes the plaintext, and unpackManifest splits that into one file per
 * entry. The passphrase becomes a key through deriveKey on both sides, with the salt carried in
 * the header.
 */
#include "OrvaneDomain/Backup/BackupArchive.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Backup/BackupStream.h"

#include <QFile>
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
// Twelve bytes is GCM's standard nonce size; decrypt refuses an archive with any other length.
constexpr qsizetype nonceLength = 12;
constexpr qsizetype tagLength = 16;
constexpr qsizetype keyLength = 32;
constexpr qint64 referenceEpochMs = 978307200000; // 2001-01-01T00:00:00Z

// Lets the unique_ptr release the OpenSSL context on every way out, including the throws in the
// middle of a stream.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The inverse of referenceSeconds, cut to whole milliseconds: 1.5 becomes
// 2001-01-01T00:00:01.500Z.
QDateTime fromReferenceSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMs + qint64(seconds * 1000.0), Qt::UTC);
}

QByteArray randomBytes(qsizetype count)
{
    // The buffer starts uninitialized because RAND_bytes fills it; a failed draw must throw, or
    // leftover memory would serve as salt or nonce.
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(count)) != 1)
        throw BackupFormatError(u"No random bytes could be drawn"_s);
    return bytes;
}

// Sets up in two steps because OpenSSL needs the cipher chosen before the nonce length can be set,
// and the length set before the nonce itself is handed over. Merging the two init calls would read
// the nonce at the default length.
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

// The cipher and the files work through the text a buffer at a time.
constexpr qsizetype piece = 3 << 20;

const QString manifestWhat = u"backup manifest"_s;
const QString archiveWhat = u"backup archive"_s;

// Buffers are sized once for the largest piece, never cleared between pieces.
void grow(std::vector<unsigned char> &buffer, qsizetype size)
{
    if (qsizetype(buffer.size()) < size)
        buffer.resize(size_t(size));
}

// Decodes a short base64 value held in memory. The buffer is sized for the most the text could
// decode to and then cut to what feed returned; finish has to follow the last feed.
QByteArray strictBytes(const QString &key, const QString &text)
{
    const QByteArray latin = text.toLatin1();
    BackupStream::Base64Decoder decoder(key);
    QByteArray bytes(BackupStream::Base64Decoder::maxDecoded(latin.size()), Qt::Uninitialized);
    bytes.truncate(decoder.feed(latin.constData(), latin.size(), reinterpret_cast<unsigned char *>(bytes.data())));
    decoder.finish();
    return bytes;
}

// The plaintext side of the seal: encrypts what is written and hands the
// ciphertext's base64 on to the archive.
class SealingSink final : public BackupStream::ByteSink {
public:
    // The context is borrowed and must outlive the sink. The encoder is bound to the archive sink,
    // so ciphertext goes straight there as text.
    SealingSink(EVP_CIPHER_CTX *context, BackupStream::ByteSink &archive) : m_context(context), m_text(archive) {}
    void write(const char *data, qsizetype size) override
    {
        // Large writes are cut up so that the length fits OpenSSL's int and the buffer stays
        // bounded: 7 MiB goes through as 3, 3 and 1 MiB. The cipher state carries over, so the
        // cuts do not show in the ciphertext.
        while (size > 0) {
            const int length = int(std::min(size, piece));
            grow(m_cipher, length);
            int written = 0;
            // GCM works as a stream mode and gives out as many bytes as it takes in, so a
            // different count is treated as a failure.
            if (EVP_EncryptUpdate(m_context, m_cipher.data(), &written, reinterpret_cast<const unsigned char *>(data),
                                  length)
                    != 1
                || written != length)
                throw BackupFormatError(u"The archive could not be encrypted"_s);
            m_text.feed(reinterpret_cast<const char *>(m_cipher.data()), written);
            data += length;
            size -= length;
        }
    }
    using ByteSink::write;
    // Call once, after the last write and before the closing quote of "ciphertext": the encoder
    // completes its base64 text here.
    void finish() { m_text.finish(); }

private:
    EVP_CIPHER_CTX *m_context;
    BackupStream::Base64Encoder m_text;
    std::vector<unsigned char> m_cipher;
};

// One entry's "data" text: the file's bytes as base64, read a piece at a time.
void writeEntryData(const BackupEntry &entry, BackupStream::ByteSink &manifest)
{
    // Each entry gets its own encoder, so its text ends with its own padding and stands alone as a
    // JSON string. An entry with an empty filePath supplies its bytes from memory instead of from
    // disk.
    BackupStream::Base64Encoder text(manifest);
    if (entry.filePath.isEmpty()) {
        text.feed(entry.data.constData(), entry.data.size());
        text.finish();
        return;
    }
    QFile file(entry.filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileSystemError(entry.filePath, file.errorString());
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        // Zero means the end of the file and a negative value an error. An empty file thus leaves
        // an empty string as its data, which is still a valid entry.
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        if (read < 0)
            throw FileSystemError(entry.filePath, file.errorString());
        if (read == 0)
            break;
        text.feed(buffer.data(), read);
    }
    text.finish();
}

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

// Dates are stored as seconds from the start of 2001 in UTC, with milliseconds as the fraction:
// 2001-01-02T00:00:00.250Z gives 86400.25. Earlier times come out negative.
double referenceSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

// PBKDF2 with HMAC-SHA256 over the passphrase's UTF-8 bytes. The iteration count is not written to
// the archive, so changing it, the hash or the key length gives a different key and existing
// archives no longer decrypt.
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

// Builds the archive strictly front to back, since the tag exists only once the whole plaintext
// has gone through the cipher. An exception leaves a partial archive in `out`, which the caller
// has to deal with.
void seal(const BackupManifest &manifest, const QString &passphrase, QIODevice &out, const QString &outPath)
{
    // Both are drawn anew for each archive: GCM breaks down if one key is used twice with the same
    // nonce, and a new salt also gives a new key for the same passphrase.
    const QByteArray salt = randomBytes(saltLength);
    const QByteArray nonce = randomBytes(nonceLength);
    const QByteArray key = deriveKey(passphrase, salt);
    CipherContext context = gcmContext(true, key, nonce);

    // The keys in the order a sorting JSON writer puts them, so the file reads
    // exactly as one written whole: "ciphertext", "header", "tag"; in the
    // manifest "createdAt", "entries"; in an entry "data", "relativePath".
    BackupStream::DeviceSink archive(out, outPath);
    archive.write("{\"ciphertext\":\"");
    SealingSink plaintext(context.get(), archive);
    // The number as the JSON writer spells it.
    QByteArray head = BackupStream::compactJson(QJsonObject{{u"createdAt"_s, referenceSeconds(manifest.createdAt)}});
    // The writer returns a complete object such as {"createdAt":86400.25}; dropping its closing
    // brace lets "entries" follow as the next member.
    head.chop(1);
    plaintext.write(head + ",\"entries\":[");
    for (qsizetype i = 0; i < manifest.entries.size(); ++i) {
        const BackupEntry &entry = manifest.entries[i];
        plaintext.write(i == 0 ? "{\"data\":\"" : ",{\"data\":\"");
        writeEntryData(entry, plaintext);
        // {"relativePath":"…"} with its brace dropped is the entry's tail.
        const QByteArray path = BackupStream::compactJson(QJsonObject{{u"relativePath"_s, entry.relativePath}});
        plaintext.write("\",");
        plaintext.write(path.constData() + 1, path.size() - 1);
    }
    plaintext.write("]}");
    // The encoder's tail has to reach the archive before the quote that closes "ciphertext" is
    // written further down.
    plaintext.finish();

    int finalLength = 0;
    QByteArray tag(tagLength, Qt::Uninitialized);
    unsigned char rest[16];
    // The tag can be fetched only after the final call. GCM holds no bytes back, so any final
    // output would be ciphertext that never reached the archive and counts as an error.
    if (EVP_EncryptFinal_ex(context.get(), rest, &finalLength) != 1 || finalLength != 0
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) != 1)
        throw BackupFormatError(u"The archive could not be encrypted"_s);
    // This createdAt is the moment of sealing; the manifest inside carries its own, taken from the
    // caller.
    const QJsonObject header{{u"magic"_s, QString::fromLatin1(magic)},
                             {u"version"_s, 1},
                             {u"createdAt"_s, referenceSeconds(QDateTime::currentDateTimeUtc())},
                             {u"salt"_s, base64(salt)},
                             {u"nonce"_s, base64(nonce)}};
    QByteArray tagText = tag.toBase64();
    // The base64 alphabet includes the slash, which is written here as a JSON escape: ab/c becomes
    // ab\/c. A JSON reader turns it back into the plain slash.
    tagText.replace("/", "\\/");
    archive.write("\",\"header\":" + BackupStream::compactJson(header) + ",\"tag\":\"" + tagText + "\"}");
    archive.flush();
}

namespace {

// Looks at the next character without consuming it, so a value of the wrong type is reported under
// its key before any parsing. A `first` of '0' stands for any number, meaning a minus sign or a
// digit: "version":"1" is refused as not a number.
void requireNext(BackupStream::JsonReader &reader, const QString &key, char first, const char *type)
{
    const int next = reader.peek();
    const bool number = first == '0' && (next == '-' || (next >= '0' && next <= '9'));
    if (!number && next != static_cast<unsigned char>(first))
        throw BackupFormatError(u"The value of \"%1\" is not %2"_s.arg(key, QLatin1String(type)));
}

QString stringValue(BackupStream::JsonReader &reader, const QString &key)
{
    requireNext(reader, key, '"', "a string");
    return reader.readString();
}

double numberValue(BackupStream::JsonReader &reader, const QString &key)
{
    requireNext(reader, key, '0', "a number");
    return reader.readNumber();
}

QByteArray bytesValue(BackupStream::JsonReader &reader, const QString &key)
{
    return strictBytes(key, stringValue(reader, key));
}

void requireKey(bool present, const char *key)
{
    if (!present)
        throw BackupFormatError(u"The key \"%1\" is missing"_s.arg(QLatin1String(key)));
}

// Calls `onKey` for each member of the object that comes next; `onKey`
// consumes the value.
void forEachMember(BackupStream::JsonReader &reader, const QString &what, const std::function<void(const QString &)> &onKey)
{
    if (reader.peek() != '{')
        throw BackupFormatError(u"The %1 is not a JSON object"_s.arg(what));
    reader.expect('{');
    // An empty object must return here, because the loop below insists on a key. For the same
    // reason a trailing comma, as in {"a":1,}, fails.
    if (reader.take('}'))
        return;
    do {
        if (reader.peek() != '"')
            reader.fail(u"expected a key"_s);
        const QString key = reader.readString();
        reader.expect(':');
        // The callback must consume exactly one value, or the comma test that follows looks at the
        // wrong place. Repeated keys are not refused; the callback simply runs again.
        onKey(key);
    } while (reader.take(','));
    reader.expect('}');
}

} // namespace

// Goes through the whole archive once without needing the passphrase. The tag and header may stand
// after the ciphertext, as they do in what seal writes, so decryption has to wait for a second
// pass. Unknown members are skipped, and for a repeated one the later value counts.
Envelope readEnvelope(QIODevice &archive)
{
    BackupStream::JsonReader reader(archive, archiveWhat);
    Envelope envelope;
    bool header = false, versionSeen = false, created = false, magicSeen = false, salt = false, nonce = false,
         tag = false;
    double version = 0;
    forEachMember(reader, archiveWhat, [&](const QString &key) {
        if (key == u"header"_s) {
            requireNext(reader, key, '{', "an object");
            header = true;
            forEachMember(reader, u"header"_s, [&](const QString &field) {
                if (field == u"magic"_s) {
                    envelope.magic = stringValue(reader, field);
                    magicSeen = true;
                } else if (field == u"version"_s) {
                    version = numberValue(reader, field);
                    versionSeen = true;
                } else if (field == u"createdAt"_s) {
                    // Checked to be a number and then dropped; the envelope does not carry it.
                    numberValue(reader, field);
                    created = true;
                } else if (field == u"salt"_s) {
                    envelope.salt = bytesValue(reader, field);
                    salt = true;
                } else if (field == u"nonce"_s) {
                    envelope.nonce = bytesValue(reader, field);
                    nonce = true;
                } else {
                    reader.skipValue();
                }
            });
        } else if (key == u"ciphertext"_s) {
            requireNext(reader, key, '"', "a string");
            // Taken while the opening quote is still unread, because decrypt seeks here and starts
            // with readString.
            envelope.ciphertextOffset = reader.offset();
            BackupStream::Base64Decoder check(key);
            // With no output buffer the decoder only checks the text, so malformed base64 is found
            // before any key is derived or plaintext written.
            reader.readString([&check](const char *text, qsizetype size) { check.feed(text, size, nullptr); });
            check.finish();
        } else if (key == u"tag"_s) {
            envelope.tag = bytesValue(reader, key);
            tag = true;
        } else {
            reader.skipValue();
        }
    });
    reader.expectEnd();
    requireKey(header, "header");
    requireKey(magicSeen, "magic");
    requireKey(versionSeen, "version");
    requireKey(created, "createdAt");
    requireKey(salt, "salt");
    requireKey(nonce, "nonce");
    // A negative offset means that no ciphertext was met; zero or more is a position in the
    // archive.
    requireKey(envelope.ciphertextOffset >= 0, "ciphertext");
    requireKey(tag, "tag");
    // JSON numbers arrive as doubles: 1.0 passes, while 1.5 turns into 1, differs from the
    // original and is refused.
    if (version != double(qint64(version)))
        throw BackupFormatError(u"The value of \"version\" is not an integer"_s);
    envelope.version = qint64(version);
    // The magic is tested before the version, so a foreign file is reported as an invalid archive
    // and not as an unsupported version.
    if (envelope.magic != QLatin1String(magic))
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::invalidArchive);
    if (envelope.version != 1)
        throw EncryptedBackupError::unsupportedVersion(envelope.version);
    return envelope;
}

// Needs an envelope that readEnvelope took from this same archive, and a device that can seek.
// Plaintext is written as it is decrypted, before the tag at the end has been checked, so the
// caller may use the output only if this returns normally.
void decrypt(QIODevice &archive, const Envelope &envelope, const QString &passphrase, QIODevice &plaintext,
             const QString &plaintextPath)
{
    const QByteArray key = deriveKey(passphrase, envelope.salt);
    // gcmContext would accept the nonce at whatever length it has, so the fixed size is enforced
    // here.
    if (envelope.nonce.size() != nonceLength)
        throw BackupFormatError(u"The archive's nonce has %1 bytes, not 12"_s.arg(envelope.nonce.size()));
    if (envelope.tag.size() != tagLength)
        throw BackupFormatError(u"The archive's tag has %1 bytes, not 16"_s.arg(envelope.tag.size()));
    CipherContext context = gcmContext(false, key, envelope.nonce);

    BackupStream::JsonReader reader(archive, archiveWhat);
    reader.seek(envelope.ciphertextOffset);
    BackupStream::DeviceSink out(plaintext, plaintextPath);
    BackupStream::Base64Decoder text(u"ciphertext"_s);
    std::vector<unsigned char> cipher;
    std::vector<unsigned char> clear;
    reader.readString([&](const char *data, qsizetype size) {
        grow(cipher, BackupStream::Base64Decoder::maxDecoded(size));
        const qsizetype decoded = text.feed(data, size, cipher.data());
        // One chunk of text may decode to more than a piece, so it is decrypted in steps. Cipher
        // and decoder both keep their state between chunks, and the chunk borders need not line up
        // with anything.
        for (qsizetype at = 0; at < decoded; at += piece) {
            const int length = int(std::min(decoded - at, piece));
            grow(clear, length);
            int written = 0;
            if (EVP_DecryptUpdate(context.get(), clear.data(), &written, cipher.data() + at, length) != 1
                || written != length)
                throw BackupFormatError(u"The archive could not be decrypted"_s);
            out.write(reinterpret_cast<const char *>(clear.data()), written);
        }
    });
    text.finish();
    // OpenSSL takes the tag through a non-const pointer, while the envelope is const, hence the
    // copy.
    QByteArray tag = envelope.tag;
    unsigned char rest[16];
    int finalLength = 0;
    // The tag has to be set before the final call, which compares it with the one computed over
    // all the ciphertext. A wrong passphrase and altered data fail here alike, so both give the
    // same error.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), rest, &finalLength) != 1) {
        qCCritical(lcBackupService).noquote() << u"Unhandled error in EncryptedBackupService: %1"_s.arg(
            privateValue(u"authenticationFailure"_s));
        throw EncryptedBackupError::make(EncryptedBackupError::Kind::decryptionFailed);
    }
    out.flush();
}

// Reads the decrypted manifest and writes each entry's data to the path that piecePath gives for
// its index, so the returned entries name files and hold no bytes. On an exception the files
// written so far remain, and removing them is up to the caller.
BackupManifest unpackManifest(QIODevice &plaintext, const std::function<QString(qsizetype)> &piecePath)
{
    BackupStream::JsonReader reader(plaintext, manifestWhat);
    BackupManifest manifest;
    bool created = false, entries = false;
    qsizetype pieces = 0;
    forEachMember(reader, manifestWhat, [&](const QString &key) {
        if (key == u"createdAt"_s) {
            manifest.createdAt = fromReferenceSeconds(numberValue(reader, key));
            created = true;
        } else if (key == u"entries"_s) {
            requireNext(reader, key, '[', "an array");
            entries = true;
            // A repeated "entries" replaces the earlier list, but `pieces` keeps counting: after a
            // first list of two, the second starts at index 2 and overwrites no earlier file.
            manifest.entries.clear();
            reader.expect('[');
            // Leaves only this callback. The flag is already set, so a backup with no entries is
            // accepted.
            if (reader.take(']'))
                return;
            do {
                if (reader.peek() != '{')
                    throw BackupFormatError(u"An entry is not an object"_s);
                BackupEntry entry;
                // Fixed before the members are read, because "data" comes ahead of "relativePath"
                // in what seal writes and needs its file at once.
                entry.filePath = piecePath(pieces++);
                bool path = false, data = false;
                forEachMember(reader, u"entry"_s, [&](const QString &field) {
                    if (field == u"relativePath"_s) {
                        entry.relativePath = stringValue(reader, field);
                        path = true;
                    } else if (field == u"data"_s) {
                        requireNext(reader, field, '"', "a string");
                        QFile file(entry.filePath);
                        // The file is created readable and writable by its owner alone, since it
                        // holds decrypted content; truncating removes what an earlier file or a
                        // repeated "data" left behind.
                        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                            throw FileSystemError(entry.filePath, file.errorString());
                        BackupStream::DeviceSink out(file, entry.filePath);
                        BackupStream::Base64Decoder text(field);
                        std::vector<unsigned char> bytes;
                        reader.readString([&](const char *chunk, qsizetype size) {
                            grow(bytes, BackupStream::Base64Decoder::maxDecoded(size));
                            const qsizetype decoded = text.feed(chunk, size, bytes.data());
                            out.write(reinterpret_cast<const char *>(bytes.data()), decoded);
                        });
                        // finish comes first so that incomplete base64 fails the entry, then the
                        // sink is flushed while the file is still open; both go out of scope right
                        // after.
                        text.finish();
                        out.flush();
                        data = true;
                    } else {
                        reader.skipValue();
                    }
                });
                // Both members are required in every entry, so no entry is returned without a path
                // or with a file that was never written.
                requireKey(path, "relativePath");
                requireKey(data, "data");
                manifest.entries.append(entry);
            } while (reader.take(','));
            reader.expect(']');
        } else {
            reader.skipValue();
        }
    });
    // Refuses anything after the closing brace, so the plaintext must be exactly one JSON object.
    reader.expectEnd();
    requireKey(created, "createdAt");
    requireKey(entries, "entries");
    return manifest;
}
} // namespace BackupArchive

} // namespace orvane
