#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/App/AppState.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

// A state with one stored account, made anew for each case.
class AccountsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *appState READ appState NOTIFY reset)

public:
    QObject *appState() const { return m_state.get(); }

    Q_INVOKABLE void resetState()
    {
        m_state.reset();
        test::drainDetachedTasks();
        m_db->wipe();
        m_db->addAccount(u"acc1"_s);
        m_state = std::make_unique<AppState>(test::desktopAccountManager());
        test::awaitTask(m_state->loadAccounts());
        Q_EMIT reset();
    }

    Q_INVOKABLE QString storedName(const QString &id) const
    {
        const std::optional<Row> row = m_db->row(u"SELECT displayName FROM accounts WHERE id = ?"_s, {id});
        return row ? row->text(u"displayName"_s) : QString();
    }

    void open() { m_db = std::make_unique<test::RepositoryDatabase>(); }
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
    std::unique_ptr<AppState> m_state;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_fixture.open();
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
    }
    void cleanupTestCase() { m_fixture.close(); }

private:
    AccountsFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUIAccountsSettingsQuickTests, Setup)
#include "setup.moc"
