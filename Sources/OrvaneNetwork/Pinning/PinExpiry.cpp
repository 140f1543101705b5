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
    // Each row ends with the edition of the certificate that the providers'
    // servers send. For the GTS roots that is the edition cross-signed by
    // GlobalSign (2028-01-28), earlier than the self-signed certificates in
    // the system store (2036-06-22), so the warning comes in good time
    // whichever edition a server chains to; Microsoft TLS RSA Root G2 likewise
    // ends with its edition cross-signed by DigiCert Global Root G2.
    const QStringList &google = CertificatePinner::googleAcceptedHashes();
    const QStringList &microsoft = CertificatePinner::microsoftAcceptedHashes();
    static const QList<PinExpiry> rows{
        {QStringLiteral("Google GTS WE2 intermediate"), google.at(0), midnightUTC(2029, 2, 20)},
        {QStringLiteral("Google GTS WR2 intermediate"), google.at(1), midnightUTC(2029, 2, 20)},
        {QStringLiteral("Google GTS Root R4"), google.at(2), midnightUTC(2028, 1, 28)},
        {QStringLiteral("Google GTS Root R1"), google.at(3), midnightUTC(2028, 1, 28)},
        {QStringLiteral("DigiCert Global G2 TLS RSA SHA256 2020 CA1"), microsoft.at(0), midnightUTC(2031, 3, 29)},
        {QStringLiteral("DigiCert Global Root G2"), microsoft.at(1), midnightUTC(2038, 1, 15)},
        {QStringLiteral("Microsoft TLS G2 RSA CA OCSP 04"), microsoft.at(2), midnightUTC(2029, 6, 3)},
        {QStringLiteral("Microsoft Azure RSA TLS Issuing CA 03"), microsoft.at(3), midnightUTC(2026, 8, 25)},
        {QStringLiteral("Microsoft TLS RSA Root G2"), microsoft.at(4), midnightUTC(2029, 6, 19)},
    };
    return rows;
}

} // namespace orvane
