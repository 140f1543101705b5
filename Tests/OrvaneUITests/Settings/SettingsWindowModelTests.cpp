#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QStringList idsOf(const QVariantList &tabs)
{
    QStringList ids;
    for (const QVariant &tab : tabs)
        ids.append(tab.toMap().value(u"id"_s).toString());
    return ids;
}

const QStringList simpleTabs{u"general"_s, u"accounts"_s, u"appearance"_s, u"features"_s, u"privacy"_s,
                             u"notifications"_s};
const QStringList allTabs{u"general"_s,  u"accounts"_s, u"appearance"_s,    u"composing"_s, u"features"_s,
                          u"signatures"_s, u"junkMail"_s, u"rules"_s,       u"screener"_s,  u"privacy"_s,
                          u"ai"_s,       u"notifications"_s, u"integrations"_s, u"advanced"_s};

} // namespace

// The settings window's mode, its tab strip and the tab it shows.
class SettingsWindowModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;

private Q_SLOTS:
    void init() { env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { env.reset(); }

    // Each row: what "settings.mode" holds at the start (invalid: nothing),
    // then the user's steps: "select <tab>", "segment <index>", "show <tab>"
    // (a tab asked for from outside), "accounts" (the Accounts… request
    // arriving).
    void window_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("generalIsAdvanced");

        const QVariant none;
        QTest::newRow("fresh profile") << none << QStringList{} << none << simpleTabs << u"general"_s << false;
        QTest::newRow("advanced keeps the selection")
            << none << QStringList{u"select privacy"_s, u"segment 1"_s} << QVariant(u"advanced"_s) << allTabs
            << u"privacy"_s << true;
        QTest::newRow("rules then simple selects general")
            << QVariant(u"advanced"_s) << QStringList{u"select rules"_s, u"segment 0"_s} << QVariant(u"simple"_s)
            << simpleTabs << u"general"_s << false;
        QTest::newRow("privacy stays in simple")
            << QVariant(u"advanced"_s) << QStringList{u"select privacy"_s, u"segment 0"_s} << QVariant(u"simple"_s)
            << simpleTabs << u"privacy"_s << false;
        QTest::newRow("an unknown mode reads simple") << QVariant(u"expert"_s) << QStringList{}
                                                     << QVariant(u"expert"_s) << simpleTabs << u"general"_s << false;
        QTest::newRow("a segment overwrites an unknown mode")
            << QVariant(u"expert"_s) << QStringList{u"segment 0"_s} << QVariant(u"simple"_s) << simpleTabs
            << u"general"_s << false;
        QTest::newRow("a mode of another type reads simple")
            << QVariant(true) << QStringList{} << QVariant(true) << simpleTabs << u"general"_s << false;
        QTest::newRow("accounts in simple leaves the mode")
            << none << QStringList{u"accounts"_s} << none << simpleTabs << u"accounts"_s << false;
        QTest::newRow("a tab simple hides cannot be chosen in simple")
            << none << QStringList{u"select rules"_s} << none << simpleTabs << u"general"_s << false;
        // Asked for from outside (Create Rule from Message), Rules shows
        // even in simple: the window turns Advanced.
        QTest::newRow("rules asked for in simple turns advanced")
            << none << QStringList{u"show rules"_s} << QVariant(u"advanced"_s) << allTabs << u"rules"_s << true;
        QTest::newRow("a simple tab asked for leaves the mode")
            << none << QStringList{u"show privacy"_s} << none << simpleTabs << u"privacy"_s << false;
        QTest::newRow("an unknown tab asked for changes nothing")
            << none << QStringList{u"show nowhere"_s} << none << simpleTabs << u"general"_s << false;
    }
    void window()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, steps);
        QFETCH(QVariant, storedAfter);
        QFETCH(QStringList, tabs);
        QFETCH(QString, selected);
        QFETCH(bool, generalIsAdvanced);
        UserDefaults &defaults = UserDefaults::standard();
        if (stored.isValid())
            defaults.set(u"settings.mode"_s, stored);

        SettingsWindowModel model(defaults);
        QCOMPARE(model.selectedTabText(), u"general"_s);
        for (const QString &step : steps) {
            const QString argument = step.section(u' ', 1);
            if (step.startsWith(u"select"_s))
                model.selectTab(argument);
            else if (step.startsWith(u"show"_s))
                model.showTab(argument);
            else if (step.startsWith(u"segment"_s))
                model.chooseMode(argument.toInt());
            else
                NotificationCenter::defaultCenter().post(QString(orvOpenAccountsSettings));
        }
        QCOMPARE(defaults.hasStoredValue(u"settings.mode"_s), storedAfter.isValid());
        if (storedAfter.isValid())
            QCOMPARE(defaults.object(u"settings.mode"_s).value(), storedAfter);
        QCOMPARE(idsOf(model.visibleTabList()), tabs);
        QCOMPARE(model.selectedTabText(), selected);
        QCOMPARE(model.selectedIndex(), int(tabs.indexOf(selected)));
        QCOMPARE(model.isAdvanced(), generalIsAdvanced);
    }

    // Another window writing the mode reaches this one's strip, and the
    // request for Accounts stops with the window.
    void followsTheFileAndStopsListening()
    {
        auto model = std::make_unique<SettingsWindowModel>(UserDefaults::standard());
        QSignalSpy modes(model.get(), &SettingsWindowModel::modeChanged);
        {
            UserDefaults other(UserDefaults::standardDomain());
            other.set(u"settings.mode"_s, u"advanced"_s);
        }
        QTRY_VERIFY(model->isAdvanced());
        QCOMPARE(modes.count(), 1);
        model.reset();
        NotificationCenter::defaultCenter().post(QString(orvOpenAccountsSettings));
    }
};

ORVANE_TEST_CLASS(SettingsWindowModelTests)
#include "SettingsWindowModelTests.moc"
