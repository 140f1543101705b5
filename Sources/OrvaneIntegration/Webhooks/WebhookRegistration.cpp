#include "OrvaneIntegration/Webhooks/WebhookRegistration.h"

#include "OrvaneNetwork/HTTP/PublicHost.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orvane {

namespace {

// The registry file's members, in its own text forms.
struct RegistryEntry {
    QString createdAt;
    QStringList events;
    QString id;
    bool isEnabled = false;
    QString url;
    std::optional<QString> secret;
};

bool failsTextRule(const QString &host)
{
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    for (const char *prefix : {"127.", "10.", "192.168.", "169.254.", "fc", "fd", "fe80"}) {
        if (host.startsWith(QLatin1String(prefix)))
            return true;
    }
    if (!host.startsWith(QLatin1String("172.")))
        return false;
    const QStringList fields = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return false;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(fields.at(1)).hasMatch())
        return false;
    bool ok = false;
    const qlonglong second = fields.at(1).toLongLong(&ok);
    return ok && second >= 16 && second <= 31;
}

QString wholeSeconds(const QDateTime &instant)
{
    return instant.toUTC().toString(Qt::ISODate);
}

} // namespace

template<>
struct json::Record<RegistryEntry> {
    static constexpr auto fields = std::tuple{
        json::field("createdAt", &RegistryEntry::createdAt), json::field("events", &RegistryEntry::events),
        json::field("id", &RegistryEntry::id),               json::field("isEnabled", &RegistryEntry::isEnabled),
        json::field("url", &RegistryEntry::url),             json::field("secret", &RegistryEntry::secret)};
};

WebhookRegistration WebhookRegistration::make(QUrl url, QStringList events, QString secret)
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), std::move(url), std::move(events),
            std::move(secret), true, QDateTime::currentDateTimeUtc()};
}

QByteArray WebhookPayload::body() const
{
    return json::encode(*this, {.sortedKeys = true, .escapedSlashes = true});
}

namespace webhooks {

URLVerdict judgeURL(const QUrl &url, QString *judgedHost)
{
    if (url.scheme().toLower() != QLatin1String("https"))
        return URLVerdict::notHTTPS;
    if (!url.isValid())
        return URLVerdict::invalid;
    const QString host = url.host().toLower();
    if (judgedHost)
        *judgedHost = host;
    if (host.isEmpty())
        return URLVerdict::accepted;
    if (failsTextRule(host))
        return URLVerdict::privateHost;
    QHostAddress literal;
    if (literal.setAddress(host) && net::isPrivateAddress(literal))
        return URLVerdict::privateHost;
    return URLVerdict::accepted;
}

QByteArray encodeRegistry(const QList<WebhookRegistration> &registrations)
{
    QList<RegistryEntry> entries;
    for (const WebhookRegistration &registration : registrations) {
        entries.append({wholeSeconds(registration.createdAt), registration.events, registration.id,
                        registration.isEnabled, registration.url.toString(QUrl::FullyEncoded), std::nullopt});
    }
    return json::encode(entries, {.indented = true, .sortedKeys = true, .escapedSlashes = true});
}

QList<StoredRegistration> decodeRegistry(const QByteArray &text)
{
    static const QRegularExpression secondsForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QList<RegistryEntry> entries = json::decode<QList<RegistryEntry>>(text);
    QList<StoredRegistration> result;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RegistryEntry &entry = entries.at(i);
        const QUrl url(entry.url, QUrl::StrictMode);
        if (entry.url.isEmpty() || !url.isValid())
            throw JsonDecodingError(QStringLiteral("[%1].url").arg(i), QStringLiteral("not a URL"));
        const QDateTime createdAt = QDateTime::fromString(entry.createdAt, Qt::ISODate);
        if (!secondsForm.match(entry.createdAt).hasMatch() || !createdAt.isValid())
            throw JsonDecodingError(QStringLiteral("[%1].createdAt").arg(i), QStringLiteral("not a date of whole seconds"));
        result.append({WebhookRegistration{entry.id, url, entry.events, entry.secret.value_or(QString()),
                                           entry.isEnabled, createdAt.toUTC()},
                       entry.secret.has_value()});
    }
    return result;
}

QString computeHMAC(const QByteArray &data, const QString &secret)
{
    const QByteArray key = secret.toUtf8();
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is still a key: the signature is sent whatever the secret.
    static const char none = 0;
    HMAC(EVP_sha256(), key.isEmpty() ? &none : key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), code, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(code), int(length)).toHex());
}

} // namespace webhooks
} // namespace orvane
