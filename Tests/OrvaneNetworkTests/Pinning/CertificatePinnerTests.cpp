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

const QString mozillaRoots = QStringLiteral("/usr/share/ca-certificates/mozilla/");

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
    void hostMatching_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("includeSubdomains");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same name") << "example.com" << false << "example.com" << true;
        QTest::newRow("other letter case") << "Example.COM" << false << "eXample.com" << true;
        QTest::newRow("subdomain without the flag") << "example.com" << false << "mail.example.com" << false;
        QTest::newRow("two labels below") << "example.com" << true << "a.b.example.com" << true;
        QTest::newRow("subdomain in upper case") << "example.com" << true << "MAIL.Example.Com" << true;
        QTest::newRow("suffix without a dot") << "example.com" << true << "badexample.com" << false;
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
        QCOMPARE(PinSet({domain, {QStringLiteral("pin")}, includeSubdomains}).matches(host), matches);
    }

    void aHostIsPinnedOnlyBySetsWithPins()
    {
        const auto pinner = CertificatePinner::create(
            {PinSet{QStringLiteral("empty.example"), {}, true}, PinSet{QStringLiteral("pinned.example"), {QStringLiteral("p")}, false}});
        QVERIFY(!pinner->isHostPinned(QStringLiteral("empty.example")));
        QVERIFY(!pinner->isHostPinned(QStringLiteral("a.pinned.example")));
        QVERIFY(pinner->isHostPinned(QStringLiteral("PINNED.example")));

        pinner->addPins({PinSet{QStringLiteral("empty.example"), {QStringLiteral("q")}, true}});
        QVERIFY(pinner->isHostPinned(QStringLiteral("sub.empty.example")));
    }

    // Each built-in pin is what the published root certificate gives, by
    // our hashing and by the command line alike.
    void builtInPinsAreThoseOfTheSystemRootCertificates_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("builtIn");
        QTest::newRow("GTS Root R4 (P-384)") << "GTS_Root_R4.crt" << CertificatePinner::googleAcceptedHashes().at(0);
        QTest::newRow("GTS Root R1 (RSA 4096)") << "GTS_Root_R1.crt" << CertificatePinner::googleAcceptedHashes().at(1);
        QTest::newRow("DigiCert Global Root G2 (RSA 2048)")
            << "DigiCert_Global_Root_G2.crt" << CertificatePinner::microsoftAcceptedHashes().at(0);
    }

    void builtInPinsAreThoseOfTheSystemRootCertificates()
    {
        QFETCH(QString, file);
        QFETCH(QString, builtIn);
        const QString path = mozillaRoots + file;
        if (!QFile::exists(path))
            QSKIP("the ca-certificates package is not installed");
        QCOMPARE(opensslPin(path), builtIn);
        QCOMPARE(CertificatePinner::publicKeyHash(derOfFile(path)), std::optional<QString>(builtIn));
    }

    void builtInSetsPinTheProvidersHosts()
    {
        const QList<PinSet> &sets = CertificatePinner::defaultPinSets();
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
        const auto pinner = CertificatePinner::create();
        QVERIFY(pinner->enforcementEnabled());
        QVERIFY(pinner->allowUnpinnedHosts());
        QVERIFY(pinner->isHostPinned(QStringLiteral("www.googleapis.com")) == false);
        QVERIFY(pinner->isHostPinned(QStringLiteral("eu.graph.microsoft.com")));
    }

    // The digest covers the certificate's own SubjectPublicKeyInfo for every
    // kind and size of key, not a header guessed from the key's length.
    void publicKeyHashMatchesTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("keyOptions");
        QTest::newRow("RSA 1024") << QStringList{"-newkey", "rsa:1024"};
        QTest::newRow("RSA 3072") << QStringList{"-newkey", "rsa:3072"};
        QTest::newRow("EC P-256") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
        QTest::newRow("EC P-384") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp384r1"};
        QTest::newRow("EC P-521") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp521r1"};
        QTest::newRow("Ed25519") << QStringList{"-newkey", "ed25519"};
    }

    void publicKeyHashMatchesTheCommandLine()
    {
        QFETCH(QStringList, keyOptions);
        QTemporaryDir dir;
        const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
        const QStringList arguments = QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes")}
                                      + keyOptions
                                      + QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                                                    QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                                                    QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=pin")};
        runTool(QStringLiteral("openssl"), arguments);
        QVERIFY(QFile::exists(certificate));

        const QString expected = opensslPin(certificate);
        QCOMPARE(expected.size(), 44);
        QCOMPARE(CertificatePinner::publicKeyHash(derOfFile(certificate)), std::optional<QString>(expected));
    }

    void bytesThatAreNoCertificateHaveNoPin()
    {
        LogRecorder log;
        QCOMPARE(CertificatePinner::publicKeyHash(QByteArrayLiteral("\x30\x03\x02\x01\x00")), std::nullopt);
        QCOMPARE(log.count(QStringLiteral("Failed to extract public key from certificate"), QtDebugMsg), 1);
    }

    void expiryRowsCarryTheBuiltInPins()
    {
        const QList<PinExpiry> &rows = PinExpiry::knownExpiries();
        QStringList pins;
        for (const PinExpiry &row : rows) {
            pins.append(row.pin);
            QCOMPARE(row.expiry.time(), QTime(0, 0));
            QCOMPARE(row.expiry.timeZone(), QTimeZone::utc());
        }
        QCOMPARE(pins, CertificatePinner::googleAcceptedHashes() + CertificatePinner::microsoftAcceptedHashes());
    }

    void expiryWarnings_data()
    {
        // Measured from the Google roots' end, 2028-01-28 00:00 UTC; the
        // DigiCert row (2038) stays far away throughout.
        QTest::addColumn<qint64>("secondsBeforeExpiry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("29 days 23 hours") << qint64(29 * 86400 + 23 * 3600)
                                          << "Certificate pin expiring soon: Google GTS Root R1 expires in 29 day(s)";
        QTest::newRow("12 hours") << qint64(12 * 3600) << "Certificate pin expiring soon: Google GTS Root R4 expires in 0 day(s)";
        QTest::newRow("exactly 30 days") << qint64(30 * 86400) << QString();
        QTest::newRow("one second past")
            << qint64(-1) << "Certificate pin EXPIRED: Google GTS Root R1 expired on 2028-01-28 00:00:00 +0000";
    }

    void expiryWarnings()
    {
        QFETCH(qint64, secondsBeforeExpiry);
        QFETCH(QString, expected);
        const QDateTime googleEnd(QDate(2028, 1, 28), QTime(0, 0), QTimeZone::utc());
        const FixedDateProvider clock(googleEnd.addSecs(-secondsBeforeExpiry));
        LogRecorder log;
        CertificatePinner::create()->checkExpiryWarnings(clock);
        const QStringList lines = log.matching(QStringLiteral("Certificate pin"));
        if (expected.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
            return;
        }
        QCOMPARE(lines.size(), 2); // the two Google roots end together
        QVERIFY2(lines.contains(expected), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(log.count(QStringLiteral("Certificate pin"), QtCriticalMsg), 2);
    }
};

ORVANE_TEST_CLASS(CertificatePinnerTests)
#include "CertificatePinnerTests.moc"
