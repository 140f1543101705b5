#pragma once

#include <QObject>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvane {

class CertificatePinner;

// Binds a CertificatePinner to one session (QNetworkAccessManager), which
// owns it. Made by CertificatePinner::sessionDelegate().
//
// Qt verifies the peer during the handshake as usual; when the handshake has
// succeeded, and before the request is written, the reply's encrypted()
// reaches this delegate on the session's thread, which asks the pinner and
// aborts the reply when it refuses. Requests for credentials are left
// unanswered (default handling: no credential).
class PinningSessionDelegate final : public QObject {
public:
    PinningSessionDelegate(std::shared_ptr<CertificatePinner> pinner, QNetworkAccessManager *session);

    const std::shared_ptr<CertificatePinner> &pinner() const { return m_pinner; }

private:
    void judge(QNetworkReply *reply);

    std::shared_ptr<CertificatePinner> m_pinner;
};

} // namespace orvane
