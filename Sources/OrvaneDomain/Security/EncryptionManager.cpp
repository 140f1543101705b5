#include "OrvaneDomain/Security/EncryptionManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QStringDecoder>

#include <gpgme.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcEncryption, "Encryption")

using Kind = EncryptionError::Kind;

// A failure of the engine itself, in GPGME's words.
class EngineFailure : public OrvaneError {
public:
    explicit EngineFailure(gpgme_error_t error) : m_error(error) {}
    QString description() const override
    {
        const QString text = QString::fromUtf8(gpgme_strerror(m_error));
        return text.isEmpty() ? u"Unknown GPG error"_s : text;
    }

private:
    gpgme_error_t m_error;
};

void initialiseGpgme()
{
    // Once per process, before any context; GPGME's own guard is not
    // documented as thread-safe.
    static const bool initialised = [] {
        gpgme_check_version(nullptr);
        return true;
    }();
    Q_UNUSED(initialised);
}

struct ContextRelease {
    void operator()(gpgme_ctx_t context) const { gpgme_release(context); }
};
struct DataRelease {
    void operator()(gpgme_data_t data) const { gpgme_data_release(data); }
};
struct KeyRelease {
    void operator()(gpgme_key_t key) const { gpgme_key_unref(key); }
};
using Context = std::unique_ptr<gpgme_context, ContextRelease>;
using Data = std::unique_ptr<gpgme_data, DataRelease>;
using Key = std::unique_ptr<_gpgme_key, KeyRelease>;

void check(gpgme_error_t error)
{
    if (gpgme_err_code(error) != GPG_ERR_NO_ERROR)
        throw EngineFailure(error);
}

// "2.2.40" against "1.4.0", number by number; anything after a number's
// digits ("-beta") is ignored.
bool versionAtLeast(const char *version, const char *required)
{
    const QStringList have = QString::fromLatin1(version).split(u'.');
    const QStringList need = QString::fromLatin1(required ? required : "0").split(u'.');
    auto number = [](const QStringList &parts, qsizetype i) {
        const QString part = parts.value(i);
        qsizetype digits = 0;
        while (digits < part.size() && part.at(digits).isDigit())
            ++digits;
        return part.left(digits).toInt();
    };
    for (qsizetype i = 0; i < qMax(have.size(), need.size()); ++i) {
        if (number(have, i) != number(need, i))
            return number(have, i) > number(need, i);
    }
    return true;
}

// A context of one protocol, running `program` when one is given. GPGME
// starts a program it cannot run without a word (a listing just comes back
// empty), and stands a made-up "1.0.0" in for the version of one that did not
// answer; such an engine is refused here.
Context makeContext(gpgme_protocol_t protocol, const QString &program)
{
    initialiseGpgme();
    gpgme_ctx_t raw = nullptr;
    check(gpgme_new(&raw));
    Context context(raw);
    check(gpgme_set_protocol(raw, protocol));
    if (!program.isEmpty())
        check(gpgme_ctx_set_engine_info(raw, protocol, QFile::encodeName(program).constData(), nullptr));
    for (gpgme_engine_info_t info = gpgme_ctx_get_engine_info(raw); info; info = info->next) {
        if (info->protocol == protocol
            && (!info->version || !versionAtLeast(info->version, info->req_version)))
            throw EngineFailure(gpgme_error(GPG_ERR_INV_ENGINE));
    }
    return context;
}

Data dataFrom(const QByteArray &bytes)
{
    gpgme_data_t raw = nullptr;
    check(gpgme_data_new_from_mem(&raw, bytes.constData(), size_t(bytes.size()), 1));
    return Data(raw);
}

Data emptyData()
{
    gpgme_data_t raw = nullptr;
    check(gpgme_data_new(&raw));
    return Data(raw);
}

// Where decrypted text goes: at most `limit` bytes. A write beyond fails,
// which ends gpg's run, where GPGME's own memory would take whatever a few
// kilobytes of compressed data unpack to.
struct BoundedOutput {
    // No message the store takes from a server holds a body part larger.
    static constexpr qsizetype limit = 100 * 1024 * 1024;
    QByteArray bytes;
    bool overflowed = false;
    Data data;

    BoundedOutput()
    {
        static gpgme_data_cbs callbacks{nullptr, &BoundedOutput::write, nullptr, nullptr};
        gpgme_data_t raw = nullptr;
        check(gpgme_data_new_from_cbs(&raw, &callbacks, this));
        data.reset(raw);
    }
    BoundedOutput(const BoundedOutput &) = delete;
    BoundedOutput &operator=(const BoundedOutput &) = delete;

    static ssize_t write(void *handle, const void *buffer, size_t size)
    {
        auto *output = static_cast<BoundedOutput *>(handle);
        if (size > size_t(limit - output->bytes.size())) {
            output->overflowed = true;
            errno = EFBIG;
            return -1;
        }
        output->bytes.append(static_cast<const char *>(buffer), qsizetype(size));
        return ssize_t(size);
    }

    // Throws the refusal when the text outgrew the limit.
    void checkFits() const
    {
        if (overflowed)
            throw EncryptionError::decryptionFailed(u"The message is larger than 100 MB once decrypted"_s);
    }
};

QByteArray bytesOf(gpgme_data_t data)
{
    QByteArray bytes;
    gpgme_data_seek(data, 0, SEEK_SET);
    char buffer[8192];
    for (;;) {
        const ssize_t read = gpgme_data_read(data, buffer, sizeof buffer);
        if (read <= 0)
            break;
        bytes.append(buffer, qsizetype(read));
    }
    return bytes;
}

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The text between a user ID's first "<" and the first ">" after it.
std::optional<QString> bracketedAddress(const char *userID)
{
    const QString text = QString::fromUtf8(userID ? userID : "");
    const qsizetype open = text.indexOf(u'<');
    const qsizetype close = text.indexOf(u'>');
    if (open < 0 || close <= open)
        return std::nullopt;
    return text.mid(open + 1, close - open - 1);
}

QDateTime creationOf(gpgme_key_t key)
{
    if (key->subkeys && key->subkeys->timestamp > 0)
        return QDateTime::fromSecsSinceEpoch(key->subkeys->timestamp);
    return QDateTime::currentDateTime();
}

// Every key of the listing for `pattern` (all keys when it is empty).
std::vector<Key> listKeys(gpgme_ctx_t context, const QByteArray &pattern, bool secretOnly)
{
    check(gpgme_op_keylist_start(context, pattern.isEmpty() ? nullptr : pattern.constData(), secretOnly ? 1 : 0));
    std::vector<Key> keys;
    for (;;) {
        gpgme_key_t raw = nullptr;
        const gpgme_error_t error = gpgme_op_keylist_next(context, &raw);
        if (gpgme_err_code(error) == GPG_ERR_EOF)
            break;
        if (gpgme_err_code(error) != GPG_ERR_NO_ERROR) {
            gpgme_op_keylist_end(context);
            throw EngineFailure(error);
        }
        keys.emplace_back(raw);
    }
    check(gpgme_op_keylist_end(context));
    return keys;
}

bool usable(gpgme_key_t key, bool forSigning)
{
    if (key->revoked || key->expired || key->disabled || key->invalid)
        return false;
    return forSigning ? key->can_sign && key->secret : key->can_encrypt;
}

// The first usable key one of whose user IDs holds exactly `address`. gpg
// matches a name as a substring ("bob@example.test" would also find
// "bob@example.test.evil"), so its "<address>" form narrows the listing and
// each user ID is compared whole.
Key keyForAddress(gpgme_ctx_t context, const QString &address, bool forSigning)
{
    const QByteArray pattern = '<' + address.toUtf8() + '>';
    for (Key &key : listKeys(context, pattern, forSigning)) {
        if (!usable(key.get(), forSigning))
            continue;
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            const std::optional<QString> bracketed = bracketedAddress(uid->uid);
            if (!uid->revoked && !uid->invalid && bracketed
                && bracketed->compare(address, Qt::CaseInsensitive) == 0)
                return std::move(key);
        }
    }
    return nullptr;
}

EncryptionError failure(Kind kind, const std::exception &error)
{
    return EncryptionError(kind, errorDescription(error));
}

QList<PGPKey> listedKeys(const QString &program)
{
    Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
    QList<PGPKey> listed;
    for (const Key &key : listKeys(context.get(), {}, false)) {
        if (!key->subkeys)
            continue;
        const QString id = QString::fromLatin1(key->subkeys->keyid);
        const char *fingerprint = key->fpr ? key->fpr : key->subkeys->fpr;
        const QDateTime created = creationOf(key.get());
        // The primary key's expiry; 0 means it never expires.
        std::optional<QDateTime> expires;
        if (key->subkeys->expires > 0)
            expires = QDateTime::fromSecsSinceEpoch(key->subkeys->expires, Qt::UTC);
        for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
            if (const std::optional<QString> address = bracketedAddress(uid->uid)) {
                listed.append(PGPKey{.id = id,
                                     .email = *address,
                                     .fingerprint = fingerprint ? QString::fromLatin1(fingerprint) : id,
                                     .expirationDate = expires,
                                     .createdDate = created});
            }
        }
    }
    return listed;
}

QString encrypted(const QString &program, const QString &plaintext, const QStringList &recipients, bool hideKeys)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        gpgme_set_armor(context.get(), 1);
        std::vector<Key> keys;
        for (const QString &recipient : recipients) {
            Key key = keyForAddress(context.get(), recipient, false);
            if (!key)
                throw EncryptionError::encryptionFailed(u"No key matches %1 exactly"_s.arg(recipient));
            keys.push_back(std::move(key));
        }
        std::vector<gpgme_key_t> raw;
        for (const Key &key : keys)
            raw.push_back(key.get());
        raw.push_back(nullptr);
        Data input = dataFrom(plaintext.toUtf8());
        Data output = emptyData();
        const auto flags = gpgme_encrypt_flags_t(GPGME_ENCRYPT_ALWAYS_TRUST | (hideKeys ? GPGME_ENCRYPT_THROW_KEYIDS : 0));
        check(gpgme_op_encrypt(context.get(), raw.data(), flags, input.get(), output.get()));
        const std::optional<QString> text = utf8(bytesOf(output.get()));
        if (!text)
            throw EncryptionError::encryptionFailed(u"Invalid output"_s);
        return *text;
    } catch (const EngineFailure &error) {
        throw failure(Kind::encryptionFailed, error);
    }
}

QStringList withoutKey(const QString &program, const QStringList &recipients)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        QStringList missing;
        for (const QString &recipient : recipients) {
            if (!keyForAddress(context.get(), recipient, false))
                missing.append(recipient);
        }
        return missing;
    } catch (const EngineFailure &error) {
        throw failure(Kind::encryptionFailed, error);
    }
}

QString decrypted(const QString &program, const QString &ciphertext)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        Data input = dataFrom(ciphertext.toUtf8());
        BoundedOutput output;
        const gpgme_error_t error = gpgme_op_decrypt(context.get(), input.get(), output.data.get());
        output.checkFits();
        check(error);
        const std::optional<QString> text = utf8(output.bytes);
        if (!text)
            throw EncryptionError::decryptionFailed(u"Invalid output"_s);
        return *text;
    } catch (const EngineFailure &error) {
        throw failure(Kind::decryptionFailed, error);
    }
}

const QString notOnlySignatures = u"The signature holds data besides signatures"_s;

// Whether `packets` holds a well-formed packet that is no signature. A
// cleartext or detached signature is signature packets alone; gpg would
// unpack compressed data found there whatever it came to, and a few hundred
// bytes of it come to gigabytes it reads for minutes. What does not read
// as packets is left for gpg to refuse.
bool holdsMoreThanSignatures(const QByteArray &packets)
{
    constexpr int signatureTag = 2;
    qsizetype at = 0;
    // The next `count` bytes as a big-endian number; nothing past the end.
    const auto number = [&](qsizetype count) -> std::optional<qint64> {
        if (at + count > packets.size())
            return std::nullopt;
        qint64 value = 0;
        for (qsizetype i = 0; i < count; ++i)
            value = (value << 8) | quint8(packets.at(at++));
        return value;
    };
    while (at < packets.size()) {
        const quint8 header = quint8(packets.at(at++));
        if (!(header & 0x80))
            return false;
        const bool newFormat = header & 0x40;
        if ((newFormat ? header & 0x3f : (header >> 2) & 0x0f) != signatureTag)
            return true;
        std::optional<qint64> length;
        if (!newFormat) {
            // Length type 3 runs to the end: nothing more to walk.
            if ((header & 3) == 3)
                return false;
            length = number(qsizetype(1) << (header & 3));
        } else if (const std::optional<qint64> first = number(1); !first) {
            return false;
        } else if (*first < 192) {
            length = first;
        } else if (*first < 224) {
            if (const std::optional<qint64> second = number(1))
                length = ((*first - 192) << 8) + *second + 192;
        } else if (*first == 255) {
            length = number(4);
        } else {
            // A partial length, which no signature has: nothing more to walk.
            return false;
        }
        if (!length)
            return false;
        at += *length;
    }
    return false;
}

// Whether an armoured block of `text` (a clear-signed message, or the
// signature part of a multipart/signed one) holds more than signatures, or,
// without armour, the bytes themselves. Armour headers are the lines with
// a colon, which base64 never holds; a checksum line ends the data.
bool signatureHoldsMoreThanSignatures(const QByteArray &text)
{
    if (!text.startsWith("-----BEGIN PGP ") && !text.contains("\n-----BEGIN PGP "))
        return holdsMoreThanSignatures(text);
    enum class At { outside, headers, data, checksum } where = At::outside;
    QByteArray base64;
    const auto blockHoldsMore = [&] {
        return holdsMoreThanSignatures(QByteArray::fromBase64(std::exchange(base64, {})));
    };
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("-----END PGP ")) {
            if (where != At::outside && blockHoldsMore())
                return true;
            where = At::outside;
        } else if (line.startsWith("-----BEGIN PGP ")) {
            // The cleartext that follows this one is no armoured data.
            where = line.startsWith("-----BEGIN PGP SIGNED MESSAGE-----") ? At::outside : At::headers;
            base64.clear();
        } else if (where == At::headers && !line.isEmpty() && !line.contains(':')) {
            where = At::data;
            base64 += line;
        } else if (where == At::data) {
            if (line.startsWith('='))
                where = At::checksum;
            else
                base64 += line;
        }
    }
    return where != At::outside && blockHoldsMore();
}

// The first signature of the last verification in `context`, when there
// was one: good only when gpg found it valid over the text, the signer
// named by the key's first user ID.
std::optional<PGPSignatureVerdict> verdictOf(gpgme_ctx_t context)
{
    const gpgme_verify_result_t result = gpgme_op_verify_result(context);
    if (!result || !result->signatures)
        return std::nullopt;
    const gpgme_signature_t signature = result->signatures;
    const QString fingerprint = QString::fromLatin1(signature->fpr ? signature->fpr : "");
    PGPSignatureVerdict verdict;
    switch (gpgme_err_code(signature->status)) {
    case GPG_ERR_NO_ERROR:
    case GPG_ERR_SIG_EXPIRED:
    case GPG_ERR_KEY_EXPIRED: {
        verdict.kind = PGPSignatureVerdict::Kind::good;
        verdict.signer = fingerprint;
        gpgme_key_t raw = nullptr;
        if (!fingerprint.isEmpty()
            && gpgme_err_code(gpgme_get_key(context, fingerprint.toLatin1().constData(), &raw, 0)) == GPG_ERR_NO_ERROR) {
            const Key key(raw);
            if (key->uids && key->uids->uid)
                verdict.signer = QString::fromUtf8(key->uids->uid);
            for (gpgme_user_id_t uid = key->uids; uid; uid = uid->next) {
                const QString address = QString::fromUtf8(uid->email ? uid->email : "").trimmed().toLower();
                if (!address.isEmpty() && !verdict.signerAddresses.contains(address))
                    verdict.signerAddresses.append(address);
            }
        }
        break;
    }
    case GPG_ERR_BAD_SIGNATURE:
        verdict.kind = PGPSignatureVerdict::Kind::bad;
        verdict.signer = fingerprint;
        break;
    case GPG_ERR_NO_PUBKEY:
        verdict.kind = PGPSignatureVerdict::Kind::unknownKey;
        verdict.signer = fingerprint;
        break;
    default:
        verdict.kind = PGPSignatureVerdict::Kind::unchecked;
        verdict.signer = QString::fromUtf8(gpgme_strerror(signature->status));
        break;
    }
    return verdict;
}

PGPReadResult decryptedAndVerified(const QString &program, const QString &ciphertext)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        Data input = dataFrom(ciphertext.toUtf8());
        BoundedOutput output;
        const gpgme_error_t error = gpgme_op_decrypt_verify(context.get(), input.get(), output.data.get());
        output.checkFits();
        check(error);
        const std::optional<QString> text = utf8(output.bytes);
        if (!text)
            throw EncryptionError::decryptionFailed(u"Invalid output"_s);
        return {*text, verdictOf(context.get())};
    } catch (const EngineFailure &error) {
        throw failure(Kind::decryptionFailed, error);
    }
}

PGPReadResult verifiedClearSigned(const QString &program, const QString &signedMessage)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        Data input = dataFrom(signedMessage.toUtf8());
        Data output = emptyData();
        // A bad signature is a verdict, not a failure of the run.
        const gpgme_error_t error = gpgme_op_verify(context.get(), input.get(), nullptr, output.get());
        std::optional<PGPSignatureVerdict> verdict = verdictOf(context.get());
        if (!verdict) {
            check(error);
            throw EncryptionError::decryptionFailed(u"No signature"_s);
        }
        const std::optional<QString> text = utf8(bytesOf(output.get()));
        if (!text)
            throw EncryptionError::decryptionFailed(u"Invalid output"_s);
        return {*text, std::move(verdict)};
    } catch (const EngineFailure &error) {
        throw failure(Kind::decryptionFailed, error);
    }
}

PGPSignatureVerdict verifiedDetached(const QString &program, const QByteArray &signedData, const QByteArray &signature)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        Data signatureData = dataFrom(signature);
        Data signedBytes = dataFrom(signedData);
        // A bad signature is a verdict, not a failure of the run.
        const gpgme_error_t error = gpgme_op_verify(context.get(), signatureData.get(), signedBytes.get(), nullptr);
        std::optional<PGPSignatureVerdict> verdict = verdictOf(context.get());
        if (!verdict) {
            check(error);
            throw EncryptionError::decryptionFailed(u"No signature"_s);
        }
        return std::move(*verdict);
    } catch (const EngineFailure &error) {
        throw failure(Kind::decryptionFailed, error);
    }
}

QString signedText(const QString &program, const QString &message, const QString &signer)
{
    try {
        Context context = makeContext(GPGME_PROTOCOL_OpenPGP, program);
        gpgme_set_armor(context.get(), 1);
        Key key = keyForAddress(context.get(), signer, true);
        if (!key)
            throw EncryptionError::signingFailed(u"No secret key matches %1 exactly"_s.arg(signer));
        check(gpgme_signers_add(context.get(), key.get()));
        Data input = dataFrom(message.toUtf8());
        Data output = emptyData();
        check(gpgme_op_sign(context.get(), input.get(), output.get(), GPGME_SIG_MODE_CLEAR));
        // A run that made no signature is a failure, never an unsigned "signed" text.
        const gpgme_sign_result_t result = gpgme_op_sign_result(context.get());
        if (!result || !result->signatures) {
            const gpgme_error_t reason = result && result->invalid_signers ? result->invalid_signers->reason
                                                                             : gpgme_error(GPG_ERR_GENERAL);
            throw EngineFailure(reason);
        }
        const QByteArray bytes = bytesOf(output.get());
        const std::optional<QString> text = utf8(bytes);
        if (!text)
            throw EncryptionError::signingFailed(u"Invalid output"_s);
        return *text;
    } catch (const EngineFailure &error) {
        throw failure(Kind::signingFailed, error);
    }
}

// The string of a certificate's extension 2.16.840.1.113730.1.9, when it has one.
std::optional<QString> extensionText(const QSslCertificate &certificate)
{
    for (const QSslCertificateExtension &extension : certificate.extensions()) {
        if (extension.oid() != "2.16.840.1.113730.1.9"_L1)
            continue;
        const QVariant value = extension.value();
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        // Undecoded: a DER string (IA5, UTF-8, printable or visible) of short form.
        const QByteArray der = value.toByteArray();
        if (der.size() >= 2 && (der[0] == 0x16 || der[0] == 0x0C || der[0] == 0x13 || der[0] == 0x1A)
            && uchar(der[1]) < 0x80 && der.size() == 2 + uchar(der[1]))
            return QString::fromUtf8(der.mid(2));
    }
    return std::nullopt;
}

QString firstOf(const QStringList &values)
{
    for (const QString &value : values) {
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QList<SMIMECertificate> certificates()
{
    Context context = makeContext(GPGME_PROTOCOL_CMS, {});
    std::vector<QByteArray> fingerprints;
    for (const Key &key : listKeys(context.get(), {}, false)) {
        if (key->subkeys && key->subkeys->fpr)
            fingerprints.emplace_back(key->subkeys->fpr);
    }
    QList<SMIMECertificate> listed;
    for (const QByteArray &fingerprint : fingerprints) {
        Data exported = emptyData();
        if (gpgme_err_code(gpgme_op_export(context.get(), fingerprint.constData(), 0, exported.get())))
            continue;
        const QSslCertificate certificate(bytesOf(exported.get()), QSsl::Der);
        if (certificate.isNull())
            continue;
        QString commonName = firstOf(certificate.subjectInfo(QSslCertificate::CommonName));
        if (commonName.isEmpty())
            commonName = firstOf(certificate.subjectInfo(QSslCertificate::EmailAddress));
        if (commonName.isEmpty()) {
            const QList<QByteArray> attributes = certificate.subjectInfoAttributes();
            if (!attributes.isEmpty())
                commonName = firstOf(certificate.subjectInfo(attributes.first()));
        }
        if (commonName.isEmpty())
            continue;
        listed.append({extensionText(certificate).value_or(commonName), commonName});
    }
    return listed;
}

} // namespace

QString EncryptionManager::gpgPath() const
{
    if (!m_gpgPath.isEmpty())
        return m_gpgPath;
    initialiseGpgme();
    gpgme_engine_info_t info = nullptr;
    if (gpgme_err_code(gpgme_get_engine_info(&info)) != GPG_ERR_NO_ERROR)
        return {};
    for (; info; info = info->next) {
        if (info->protocol == GPGME_PROTOCOL_OpenPGP && info->file_name)
            return QFile::decodeName(info->file_name);
    }
    return {};
}

void EncryptionManager::setGPGPath(const QString &path)
{
    m_gpgPath = path;
}

bool EncryptionManager::isGPGInstalled() const
{
    // Whether the program is there; one that cannot run fails each use.
    const QString program = gpgPath();
    return !program.isEmpty() && QFileInfo(program).isFile();
}

orvane::Task<QList<PGPKey>> EncryptionManager::listPGPKeys()
{
    if (!isGPGInstalled())
        co_return QList<PGPKey>();
    try {
        co_return co_await runOnPool([program = gpgPath()] { return listedKeys(program); });
    } catch (const std::exception &error) {
        const QString description = errorDescription(error);
        qCCritical(lcEncryption, "Failed to list GPG keys: %s", qUtf8Printable(description));
        lastError = description;
    }
    co_return QList<PGPKey>();
}

orvane::Task<QString> EncryptionManager::encryptPGP(QString plaintext, QStringList recipientEmails,
                                                   bool hideRecipientKeys)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    // GPGME would encrypt with a passphrase alone when given no key.
    if (recipientEmails.isEmpty())
        throw EncryptionError::encryptionFailed(u"No recipients"_s);
    co_return co_await runOnPool([program = gpgPath(), plaintext, recipientEmails, hideRecipientKeys] {
        return encrypted(program, plaintext, recipientEmails, hideRecipientKeys);
    });
}

orvane::Task<QStringList> EncryptionManager::recipientsWithoutPGPKey(QStringList recipientEmails)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    co_return co_await runOnPool(
        [program = gpgPath(), recipientEmails] { return withoutKey(program, recipientEmails); });
}

orvane::Task<QString> EncryptionManager::decryptPGP(QString ciphertext)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    co_return co_await runOnPool([program = gpgPath(), ciphertext] { return decrypted(program, ciphertext); });
}

orvane::Task<PGPReadResult> EncryptionManager::decryptAndVerifyPGP(QString ciphertext)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    co_return co_await runOnPool(
        [program = gpgPath(), ciphertext] { return decryptedAndVerified(program, ciphertext); });
}

orvane::Task<PGPReadResult> EncryptionManager::verifyPGP(QString signedText)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    if (signatureHoldsMoreThanSignatures(signedText.toUtf8()))
        throw EncryptionError::decryptionFailed(notOnlySignatures);
    co_return co_await runOnPool([program = gpgPath(), signedText] { return verifiedClearSigned(program, signedText); });
}

orvane::Task<PGPSignatureVerdict> EncryptionManager::verifyDetachedPGP(QByteArray signedData, QByteArray signature)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    if (signatureHoldsMoreThanSignatures(signature))
        throw EncryptionError::decryptionFailed(notOnlySignatures);
    co_return co_await runOnPool([program = gpgPath(), signedData, signature] {
        return verifiedDetached(program, signedData, signature);
    });
}

orvane::Task<QString> EncryptionManager::signPGP(QString message, QString signerEmail)
{
    if (!isGPGInstalled())
        throw EncryptionError(Kind::gpgNotInstalled);
    co_return co_await runOnPool(
        [program = gpgPath(), message, signerEmail] { return signedText(program, message, signerEmail); });
}

orvane::Task<QList<SMIMECertificate>> EncryptionManager::listSMIMECertificates()
{
    // Qt loads its TLS backend on the first certificate it parses, and OpenSSL
    // then makes random generators for the thread that asked. Loading it here,
    // on the calling thread, keeps them off the pool's threads: OpenSSL frees
    // them only when their thread ends, never for one still alive at exit.
    (void)QSslCertificate();
    try {
        co_return co_await runOnPool([] {
            // OpenSSL keeps state for each thread that reads a certificate
            // (its error queue among it) until the thread ends; a pool thread
            // may outlive OpenSSL's own clean-up at exit, so this one lets go
            // of it now.
            const auto releaseThreadState = qScopeGuard([] { OPENSSL_thread_stop(); });
            return certificates();
        });
    } catch (const std::exception &error) {
        qCWarning(lcEncryption, "Failed to list S/MIME certificates: %s", qUtf8Printable(errorDescription(error)));
    }
    co_return QList<SMIMECertificate>();
}

EncryptionStatus EncryptionManager::detectEncryption(const std::optional<QString> &bodyText)
{
    if (!bodyText)
        return {};
    EncryptionStatus status;
    status.isEncrypted = bodyText->contains("-----BEGIN PGP MESSAGE-----"_L1);
    status.isSigned = bodyText->contains("-----BEGIN PGP SIGNED MESSAGE-----"_L1);
    if (status.isEncrypted || status.isSigned)
        status.encryptionType = EncryptionType::pgp;
    return status;
}

} // namespace orvane
