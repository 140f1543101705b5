#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneIntegration/Updates/AppUpdater.h"
#include "OrvaneUI/Shell/CommandsController.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

// A state over a small database for each case, and the undo record a
// message action would leave.
class ShellFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *appState READ appState NOTIFY reset)
    // The state's message actions, whose undo offer the toast shows.
    Q_PROPERTY(QObject *actions READ actions NOTIFY reset)

public:
    QObject *appState() const { return m_state.get(); }
    QObject *actions() const { return m_state ? &m_state->actions() : nullptr; }

    Q_INVOKABLE void resetState()
    {
        stopState();
        m_db->wipe();
        m_db->addAccount(u"acc1"_s);
        for (int n = 1; n <= 3; ++n)
            m_db->insert(test::makeMessage(u"m%1"_s.arg(n), u"acc1"_s));
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        Q_EMIT reset();
    }
    // Hands the menu's controller the services of this case's state.
    Q_INVOKABLE void serve(QObject *commands)
    {
        if (auto *controller = qobject_cast<CommandsController *>(commands)) {
            ViewServices services = stateViewServices(*m_state);
            services.updater = []() -> AppUpdater & { return test::processUpdater(); };
            controller->useServices(std::move(services));
        }
    }
    // What archiving the first `count` messages leaves to undo.
    Q_INVOKABLE void recordArchive(int count)
    {
        QSet<QString> ids;
        for (int n = 1; n <= count; ++n)
            ids.insert(u"m%1"_s.arg(n));
        m_state->setLastUndoableAction(UndoableAction::archived(ids));
    }

    void open() { m_db = std::make_unique<test::RepositoryDatabase>(); }
    void close()
    {
        stopState();
        m_db.reset();
    }

Q_SIGNALS:
    void reset();

private:
    // An undo's mirroring to the server has no server here.
    void stopState()
    {
        if (m_state)
            m_state->cancelPropagationTasks();
        m_state.reset();
    }

    std::unique_ptr<test::RepositoryDatabase> m_db;
    std::unique_ptr<test::DesktopState> m_state;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_fixture.open();
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
    }
    void cleanupTestCase()
    {
        m_fixture.close();
        test::drainDetachedTasks();
    }

private:
    ShellFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIShellQuickTests, Setup)
#include "setup.moc"
