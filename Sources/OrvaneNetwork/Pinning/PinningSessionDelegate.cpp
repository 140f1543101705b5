#include "OrvaneNetwork/Pinning/PinningSessionDelegate.h"

#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace orvane {

PinningSessionDelegate::PinningSessionDelegate(std::shared_ptr<CertificatePinner> pinner,
                                               QNetworkAccessManager *session)
    : QObject(session), m_pinner(std::move(pinner))
{
    // Direct: the handshake waits for this answer before the request goes out.
    connect(session, &QNetworkAccessManager::encrypted, this, &PinningSessionDelegate::judge, Qt::DirectConnection);
}

void PinningSessionDelegate::judge(QNetworkReply *reply)
{
    const QSslConfiguration tls = reply->sslConfiguration();
    const ServerTrust trust{tls.peerCertificateChain(), tls.caCertificates()};
    if (m_pinner->validate(trust, reply->url().host()))
        return;
    reply->setProperty("orvane.pinRefused", true);
    reply->abort();
}

} // namespace orvane
