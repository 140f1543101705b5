/*
 * Checks the pinner without opening a network connection: host matching, the built-in pin tables,
 * public-key hashing and the expiry log lines. Most tests are table-driven, with a method ending
 * in _data filling rows that the test of the same name fetches column by column. Expected pins
 * come from the openssl command through opensslPin, so the hashing is compared with a separate
 * computation instead of with itself. The class has no fields and each test builds the pinner, log
 * recorder or temporary directory it needs, so the tests can run in any order.
 */
#include "LogRecorder.h"
#include "OpenSSLPipeline.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/Pinning/CertificatePinner.h"
#include "OrvaneNetwork/Pinning/PinExpiry.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;

namespace {

// File names are appended directly to this, so the trailing slash has to stay.
const QString mozillaRoots = QStringLiteral("/usr/share/ca-certificates/mozilla/");

// Gives the first certificate of a PEM file as DER. A missing file and a file without a
// certificate both give an empty array, which keeps first() from being called on an empty list.
QByteArray derOfFile(const QString &path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    return certificates.isEmpty() ? QByteArray() : certificates.first().toDer();
}

} // namespace

// What the pinner holds and how it hashes keys: the pure parts, checked
// against the openssl command and the system's root certificates.
class CertificatePinnerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the matching rule: letter case is ignored, and a subdomain counts only with the
    // flag set and only when a dot separates it from the domain.
    void hostMatching_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("includeSubdomains");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same name") << "example.com" << false << "example.com" << true;
        QTest::newRow("other letter case") << "Example.COM" << false << "eXample.com" << true;
        QTest::newRow("subdomain without the flag") << "example.com" << false << "mail.example.com" << false;
        // The flag covers any depth, not just the label directly below the domain.
        QTest::newRow("two labels below") << "example.com" << true << "a.b.example.com" << true;
        QTest::newRow("subdomain in upper case") << "example.com" << true << "MAIL.Example.Com" << true;
        // A plain endsWith test would accept this name, since "badexample.com" ends in
        // "example.com". The character before the suffix must be a dot.
        QTest::newRow("suffix without a dot") << "example.com" << true << "badexample.com" << false;
        // A host written with the final root dot is a different string here and stays unmatched,
        // even with the flag set.
        QTest::newRow("trailing dot") << "example.com" << true << "example.com." << false;
        QTest::newRow("trailing dot below") << "example.com" << true << "mail.example.com." << false;
        QTest::newRow("parent of the domain") << "mail.example.com" << true << "example.com" << false;
    }

    void hostMatching()
    {
        QFETCH(QString, domain);
        QFETCH(bool, includeSubdomains);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        // The set gets one filler pin so that it is not empty. The expected result depends only on
        // the domain, the flag and the host.
        QCOMPARE(PinSet({domain, {QStringLiteral("pin")}, includeSubdomains}).matches(host), matches);
    }

    // A set without pins has nothing to compare a chain with, so its domain counts as unpinned
    // although the name matches. Adding pins later changes the answer for the same pinner.
    void aHostIsPinnedOnlyBySetsWithPins()
    {
        const auto pinner = CertificatePinner::create(
            {PinSet{QStringLiteral("empty.example"), {}, true}, PinSet{QStringLiteral("pinned.example"), {QStringLiteral("p")}, false}});
        QVERIFY(!pinner->isHostPinned(QStringLiteral("empty.example")));
        QVERIFY(!pinner->isHostPinned(QStringLiteral("a.pinned.example")));
        QVERIFY(pinner->isHostPinned(QStringLiteral("PINNED.example")));

        // The domain is already present with an empty list. After this call the subdomain is
        // pinned too, because the added set carries the flag.
        pinner->addPins({PinSet{QStringLiteral("empty.example"), {QStringLiteral("q")}, true}});
        QVERIFY(pinner->isHostPinned(QStringLiteral("sub.empty.example")));
    }

    // One row per pinned authority, in the order of the expiry table, which is
    // also the order of the two digest lists. Each pin must be what that
    // authority's certificate gives, by our hashing and by the command line
    // alike. The roots come from the system store; the intermediates and the
    // cross-signed Microsoft root are copies of the CAs' published
    // certificates (Tests/Fixtures/pinning), each checked against its issuer
    // in the system store and against a second published copy.
    void builtInPinsAreThoseOfTheirAuthorities_data()
    {
        // The expected pins are read from the public lists, so each row ties three things
        // together: a list entry, a row of the expiry table and a certificate file.
        const QStringList &google = CertificatePinner::googleAcceptedHashes();
        const QStringList &microsoft = CertificatePinner::microsoftAcceptedHashes();
        const QString fixtures = QStringLiteral(ORVANE_FIXTURES_DIR "/pinning/");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDate>("expiry");
        QTest::addColumn<QString>("listEntry");
        QTest::addColumn<QString>("certificate");
        // The system store holds the self-signed GTS roots, which end later
        // (2036) than the cross-signed editions the table follows.
        QTest::addColumn<bool>("certificateEndsOnExpiry");

        // value() rather than at(): a list that lost an entry fails the row.
        QTest::newRow("GTS WE2") << 0 << "Google GTS WE2 intermediate" << QDate(2029, 2, 20) << google.value(0)
                                 << fixtures + "gts-we2.pem" << true;
        QTest::newRow("GTS WR2") << 1 << "Google GTS WR2 intermediate" << QDate(2029, 2, 20) << google.value(1)
                                 << fixtures + "gts-wr2.pem" << true;
        QTest::newRow("GTS Root R4") << 2 << "Google GTS Root R4" << QDate(2028, 1, 28) << google.value(2)
                                     << mozillaRoots + "GTS_Root_R4.crt" << false;
        QTest::newRow("GTS Root R1") << 3 << "Google GTS Root R1" << QDate(2028, 1, 28) << google.value(3)
                                     << mozillaRoots + "GTS_Root_R1.crt" << false;
        // The Microsoft list starts after the four Google rows, so its index is the row number
        // minus 4: row 4 reads value(0) and row 8 reads value(4).
        QTest::newRow("DigiCert G2 TLS CA1")
            << 4 << "DigiCert Global G2 TLS RSA SHA256 2020 CA1" << QDate(2031, 3, 29) << microsoft.value(0)
            << fixtures + "digicert-global-g2-tls-rsa-sha256-2020-ca1.pem" << true;
        // This root also comes from the system store, but here the stored edition ends on the
        // table's date, so the end date is compared as well.
        QTest::newRow("DigiCert Global Root G2") << 5 << "DigiCert Global Root G2" << QDate(2038, 1, 15)
                                                 << microsoft.value(1) << mozillaRoots + "DigiCert_Global_Root_G2.crt"
                                                 << true;
        QTest::newRow("Microsoft TLS G2 OCSP 04")
            << 6 << "Microsoft TLS G2 RSA CA OCSP 04" << QDate(2029, 6, 3) << microsoft.value(2)
            << fixtures + "microsoft-tls-g2-rsa-ca-ocsp-04.pem" << true;
        QTest::newRow("Microsoft Azure RSA 03")
            << 7 << "Microsoft Azure RSA TLS Issuing CA 03" << QDate(2026, 8, 25) << microsoft.value(3)
            << fixtures + "microsoft-azure-rsa-tls-issuing-ca-03.pem" << true;
        QTest::newRow("Microsoft TLS RSA Root G2")
            << 8 << "Microsoft TLS RSA Root G2" << QDate(2029, 6, 19) << microsoft.value(4)
            << fixtures + "microsoft-tls-rsa-root-g2.pem" << true;
    }

    void builtInPinsAreThoseOfTheirAuthorities()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QDate, expiry);
        QFETCH(QString, listEntry);
        QFETCH(QString, certificate);
        QFETCH(bool, certificateEndsOnExpiry);

        // The sizes are checked before rows.at(row), which must not be given an index out of
        // range. The 4 Google and 5 Microsoft pins account for all 9 expiry rows, so a pin added
        // to a list needs a row in the table too.
        QCOMPARE(CertificatePinner::googleAcceptedHashes().size(), 4);
        QCOMPARE(CertificatePinner::microsoftAcceptedHashes().size(), 5);
        const QList<PinExpiry> &rows = PinExpiry::knownExpiries();
        QCOMPARE(rows.size(), 9);
        const PinExpiry &entry = rows.at(row);
        QCOMPARE(entry.name, name);
        // The table holds midnight UTC at the start of the expiry day. A row built in local time
        // would name another instant on most machines and fail here.
        QCOMPARE(entry.expiry, QDateTime(expiry, QTime(0, 0), QTimeZone::utc()));
        QCOMPARE(entry.pin, listEntry);
        // A SHA-256 digest has 32 bytes, and base64 turns each started group of 3 bytes into 4
        // characters: 11 groups give 44.
        QCOMPARE(entry.pin.size(), 44);

        // The skip comes after the table checks, so those still run on a machine without the
        // certificate files.
        if (!QFile::exists(certificate))
            QSKIP("the ca-certificates package is not installed");
        const QList<QSslCertificate> read = QSslCertificate::fromPath(certificate, QSsl::Pem);
        // Exactly one certificate per file leaves no doubt about which one first() and the openssl
        // command read.
        QCOMPARE(read.size(), 1);
        const QSslCertificate &authority = read.first();
        const QString commonName = authority.subjectInfo(QSslCertificate::CommonName).value(0);
        // The table's name may say more than the certificate's common name, so it only has to
        // contain it. The separate test for an empty name is needed because every string contains
        // the empty string.
        QVERIFY2(!commonName.isEmpty() && name.contains(commonName), qPrintable(commonName));
        if (certificateEndsOnExpiry)
            QCOMPARE(authority.expiryDate().toUTC().date(), expiry);
        // opensslPin gives an empty string when a step fails, and that cannot equal the
        // 44-character pin, so a broken tool fails the row instead of passing it.
        QCOMPARE(opensslPin(certificate), entry.pin);
        QCOMPARE(CertificatePinner::publicKeyHash(authority.toDer()), std::optional<QString>(entry.pin));
    }

    // Pins the order and content of the default sets: three Google hosts first, then two Microsoft
    // hosts, each with the whole digest list of its provider.
    void builtInSetsPinTheProvidersHosts()
    {
        const QList<PinSet> &sets = CertificatePinner::defaultPinSets();
        // Guards the loop below, which uses the same index for the sets and for the five expected
        // hosts.
        QCOMPARE(sets.size(), 5);
        const QStringList hosts{QStringLiteral("accounts.google.com"), QStringLiteral("oauth2.googleapis.com"),
                                QStringLiteral("gmail.googleapis.com"), QStringLiteral("login.microsoftonline.com"),
                                QStringLiteral("graph.microsoft.com")};
        for (qsizetype i = 0; i < sets.size(); ++i) {
            QCOMPARE(sets.at(i).domain, hosts.at(i));
            QVERIFY(sets.at(i).includeSubdomains);
            QCOMPARE(sets.at(i).pins, i < 3 ? CertificatePinner::googleAcceptedHashes()
                                            : CertificatePinner::microsoftAcceptedHashes());
        }
        // Without arguments the pinner takes the built-in sets, enforces them and lets hosts
        // outside them through.
        const auto pinner = CertificatePinner::create();
        QVERIFY(pinner->enforcementEnabled());
        QVERIFY(pinner->allowUnpinnedHosts());
        // The sets name single hosts below googleapis.com, not the parent domain, so a sibling
        // such as www stays unpinned.
        QVERIFY(pinner->isHostPinned(QStringLiteral("www.googleapis.com")) == false);
        QVERIFY(pinner->isHostPinned(QStringLiteral("eu.graph.microsoft.com")));
    }

    // The digest covers the certificate's own SubjectPublicKeyInfo for every
    // kind and size of key, not a header guessed from the key's length.
    void publicKeyHashMatchesTheCommandLine_data()
    {
        // Each row holds only the options that choose the key; the test adds the rest of the
        // openssl req command around them.
        QTest::addColumn<QStringList>("keyOptions");
        QTest::newRow("RSA 1024") << QStringList{"-newkey", "rsa:1024"};
        QTest::newRow("RSA 3072") << QStringList{"-newkey", "rsa:3072"};
        QTest::newRow("EC P-256") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
        QTest::newRow("EC P-384") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp384r1"};
        QTest::newRow("EC P-521") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp521r1"};
        QTest::newRow("Ed25519") << QStringList{"-newkey", "ed25519"};
    }

    // Makes a throwaway self-signed certificate with the row's kind of key, then compares our hash
    // of it with the one from the command line.
    void publicKeyHashMatchesTheCommandLine()
    {
        QFETCH(QStringList, keyOptions);
        // The directory and the private key in it are removed when this object goes out of scope,
        // so it has to outlive every use of the certificate path.
        QTemporaryDir dir;
        const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
        // The -nodes option leaves the key unencrypted. Without it openssl would ask for a
        // passphrase, which nobody is there to type.
        const QStringList arguments = QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes")}
                                      + keyOptions
                                      + QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                                                    QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                                                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=pin")};
        // The certificate goes to the -out file and not to standard output, so the returned bytes
        // say nothing. The existence check that follows is what catches a failed run.
        runTool(QStringLiteral("openssl"), arguments);
        QVERIFY(QFile::exists(certificate));

        const QString expected = opensslPin(certificate);
        // Separates a failed openssl pipeline, which gives an empty string, from a real difference
        // between the two hashes.
        QCOMPARE(expected.size(), 44);
        QCOMPARE(CertificatePinner::publicKeyHash(derOfFile(certificate)), std::optional<QString>(expected));
    }

    void bytesThatAreNoCertificateHaveNoPin()
    {
        // The recorder must exist before the call to catch the line it logs. The refusal is
        // reported at debug level and exactly once.
        LogRecorder log;
        QCOMPARE(CertificatePinner::publicKeyHash(QByteArrayLiteral("\x30\x03\x02\x01\x00")), std::nullopt);
        QCOMPARE(log.count(QStringLiteral("Failed to extract public key from certificate"), QtDebugMsg), 1);
    }

    void expiryWarnings_data()
    {
        // Measured from the Google roots' end, 2028-01-28 00:00 UTC. By then the
        // Azure issuing CA's row (2026-08-25) has long passed and every other
        // row is more than 30 days away; lines come in table order.
        QTest::addColumn<qint64>("secondsBeforeExpiry");
        // The expected lines are given in full and in order, so a change of wording, day count or
        // date format shows up here.
        QTest::addColumn<QStringList>("expected");
        const QString azureExpired =
            QStringLiteral("Certificate pin EXPIRED: Microsoft Azure RSA TLS Issuing CA 03 expired on 2026-08-25 00:00:00 +0000");
        // This is 2,588,400 seconds, or 29.96 days. The remainder is dropped, not rounded, so the
        // line says 29.
        QTest::newRow("29 days 23 hours") << qint64(29 * 86400 + 23 * 3600)
                                          << QStringList{"Certificate pin expiring soon: Google GTS Root R4 expires in 29 day(s)",
                                                         "Certificate pin expiring soon: Google GTS Root R1 expires in 29 day(s)",
                                                         azureExpired};
        // Less than a day is left, so the count is 0, yet the pin is still reported as expiring
        // soon and not as expired.
        QTest::newRow("12 hours") << qint64(12 * 3600)
                                  << QStringList{"Certificate pin expiring soon: Google GTS Root R4 expires in 0 day(s)",
                                                 "Certificate pin expiring soon: Google GTS Root R1 expires in 0 day(s)",
                                                 azureExpired};
        // The warning window excludes its upper end: with exactly 2,592,000 seconds left the
        // Google roots produce no line, and one second later they would.
        QTest::newRow("exactly 30 days") << qint64(30 * 86400) << QStringList{azureExpired};
        // A negative value puts the clock after the expiry, here at 00:00:01 UTC on the last day.
        QTest::newRow("one second past")
            << qint64(-1)
            << QStringList{"Certificate pin EXPIRED: Google GTS Root R4 expired on 2028-01-28 00:00:00 +0000",
                           "Certificate pin EXPIRED: Google GTS Root R1 expired on 2028-01-28 00:00:00 +0000", azureExpired};
    }

    void expiryWarnings()
    {
        QFETCH(qint64, secondsBeforeExpiry);
        QFETCH(QStringList, expected);
        const QDateTime googleEnd(QDate(2028, 1, 28), QTime(0, 0), QTimeZone::utc());
        // The clock is fixed, so the result does not depend on the day the tests run. For the
        // 12-hour row it stands at 2028-01-27 12:00 UTC.
        const FixedDateProvider clock(googleEnd.addSecs(-secondsBeforeExpiry));
        LogRecorder log;
        CertificatePinner::create()->checkExpiryWarnings(clock);
        // Both kinds of line begin with this text, so the comparison also fails on an extra
        // warning for any other row of the table.
        QCOMPARE(log.matching(QStringLiteral("Certificate pin")), expected);
        // Pins that will expire soon are logged at critical level just like those already expired.
        QCOMPARE(log.count(QStringLiteral("Certificate pin"), QtCriticalMsg), int(expected.size()));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it.
ORVANE_TEST_CLASS(CertificatePinnerTests)
#include "CertificatePinnerTests.moc"
