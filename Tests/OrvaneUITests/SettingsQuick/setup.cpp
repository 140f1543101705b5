#include "TestEnvironment.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneUI/Settings/RulesTabModel.h"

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
    // A list of texts, as the settings keep one (a script array would
    // arrive as a script value).
    Q_INVOKABLE void storeTexts(const QString &key, const QStringList &texts)
    {
        UserDefaults::standard().set(key, QVariant(QVariantList(texts.cbegin(), texts.cend())));
    }
    // A fresh rules engine over the emptied settings, for a rules tab.
    Q_INVOKABLE void useFreshRulesEngine(QObject *tabModel)
    {
        m_rulesEngine = std::make_shared<AutomationEngine>();
        if (auto *model = qobject_cast<RulesTabModel *>(tabModel))
            model->setEngine(m_rulesEngine);
    }
    Q_INVOKABLE int engineRuleCount() const { return m_rulesEngine ? int(m_rulesEngine->allRules().size()) : -1; }

private:
    std::shared_ptr<AutomationEngine> m_rulesEngine;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_environment)
            m_environment = std::make_unique<test::TestEnvironment>();
        engine->rootContext()->setContextProperty(u"fixture"_s, &m_fixture);
        // The tabs reach the program's engines, as in the settings window.
        ViewServices::install(*engine, test::withSettingsEngines({}));
    }
    void cleanupTestCase() { m_environment.reset(); }

private:
    std::unique_ptr<test::TestEnvironment> m_environment;
    SettingsFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(OrvaneUISettingsQuickTests, Setup)
#include "setup.moc"
