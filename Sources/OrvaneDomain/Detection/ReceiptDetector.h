#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Detection/DetectedReceipt.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

namespace net {
class EphemeralHTTPSession;
}

// Why a receipt could not be handed to the collection endpoint.
class ReceiptDetectorError : public OrvaneError {
public:
    enum class Kind { invalidEndpoint, serverError, invalidResponse };

    static ReceiptDetectorError invalidEndpoint(QString endpoint);
    static ReceiptDetectorError serverError(int statusCode);
    static ReceiptDetectorError invalidResponse();

    Kind kind() const { return m_kind; }
    // The endpoint text for invalidEndpoint.
    const QString &endpoint() const { return m_endpoint; }
    int statusCode() const { return m_statusCode; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.ReceiptDetectorError"); }

private:
    ReceiptDetectorError(Kind kind, QString endpoint, int statusCode)
        : m_kind(kind), m_endpoint(std::move(endpoint)), m_statusCode(statusCode)
    {
    }

    Kind m_kind;
    QString m_endpoint;
    int m_statusCode = 0;
};

// Recognises receipts, invoices and donation acknowledgements by fixed
// tables and patterns (vendor domains, subject words, amount and order
// patterns) and posts one to the receipt-collection endpoint the user set.
// Detection keeps no state and touches neither the network nor the store.
// The operations are virtual so that a stand-in can take its place in the
// new-message pipeline.
class ReceiptDetector {
public:
    // `tls`: the certificate set-up of the submissions (the system's by
    // default).
    explicit ReceiptDetector(QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    virtual ~ReceiptDetector();
    ReceiptDetector(const ReceiptDetector &) = delete;
    ReceiptDetector &operator=(const ReceiptDetector &) = delete;

    static const QLoggingCategory &logger();

    // None when the message is no receipt; never throws.
    virtual orvane::Task<std::optional<DetectedReceipt>> detectReceipt(MessageEnvelope envelope,
                                                                       std::optional<MessageBody> body);
    // Posts the receipt as JSON. Throws ReceiptDetectorError for an endpoint
    // that is not an http(s) URL or an answer outside 200-299, and
    // net::HTTPTransportError when no answer came.
    virtual orvane::Task<> submitToCoinrill(DetectedReceipt receipt, QString endpointURL);

    // The same detection, for callers that do not await.
    std::optional<DetectedReceipt> detect(const MessageEnvelope &envelope,
                                          const std::optional<MessageBody> &body) const;

    // The request body: eight string members, sorted, compact, "/" escaped.
    static QByteArray requestBody(const DetectedReceipt &receipt);

private:
    struct Amount {
        Decimal value;
        QString currency;
    };

    std::optional<Amount> extractAmount(const QString &text, const QString &fallbackSubject) const;
    std::optional<Amount> scanForAmount(const QString &text) const;
    std::optional<QString> extractOrderNumber(const QString &text) const;
    QString classifyCategory(const QString &subject, const QString &body) const;
    QString resolveVendor(const MessageEnvelope &envelope) const;

    QHash<QString, QString> m_knownVendors;
    QStringList m_receiptSubjectPatterns;
    QStringList m_donationKeywords;
    QStringList m_subscriptionKeywords;
    QSslConfiguration m_tls;
    // Made on the first submission.
    std::unique_ptr<net::EphemeralHTTPSession> m_session;
};

} // namespace orvane
