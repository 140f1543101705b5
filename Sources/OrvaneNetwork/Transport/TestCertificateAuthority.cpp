#include "OrvaneNetwork/Transport/TestCertificateAuthority.h"

#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace orvane::net {

ORVANE_LOG_CATEGORY(lcTestCertificateAuthority, "TestCertificateAuthority")

QString testCertificateAuthorityPath()
{
    // Any value marks a test run: "0" is a run that keeps the program's real
    // database and secret store (the program suites and the acceptance suite
    // put an account there before the start), and it needs the run's
    // authority as much as a run with the in-memory stores does.
    if (!qEnvironmentVariableIsSet("ORVANE_TESTING"))
        return {};
    return qEnvironmentVariable("ORVANE_TEST_CA_FILE");
}

bool installTestCertificateAuthority()
{
    const QString path = testCertificateAuthorityPath();
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTestCertificateAuthority).noquote()
            << "Could not read the test certificate authority" << privateValue(path);
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        qCWarning(lcTestCertificateAuthority).noquote()
            << "No certificate in the test certificate authority file" << privateValue(path);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The system's authorities stay trusted: a test run adds its own.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + configuration.caCertificates()
                                    + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCInfo(lcTestCertificateAuthority).noquote() << "Test run: trusting" << certificates.size()
                                                 << "extra certificate authority certificate(s) besides the system's";
    return true;
}

} // namespace orvane::net
