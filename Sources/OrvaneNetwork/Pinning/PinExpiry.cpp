#include "OrvaneNetwork/Pinning/PinExpiry.h"

#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QTimeZone>

namespace orvane {

namespace {
QDateTime midnightUTC(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc());
}
} // namespace

const QList<PinExpiry> &PinExpiry::knownExpiries()
{
    // The Google rows end 2028-01-28, earlier than the self-signed
    // certificates in the system store (2036-06-22), so the warning comes in
    // good time whichever edition a server chains to.
    static const QList<PinExpiry> rows{
        {QStringLiteral("Google GTS Root R4"), CertificatePinner::googleAcceptedHashes().at(0), midnightUTC(2028, 1, 28)},
        {QStringLiteral("Google GTS Root R1"), CertificatePinner::googleAcceptedHashes().at(1), midnightUTC(2028, 1, 28)},
        {QStringLiteral("DigiCert Global Root G2"), CertificatePinner::microsoftAcceptedHashes().at(0),
         midnightUTC(2038, 1, 15)},
    };
    return rows;
}

} // namespace orvane
