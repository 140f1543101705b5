#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

#include <optional>

namespace orvane {

// The shared error vocabulary of every mail operation. Build one through the
// named factory of its case; description() is the case's user-facing sentence,
// domain() "OrvaneCore.MailProviderError" and code() the case's position.
class MailProviderError : public OrvaneError {
public:
    // The cases, in order; the underlying value is the bridged error code.
    enum class Kind {
        tokenRefreshRejected = 0,
        tokenRefreshFailed = 1,
        connectionFailed = 2,
        tlsHandshakeFailed = 3,
        folderNotFound = 4,
        messageNotFound = 5,
        rateLimited = 6,
        serverError = 7,
        invalidResponse = 8,
        encodingError = 9,
        sendFailed = 10,
        providerSpecific = 11,
        notConnected = 12,
        authenticationRequired = 13,
        tokenExpired = 14,
        quotaExceeded = 15,
        networkUnavailable = 16,
        timeout = 17,
    };

    static MailProviderError tokenRefreshRejected(QString provider, QString code, QString message);
    static MailProviderError tokenRefreshFailed(QString underlying);
    static MailProviderError connectionFailed(QString host, int port, QString underlying);
    // A connectionFailed where nothing at the server's address took the
    // connection (refused, no route, no such host): the server is away, not
    // taking connections and failing them (see isUnreachable()).
    static MailProviderError unreachable(QString host, int port, QString underlying);
    static MailProviderError tlsHandshakeFailed(QString host);
    static MailProviderError folderNotFound(QString name);
    static MailProviderError messageNotFound(QString id);
    static MailProviderError rateLimited(std::optional<qint64> retryAfterSeconds);
    static MailProviderError serverError(qint64 code, QString message);
    static MailProviderError invalidResponse(QString detail);
    static MailProviderError encodingError(QString detail);
    static MailProviderError sendFailed(QString detail);
    // A sendFailed whose message was handed over whole but whose answer never
    // came: the server may have taken it, so it must not be sent again
    // before someone has looked (see deliveryUncertain()).
    static MailProviderError sendOutcomeUnknown(QString detail);
    static MailProviderError providerSpecific(QString provider, QString code, QString message);
    static MailProviderError notConnected();
    static MailProviderError authenticationRequired();
    static MailProviderError tokenExpired();
    static MailProviderError quotaExceeded();
    // A quotaExceeded for one message the server announced larger than the
    // client takes: no storage limit of the account was reached, so its
    // sentence says what did happen (see tooLargeToDownload()).
    static MailProviderError messageTooLarge();
    static MailProviderError networkUnavailable();
    static MailProviderError timeout();

    Kind kind() const { return m_kind; }

    QString description() const override;
    QString domain() const override;
    int code() const override { return static_cast<int>(m_kind); }

    // Associated values; each answers its empty value for a case without it.
    // `provider`, `providerCode` and `message`: tokenRefreshRejected and
    // providerSpecific (message also serverError).
    const QString &provider() const { return m_provider; }
    const QString &providerCode() const { return m_providerCode; }
    const QString &message() const { return m_message; }
    // tokenRefreshFailed and connectionFailed.
    const QString &underlying() const { return m_underlying; }
    // connectionFailed and tlsHandshakeFailed.
    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    // folderNotFound.
    const QString &name() const { return m_name; }
    // messageNotFound.
    const QString &id() const { return m_id; }
    // rateLimited; absent when the server named no delay.
    std::optional<qint64> retryAfterSeconds() const { return m_retryAfterSeconds; }
    // serverError: the server's numeric status.
    qint64 serverCode() const { return m_serverCode; }
    // invalidResponse, encodingError and sendFailed.
    const QString &detail() const { return m_detail; }
    // True for sendOutcomeUnknown: the message may have been delivered.
    bool deliveryUncertain() const { return m_deliveryUncertain; }
    // True for messageTooLarge.
    bool tooLargeToDownload() const { return m_tooLargeToDownload; }
    // True for unreachable.
    bool isUnreachable() const { return m_unreachable; }

private:
    explicit MailProviderError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_provider;
    QString m_providerCode;
    QString m_message;
    QString m_underlying;
    QString m_host;
    int m_port = 0;
    QString m_name;
    QString m_id;
    std::optional<qint64> m_retryAfterSeconds;
    qint64 m_serverCode = 0;
    QString m_detail;
    bool m_deliveryUncertain = false;
    bool m_tooLargeToDownload = false;
    bool m_unreachable = false;
};

} // namespace orvane
