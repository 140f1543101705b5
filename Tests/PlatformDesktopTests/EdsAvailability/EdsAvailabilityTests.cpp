#include "../../PlatformTests/Secrets/KeyringSession.h"
#include "TestRegistry.h"

#include "PlatformDesktop/PersonalData/EdsSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTest>

using namespace orvane;

namespace {

const QString kSources = QStringLiteral("org.gnome.evolution.dataserver.Sources5");

} // namespace

class EdsAvailabilityTests : public QObject {
    Q_OBJECT
    // This process's session bus, before anything talks to one; it starts
    // no service, so only the name the test holds answers.
    test::ProcessSessionBus m_bus;

private slots:
    void initTestCase() { QVERIFY2(m_bus.bus().ok(), qPrintable(m_bus.bus().error())); }

    // The GUI thread gives the kept answer without asking the bus itself,
    // even a stale one, and has that renewed off the thread, both ways.
    void theGuiThreadReadsTheKeptAnswerAndHasItRenewed()
    {
        QDBusConnection connection = QDBusConnection::sessionBus();
        QVERIFY(connection.isConnected());
        QVERIFY(connection.registerService(kSources));
        eds::startSourcesServiceAsk();
        QVERIFY(eds::sourcesServiceAnswers());
        QElapsedTimer sinceAnswer;
        sinceAnswer.start();
        // Until the answer has outlived its two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(sinceAnswer.elapsed() > 2100, 10000);

        QVERIFY(connection.unregisterService(kSources));
        QVERIFY(!connection.interface()->isServiceRegistered(kSources).value());
        QVERIFY2(eds::sourcesServiceAnswers(), "the GUI thread asked the bus itself");
        QTRY_VERIFY_WITH_TIMEOUT(!eds::sourcesServiceAnswers(), 60000);

        QVERIFY(connection.registerService(kSources));
        QTRY_VERIFY_WITH_TIMEOUT(eds::sourcesServiceAnswers(), 60000);
    }
};

ORVANE_TEST_CLASS(EdsAvailabilityTests)
#include "EdsAvailabilityTests.moc"
