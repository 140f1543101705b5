#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvane {

// One outgoing webhook. Fixed once made: enabling or disabling makes a new
// record with the same id.
struct WebhookRegistration {
    QString id;
    QUrl url;
    QStringList events;
    QString secret;
    bool isEnabled = true;
    QDateTime createdAt;

    bool operator==(const WebhookRegistration &) const = default;

    // A new registration: a fresh upper-case UUID, enabled, made now.
    static WebhookRegistration make(QUrl url, QStringList events, QString secret);
};

class WebhookDispatcherError : public OrvaneError {
public:
    enum class Kind { applicationSupportNotFound };
    explicit WebhookDispatcherError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString description() const override { return QStringLiteral("Application Support directory not found"); }

private:
    Kind m_kind;
};

// The body of one delivery, the same bytes for every target of a dispatch.
struct WebhookPayload {
    QString event;
    QMap<QString, QString> data;
    QString timestamp;
    QString deliveryID;

    bool operator==(const WebhookPayload &) const = default;

    // Compact, keys sorted at every depth, "/" written as "\/".
    QByteArray body() const;
};

template<>
struct json::Record<WebhookPayload> {
    static constexpr auto fields =
        std::tuple{json::field("data", &WebhookPayload::data), json::field("deliveryID", &WebhookPayload::deliveryID),
                   json::field("event", &WebhookPayload::event), json::field("timestamp", &WebhookPayload::timestamp)};
};

namespace webhooks {

// Why register refuses a URL.
enum class URLVerdict { accepted, notHTTPS, invalid, privateHost };

// The scheme must be "https" in any letter case, and the URL must parse: the
// registry file is read strictly, and one URL it cannot read there fails the
// load of every registration. A host (lower case, an IPv6
// literal without brackets) is refused when its text is "localhost" or
// "::1", begins "127.", "10.", "192.168.", "169.254.", "fc", "fd" or
// "fe80", or is "172." with a decimal second field from 16 to 31; and, since
// text alone lets "0.0.0.0" or "::ffff:127.0.0.1" through, when it is an IP
// literal of a loopback, unspecified, private, shared, link-local or
// unique-local address (an IPv4-mapped one judged as its IPv4 address).
// Names are not resolved. `host` receives the host judged.
URLVerdict judgeURL(const QUrl &url, QString *host = nullptr);

// The registry file's text: an indented array, keys sorted, "/" escaped,
// whole-second UTC dates; no secrets.
QByteArray encodeRegistry(const QList<WebhookRegistration> &registrations);

// One object of the registry file as read; `secret` only where the file
// still carries one.
struct StoredRegistration {
    WebhookRegistration registration;
    bool hasSecret = false;
};
// Throws JsonDecodingError on anything but the registry form: every member
// present with its type, a URL, a date of whole seconds.
QList<StoredRegistration> decodeRegistry(const QByteArray &text);

// HMAC-SHA256 of `data` keyed with the UTF-8 bytes of `secret`, as 64
// lower-case hex digits.
QString computeHMAC(const QByteArray &data, const QString &secret);

} // namespace webhooks
} // namespace orvane
