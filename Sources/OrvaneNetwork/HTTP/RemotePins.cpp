#include "OrvaneNetwork/HTTP/RemotePins.h"

#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"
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

orvane::Task<> fetchRemotePins(std::shared_ptr<CertificatePinner> pinner, QUrl url, QSslConfiguration tls)
{
    using namespace std::chrono_literals;
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{15s, 30s}, std::move(tls));
    // The document can widen the pins, so its own host is judged by them:
    // a publicly trusted impostor of a pinned host cannot add keys.
    pinner->sessionDelegate(session.manager());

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
    pinner->addPins(sets);
    qCInfo(lcCertificatePinning, "Merged %ld remote pin sets successfully", long(sets.size()));
}

} // namespace orvane
