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
    const QUrl url = reply->url();
    const ServerTrust trust{tls.peerCertificateChain(), tls.caCertificates()};
    if (m_pinner->validate(trust, url.host()))
        return;
    // On an HTTP/2 connection Qt announces the handshake for the first
    // request only; the others waiting for the same server would go out on
    // it. Every unfinished request of the session to that server is ended
    // here, before the connection resumes. The replies are the session's
    // children.
    const auto replies = parent()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *other : replies) {
        const QUrl otherURL = other->url();
        const bool sameServer = other == reply
                                || (otherURL.scheme() == url.scheme() && otherURL.host() == url.host()
                                    && otherURL.port(443) == url.port(443));
        if (sameServer && !other->isFinished()) {
            other->setProperty("orvane.pinRefused", true);
            other->abort();
        }
    }
}

} // namespace orvane
