/*
 * Exercises Preferences over the shared UserDefaults store: a key nobody has set reads as its
 * default, a write through Preferences lands in the store and is signalled, and a write made
 * directly to the store is seen through Preferences. Each case builds its own TestEnvironment
 * before touching the store.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/Support/Preferences.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class PreferencesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsWritesAndTextScale()
    {
        test::TestEnvironment env;
        Preferences preferences(UserDefaults::standard());
        QSignalSpy changed(&preferences, &Preferences::valueChanged);
        // Nothing is stored yet, so these are the defaults; a key without one gives an invalid
        // QVariant rather than false.
        QCOMPARE(preferences.value(u"sidebar.showMessageCounts"_s), QVariant(true));
        QCOMPARE(preferences.value(u"privacy.gravatarLookupEnabled"_s), QVariant(false));
        QVERIFY(!preferences.value(u"no.such.key"_s).isValid());
        QCOMPARE(preferences.textScale(), 1.0);

        preferences.setValue(u"sidebar.showMessageCounts"_s, false);
        QCOMPARE(changed.takeFirst().first().toString(), u"sidebar.showMessageCounts"_s);
        QCOMPARE(UserDefaults::standard().boolValue(u"sidebar.showMessageCounts"_s), std::optional<bool>(false));
        QVERIFY(!preferences.boolValue(u"sidebar.showMessageCounts"_s));

        // The scale is the size over 14, held between limits: 7 gives 0.5, raised to 0.75, and 21
        // gives 1.5, cut to 1.45. Keep 17 last, as scaled(10) below uses the size the loop leaves
        // behind.
        const QList<std::pair<int, double>> scales = {{7, 0.75}, {21, 1.45}, {28, 1.45}, {17, 17.0 / 14}};
        for (const auto &[size, scale] : scales) {
            preferences.setValue(u"general.textSize"_s, size);
            QCOMPARE(preferences.textScale(), scale);
        }
        QCOMPARE(preferences.scaled(10), 10 * 17.0 / 14);
    }

    // The views read a feature switch as every other reader does.
    void featureSwitchesAnswerAsTheSharedStore()
    {
        test::TestEnvironment env;
        Preferences preferences(UserDefaults::standard());
        for (UserFeatureFlag flag : allUserFeatureFlags())
            QCOMPARE(preferences.value(key(flag)), QVariant(defaultValue(flag)));
        // Stored as the integer 0, not a bool, and still read as off.
        UserDefaults::standard().set(key(UserFeatureFlag::tasksPanel), 0);
        UserDefaults::standard().set(u"general.showMenuBarAgent"_s, false);
        QCOMPARE(preferences.value(key(UserFeatureFlag::tasksPanel)), QVariant(false));
        QCOMPARE(preferences.value(key(UserFeatureFlag::menuBarAgent)), QVariant(false));
        QVERIFY(!preferences.value(u"orvane.feature.no_such_switch"_s).isValid());
    }
};

ORVANE_TEST_CLASS(PreferencesTests)
#include "PreferencesTests.moc"
