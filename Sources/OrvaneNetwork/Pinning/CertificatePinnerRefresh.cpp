#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/Pinning/PinExpiry.h"
#include "OrvaneNetwork/Pinning/PinningLog.h"

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QMap>

#include <chrono>

namespace orvane {

namespace {

// The remote document: an object whose every member is an array of strings.
using RemotePinDocument = QMap<QString, QStringList>;

QList<PinSet> setsFromDocument(const RemotePinDocument &document)
{
    QList<PinSet> sets;
    const QStringList google = document.value(QStringLiteral("google"));
    if (!google.isEmpty()) {
        sets.append(PinSet{CertificatePinner::googleSignInHost(), google, true});
        sets.append(PinSet{CertificatePinner::googleTokenHost(), google, true});
    }
    const QStringList microsoft = document.value(QStringLiteral("microsoft"));
    if (!microsoft.isEmpty()) {
        sets.append(PinSet{CertificatePinner::microsoftSignInHost(), microsoft, true});
        sets.append(PinSet{CertificatePinner::microsoftGraphHost(), microsoft, true});
    }
    return sets;
}

} // namespace

orvane::Task<> CertificatePinner::fetchRemotePins(QUrl url, QSslConfiguration tls)
{
    const std::shared_ptr<CertificatePinner> self = shared_from_this();
    using namespace std::chrono_literals;
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{15s, 30s}, std::move(tls));
    // The document can widen the pins, so its own host is judged by them:
    // a publicly trusted impostor of a pinned host cannot add keys.
    sessionDelegate(session.manager());

    net::HTTPResponse response;
    try {
        response = co_await session.get(QNetworkRequest(url));
    } catch (const net::HTTPTransportError &error) {
        qCCritical(lcCertificatePinning, "Remote pin fetch failed: %s", qUtf8Printable(error.description()));
        co_return;
    }
    if (!response.statusCode || *response.statusCode < 200 || *response.statusCode > 299) {
        qCCritical(lcCertificatePinning, "Remote pin fetch failed with HTTP %ld", long(response.statusCode.value_or(-1)));
        co_return;
    }

    RemotePinDocument document;
    try {
        document = json::decode<RemotePinDocument>(response.body);
    } catch (const JsonDecodingError &error) {
        qCCritical(lcCertificatePinning, "Remote pin fetch failed: %s", qUtf8Printable(error.description()));
        co_return;
    }

    const QList<PinSet> sets = setsFromDocument(document);
    if (sets.isEmpty()) {
        qCCritical(lcCertificatePinning, "Remote pin JSON contained no usable pins");
        co_return;
    }
    self->addPins(sets);
    qCInfo(lcCertificatePinning, "Merged %ld remote pin sets successfully", long(sets.size()));
}

void CertificatePinner::checkExpiryWarnings(const DateProvider &clock) const
{
    constexpr qint64 warningWindowSeconds = 2592000; // 30 days
    constexpr qint64 secondsPerDay = 86400;
    const QDateTime now = clock.now();
    for (const PinExpiry &row : PinExpiry::knownExpiries()) {
        const qint64 remainingMSecs = now.msecsTo(row.expiry);
        if (remainingMSecs < 0) {
            qCCritical(lcCertificatePinning, "Certificate pin EXPIRED: %s expired on %s", qUtf8Printable(row.name),
                       qUtf8Printable(row.expiry.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))));
        } else if (remainingMSecs < warningWindowSeconds * 1000) {
            qCCritical(lcCertificatePinning, "Certificate pin expiring soon: %s expires in %ld day(s)",
                       qUtf8Printable(row.name), long(remainingMSecs / 1000 / secondsPerDay));
        }
    }
}

} // namespace orvane
