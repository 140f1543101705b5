#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include "OrvaneNetwork/Pinning/PinExpiry.h"
#include "OrvaneNetwork/Pinning/PinningLog.h"

namespace orvane {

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
