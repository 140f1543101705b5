#include "TestEnvironment.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QObject>
#include <QtQuickTest>

#include <memory>

// The views read and write the user's settings: each run gets a private home.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_environment = std::make_unique<orvane::test::TestEnvironment>();
        orvane::UserDefaults::resetSharedForTesting();
    }
    void cleanupTestCase() { m_environment.reset(); }

private:
    std::unique_ptr<orvane::test::TestEnvironment> m_environment;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIComposeWidgetsQuickTests, Setup)
#include "setup.moc"
