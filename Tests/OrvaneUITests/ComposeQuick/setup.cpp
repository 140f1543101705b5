#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "TestEnvironment.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/Compose/ComposeSession.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace orvane::ui;

// A compose window whose outbox answers at once: the shortcut tests watch
// the window's own behaviour (the gate and the countdown it starts).
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        UserDefaults::resetSharedForTesting();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        Account account;
        account.id = QStringLiteral("acct");
        account.email = QStringLiteral("me@example.org");
        account.displayName = QStringLiteral("Me");
        m_state->setAccounts({account});

        m_session = test::openComposeSession(*m_state, test::instantComposeServices(m_environment->root(), m_clock), this);
        m_session->windowShown();
        engine->rootContext()->setContextProperty(QStringLiteral("composeSession"), m_session);
    }

    void cleanupTestCase()
    {
        if (!test::closeAndFinish(m_session, *m_clock))
            qWarning("The compose session did not finish");
        m_state.reset();
        m_environment.reset();
    }

private:
    std::unique_ptr<test::TestEnvironment> m_environment;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<net::ManualContinuousClock> m_clock = std::make_shared<net::ManualContinuousClock>();
    QPointer<ComposeSession> m_session;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIComposeQuickTests, Setup)
#include "setup.moc"
