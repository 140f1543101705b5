#include "TestEnvironment.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

// The settings file of a private home, emptied for each case.
class SettingsFixture : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void clearSettings() { orvane::test::TestEnvironment::clearStandardSettings(); }
    Q_INVOKABLE QVariant stored(const QString &key) const
    {
        return UserDefaults::standard().object(key).value_or(QVariant());
    }
    Q_INVOKABLE void store(const QString &key, const QVariant &value) { UserDefaults::standard().set(key, value); }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_environment)
            m_environment = std::make_unique<test::TestEnvironment>();
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
    }
    void cleanupTestCase() { m_environment.reset(); }

private:
    std::unique_ptr<test::TestEnvironment> m_environment;
    SettingsFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUISettingsQuickTests, Setup)
#include "setup.moc"
