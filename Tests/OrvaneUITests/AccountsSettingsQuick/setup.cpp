/*
 * Gives the Qt Quick test cases a database and an app state they can reset from QML. Setup opens
 * the fixture once the engine exists and publishes it as the context property "fixture";
 * resetState then rebuilds the state, installs its services in the engine and emits reset, so that
 * pages are made again afterwards.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

// A state with one stored account, made anew for each case; the pages made
// after a reset take its services.
class AccountsFixture : public QObject {
    Q_OBJECT

public:

    Q_INVOKABLE void resetState()
    {
        // The old state and its detached tasks have to be gone before the wipe, or they could
        // still touch the database.
        m_state.reset();
        test::drainDetachedTasks();
        m_db->wipe();
        m_db->addAccount(u"acc1"_s);
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        test::awaitTask(m_state->loadAccounts());
        if (m_engine)
            ViewServices::install(*m_engine, test::processViewServices(*m_state));
        Q_EMIT reset();
    }

    // Reads the row itself, not the state. An unknown id gives an empty string.
    Q_INVOKABLE QString storedName(const QString &id) const
    {
        const std::optional<Row> row = m_db->row(u"SELECT displayName FROM accounts WHERE id = ?"_s, {id});
        return row ? row->text(u"displayName"_s) : QString();
    }

    void open(QQmlEngine *engine)
    {
        m_engine = engine;
        m_db = std::make_unique<test::RepositoryDatabase>();
    }
    void close()
    {
        m_state.reset();
        test::drainDetachedTasks();
        m_db.reset();
    }

Q_SIGNALS:
    void reset();

private:
    std::unique_ptr<test::RepositoryDatabase> m_db;
    std::unique_ptr<test::DesktopState> m_state;
    // Not owned; it turns null if the engine is destroyed first.
    QPointer<QQmlEngine> m_engine;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_fixture.open(engine);
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
    }
    void cleanupTestCase() { m_fixture.close(); }

private:
    AccountsFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIAccountsSettingsQuickTests, Setup)
#include "setup.moc"
