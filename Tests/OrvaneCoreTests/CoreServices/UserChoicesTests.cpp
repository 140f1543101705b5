/*
 * Checks how the settings layer turns stored values into typed choices and writes choices back.
 * Most tests create a TestEnvironment, put a value in UserDefaults::standard() or call a setter,
 * then compare the typed answer, and several also read the settings file itself through
 * choiceInFile. Slots ending in _data fill a table that QtTest feeds, row by row, to the slot of
 * the same name without the suffix, so the column names and types in each pair must agree. Keys
 * and raw values are often spelled out as literals because they are the stored format: changing
 * one in the library makes a test fail.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Settings/SettingsTab.h"
#include "OrvaneCore/Settings/SidebarPreferences.h"
#include "OrvaneCore/Settings/StoredTruthValue.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// What the settings file holds under a key, as the other program reads it.
QJsonValue choiceInFile(const UserDefaults &defaults, const QString &key)
{
    // Reading the file directly, not through UserDefaults, shows what was really written. An
    // unopenable file and an absent key both give Undefined, so a test that expects Undefined
    // can't tell the two apart.
    QFile file(defaults.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue(QJsonValue::Undefined);
    return QJsonDocument::fromJson(file.readAll()).object().value(key);
}

// A stored value, or none to leave the key empty.
void store(UserDefaults &defaults, const QString &key, const QVariant &value)
{
    // An invalid QVariant stands for "nothing stored" in the data tables, so it has to become a
    // removal; this is what lets the empty-store rows share a test body with the others.
    if (value.isValid())
        defaults.set(key, value);
    else
        defaults.remove(key);
}

} // namespace

// The junk, blocked and swipe choices, the settings tabs and modes, and the
// sidebar's choices, over the real settings file.
class UserChoicesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void swipeChoicesReadTheirRawValueOrTheEdgesDefault_data()
    {
        QTest::addColumn<QVariant>("stored"); // under both keys; invalid: nothing
        QTest::addColumn<SwipeAction>("leading");
        QTest::addColumn<SwipeAction>("trailing");
        // The two edges have different defaults, archive for leading and delete for trailing, so a
        // fallback shows up as two different answers to one stored value.
        QTest::newRow("empty store") << QVariant() << SwipeAction::archive << SwipeAction::del;
        QTest::newRow("none is a choice") << QVariant(u"none"_s) << SwipeAction::none << SwipeAction::none;
        // The leading column alone would prove nothing here, since archive is also the leading
        // default. The trailing answer is delete, which shows that "Archive" was refused and not
        // matched loosely.
        QTest::newRow("the title is no raw value") << QVariant(u"Archive"_s) << SwipeAction::archive << SwipeAction::del;
        QTest::newRow("delete") << QVariant(u"delete"_s) << SwipeAction::del << SwipeAction::del;
        // A value of the wrong type is treated like an absent one: 2 is neither converted to text
        // nor used as an index into the actions.
        QTest::newRow("a number is no text") << QVariant(2) << SwipeAction::archive << SwipeAction::del;
    }

    void swipeChoicesReadTheirRawValueOrTheEdgesDefault()
    {
        QFETCH(QVariant, stored);
        QFETCH(SwipeAction, leading);
        QFETCH(SwipeAction, trailing);
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // Both keys get the same value, so any difference between the two answers comes from the
        // default of each edge.
        store(defaults, SwipePreferences::leadingKey(), stored);
        store(defaults, SwipePreferences::trailingKey(), stored);
        QCOMPARE(toString(SwipePreferences::leadingAction()), toString(leading));
        QCOMPARE(toString(SwipePreferences::trailingAction()), toString(trailing));
        // Reading never repairs what is stored.
        QCOMPARE(choiceInFile(defaults, SwipePreferences::trailingKey()).toVariant(), stored);
    }

    void aSwipeChoiceIsStoredAsItsRawValue()
    {
        test::TestEnvironment env;
        SwipePreferences::setLeadingAction(SwipeAction::snooze);
        // The enumerator is del because delete is a C++ keyword; the stored text is still
        // "delete", as the file check below shows.
        SwipePreferences::setTrailingAction(SwipeAction::del);
        QCOMPARE(toString(SwipePreferences::leadingAction()), u"snooze"_s);
        QCOMPARE(choiceInFile(UserDefaults::standard(), u"orvane.swipe.leadingAction"_s), QJsonValue(u"snooze"_s));
        QCOMPARE(choiceInFile(UserDefaults::standard(), u"orvane.swipe.trailingAction"_s), QJsonValue(u"delete"_s));
    }

    void rawValuesAreExact()
    {
        // Lookups are case-sensitive and match the whole text. "JunkMail" and the shortened "junk"
        // give nullopt, not a nearest match, which leaves the choice of a fallback to the caller.
        QVERIFY(settingsTabFromString(u"junkMail"_s) == std::optional(SettingsTab::junkMail));
        QVERIFY(settingsTabFromString(u"JunkMail"_s) == std::nullopt);
        QVERIFY(settingsTabFromString(u"junk"_s) == std::nullopt);
        QVERIFY(settingsModeFromString(u"Advanced"_s) == std::nullopt);
        QVERIFY(settingsModeFromString(u"advanced"_s) == std::optional(SettingsMode::advanced));
        QVERIFY(junkActionFromString(u"customRule"_s) == std::optional(JunkAction::customRule));
        QVERIFY(blockedActionFromString(u"MoveToTrash"_s) == std::nullopt);
        // Feature flags have raw values in snake case, unlike the enumerator doneMarker, so a raw
        // value can't be derived from the enumerator's spelling.
        QVERIFY(userFeatureFlagFromString(u"done_marker"_s) == std::optional(UserFeatureFlag::doneMarker));
        QVERIFY(userFeatureFlagFromString(u"Done_marker"_s) == std::nullopt);
        // Every case comes back from its raw value.
        for (SettingsTab tab : allSettingsTabs())
            QVERIFY(settingsTabFromString(toString(tab)) == std::optional(tab));
        // The round trip covers cases added later as well, provided they are in the list returned
        // by allSwipeActions(); two cases sharing one raw value would fail here.
        for (SwipeAction action : allSwipeActions())
            QVERIFY(swipeActionFromString(toString(action)) == std::optional(action));
        for (UserFeatureFlag flag : allUserFeatureFlags())
            QVERIFY(userFeatureFlagFromString(toString(flag)) == std::optional(flag));
    }

    void simpleModeListsSixTabsInOrder()
    {
        QStringList simple;
        for (SettingsTab tab : settingsTabs(SettingsMode::simple))
            simple << label(tab);
        // A QStringList comparison includes the order, so moving a tab fails this test just as
        // adding or dropping one does.
        QCOMPARE(simple, (QStringList{u"General"_s, u"Accounts"_s, u"Appearance"_s, u"Features"_s, u"Privacy"_s,
                                      u"Notifications"_s}));
        // Advanced mode is the full list in the same order, not only the tabs that simple mode
        // leaves out.
        QVERIFY(settingsTabs(SettingsMode::advanced) == allSettingsTabs());
        QCOMPARE(allSettingsTabs().size(), 14);
        QCOMPARE(label(SettingsTab::junkMail), u"Junk Mail"_s);
        QCOMPARE(label(SettingsTab::ai), u"AI"_s);
    }

    void hiddenAccountsAreStoredSortedAndWhole()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        QVERIFY(SidebarPreferences::hiddenAccountIDs().isEmpty());
        // Hidden in the order b, a but expected in the file as ["a", "b"]: the list is sorted on
        // writing, so the stored text doesn't depend on the order of the user's clicks.
        SidebarPreferences::setAccountVisible(u"b"_s, false);
        SidebarPreferences::setAccountVisible(u"a"_s, false);
        QCOMPARE(choiceInFile(defaults, u"sidebar.hiddenAccountIDs"_s), QJsonValue(QJsonArray{u"a"_s, u"b"_s}));
        QVERIFY(!SidebarPreferences::isAccountVisible(u"a"_s));
        QVERIFY(SidebarPreferences::isAccountVisible(u"c"_s));

        const QStringList accounts{u"c"_s, u"b"_s, u"d"_s, u"a"_s};
        // visibleAccounts asks this function for each element's ID. The elements here are plain
        // strings, so each one is its own ID.
        const auto self = [](const QString &id) { return id; };
        // With a and b hidden, c, b, d, a becomes c, d: the caller's order is kept and not
        // replaced by the sorted order of the stored list.
        QCOMPARE(SidebarPreferences::visibleAccounts(accounts, self), (QStringList{u"c"_s, u"d"_s}));
        QCOMPARE(SidebarPreferences::visibleAccounts(QStringList{}, self), QStringList{});

        // Showing one that is not hidden writes the same list again.
        defaults.remove(u"sidebar.hiddenAccountIDs"_s);
        // The key was just removed, so the empty array found afterwards can only come from this
        // call. A setter that skipped unchanged lists would leave the key undefined.
        SidebarPreferences::setAccountVisible(u"z"_s, true);
        QCOMPARE(choiceInFile(defaults, u"sidebar.hiddenAccountIDs"_s), QJsonValue(QJsonArray{}));
        QCOMPARE(SidebarPreferences::visibleAccounts(accounts, self), accounts);

        // A value of another kind hides nothing.
        defaults.set(u"sidebar.hiddenAccountIDs"_s, u"a"_s);
        // The text "a" is not taken as a list of one, although a is an account ID used above.
        QVERIFY(SidebarPreferences::hiddenAccountIDs().isEmpty());
    }

    void messageCountsShowUnlessFalseIsStored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("absent") << QVariant() << true;
        // Stricter than the feature flags: only a real boolean false hides the counts. The text
        // "false" and the number 0 are other kinds of value and leave them shown, while a flag
        // reads 0 as off.
        QTest::newRow("a string") << QVariant(u"false"_s) << true;
        QTest::newRow("a number") << QVariant(0) << true;
    }

    void messageCountsShowUnlessFalseIsStored()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, shown);
        test::TestEnvironment env;
        store(UserDefaults::standard(), u"sidebar.showMessageCounts"_s, stored);
        QCOMPARE(SidebarPreferences::showMessageCounts(), shown);
    }
};

// The user's feature switches over the real settings file.
class UserFeatureFlagTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anEmptyStoreAnswersEveryDefault()
    {
        test::TestEnvironment env;
        QStringList off;
        int on = 0;
        for (UserFeatureFlag flag : allUserFeatureFlags()) {
            // The menu bar agent goes through this loop too. It consults a second key, which is
            // also absent in an empty store, so its default is reached as well.
            QCOMPARE(UserFeatureFlags::standard().isEnabled(flag), defaultValue(flag));
            if (defaultValue(flag))
                ++on;
            else
                off << toString(flag);
        }
        // 24 flags on and the 9 listed below as off make 33 in all. A new flag changes one of the
        // two, and the category test's total if a category offers it.
        QCOMPARE(on, 24);
        QCOMPARE(off, (QStringList{u"done_marker"_s, u"smart_notifications"_s, u"gatekeeper_always_on"_s,
                                   u"my_writing_style"_s, u"vacation_responder"_s, u"link_tracking"_s, u"smime"_s,
                                   u"custom_shortcuts"_s, u"email_expiry"_s}));
        QCOMPARE(key(UserFeatureFlag::doneMarker), u"orvane.feature.done_marker"_s);
        QCOMPARE(title(UserFeatureFlag::inlinePaste), u"Inline Image Paste"_s);
    }

    void theCategoriesOfferEveryFlagButTeamCommentsOnce()
    {
        QList<UserFeatureFlag> listed;
        for (UserFeatureCategory category : allUserFeatureCategories())
            listed += flags(category);
        // 33 flags less teamComments leaves 32. The size alone would miss one flag listed twice in
        // place of another, so the loop below counts each flag by itself.
        QCOMPARE(listed.size(), 32);
        QVERIFY(!listed.contains(UserFeatureFlag::teamComments));
        for (UserFeatureFlag flag : allUserFeatureFlags())
            QCOMPARE(listed.count(flag), flag == UserFeatureFlag::teamComments ? 0 : 1);
        // The sections keep their own order.
        QVERIFY(flags(UserFeatureCategory::aiFeatures).first() == UserFeatureFlag::aiCompose);
        QVERIFY(flags(UserFeatureCategory::panelsSidebar).last() == UserFeatureFlag::menuBarAgent);
        QCOMPARE(title(UserFeatureCategory::inboxOrganization), u"Inbox & Organization"_s);
    }

    void aStoredValueIsReadByItsTruth_data()
    {
        QTest::addColumn<UserFeatureFlag>("flag");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        // Each row expects the opposite of its flag's default, so an isEnabled that ignored the
        // stored value would fail on every one. Keep this when adding rows: a row that expects the
        // default proves nothing.
        QTest::newRow("false over an on default") << UserFeatureFlag::readReceipts << QVariant(false) << false;
        QTest::newRow("true over an off default") << UserFeatureFlag::doneMarker << QVariant(true) << true;
        QTest::newRow("a number 1 is on") << UserFeatureFlag::doneMarker << QVariant(1) << true;
        QTest::newRow("a number 0 is off") << UserFeatureFlag::prioritySenderList << QVariant(0) << false;
        QTest::newRow("a text YES is on") << UserFeatureFlag::smime << QVariant(u"YES"_s) << true;
        QTest::newRow("a text no is off") << UserFeatureFlag::tasksPanel << QVariant(u"no"_s) << false;
        // The list is off although its only element is the text "1": a container is never searched
        // for a true value.
        QTest::newRow("a list is off") << UserFeatureFlag::tasksPanel << QVariant(QStringList{u"1"_s}) << false;
        // No category offers this flag, yet a value stored for it still counts.
        QTest::newRow("team comments is read") << UserFeatureFlag::teamComments << QVariant(false) << false;
    }

    void aStoredValueIsReadByItsTruth()
    {
        QFETCH(UserFeatureFlag, flag);
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        test::TestEnvironment env;
        UserDefaults::standard().set(key(flag), stored);
        QCOMPARE(UserFeatureFlags::standard().isEnabled(flag), enabled);
    }

    void theMenuBarAgentFollowsItsOwnSettingFirst()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        UserFeatureFlags &flags = UserFeatureFlags::standard();
        const UserFeatureFlag agent = UserFeatureFlag::menuBarAgent;
        QVERIFY(flags.isEnabled(agent));
        // The two keys disagree on purpose: general.showMenuBarAgent says off, the feature key
        // says on, and off wins.
        defaults.set(u"general.showMenuBarAgent"_s, false);
        defaults.set(key(agent), true);
        QVERIFY(!flags.isEnabled(agent));

        // Both keys are cleared so that the values found in the file next must have been written
        // by setEnabled, which writes the two together for this flag.
        defaults.remove(u"general.showMenuBarAgent"_s);
        defaults.remove(key(agent));
        flags.setEnabled(false, agent);
        QCOMPARE(choiceInFile(defaults, u"orvane.feature.menu_bar_agent"_s), QJsonValue(false));
        QCOMPARE(choiceInFile(defaults, u"general.showMenuBarAgent"_s), QJsonValue(false));
        // reset removes the feature key only. general.showMenuBarAgent still holds false, so the
        // agent stays off instead of returning to its default, which is on.
        flags.reset(agent);
        QVERIFY(choiceInFile(defaults, u"orvane.feature.menu_bar_agent"_s).isUndefined());
        QVERIFY(!flags.isEnabled(agent));

        // Any other flag writes its own key only.
        flags.setEnabled(true, UserFeatureFlag::smime);
        QCOMPARE(choiceInFile(defaults, u"orvane.feature.smime"_s), QJsonValue(true));
        // Had enabling smime also written the general key, this would now be true.
        QCOMPARE(choiceInFile(defaults, u"general.showMenuBarAgent"_s), QJsonValue(false));
    }

    void aBindingOutlivingItsStoreFallsBackToTheDefault()
    {
        test::TestEnvironment env;
        // A separate instance is used because the test has to destroy it; it works on the same
        // store as the standard one, which is why the value set through the binding is visible
        // there.
        auto flags = std::make_unique<UserFeatureFlags>(UserDefaults::standard());
        const BindingBool binding = flags->binding(UserFeatureFlag::doneMarker);
        binding.set(true);
        QVERIFY(binding.get());
        QVERIFY(UserFeatureFlags::standard().isEnabled(UserFeatureFlag::doneMarker));
        // This is unique_ptr's reset: it destroys the UserFeatureFlags object and leaves the
        // stored value alone, unlike the reset(agent) call on a flags object in the test above.
        flags.reset();
        // True is still stored at this point, so false can only be the flag's default.
        QVERIFY(!binding.get());
        // The stored value has to go first; otherwise the check after the next set couldn't tell a
        // dropped write from the old value.
        UserDefaults::standard().remove(key(UserFeatureFlag::doneMarker));
        binding.set(true);
        QVERIFY(!UserDefaults::standard().hasStoredValue(key(UserFeatureFlag::doneMarker)));
    }

    void storedNumbersReadAsWholeNumbers_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("number");
        QTest::newRow("integer") << QVariant(42) << qint64(42);
        // Fractions are cut towards zero, not rounded or floored: 7.5 gives 7 and -2.9 gives -2,
        // where flooring would give -3.
        QTest::newRow("fraction cut") << QVariant(7.5) << qint64(7);
        QTest::newRow("negative fraction cut towards zero") << QVariant(-2.9) << qint64(-2);
        QTest::newRow("true") << QVariant(true) << qint64(1);
        // Text is read from its start: leading space is skipped and reading stops at the first
        // character that can't continue the number, so " 12 minutes" gives 12 and "soon" gives 0.
        QTest::newRow("text with a tail") << QVariant(u" 12 minutes"_s) << qint64(12);
        QTest::newRow("text fraction") << QVariant(u"-7.5"_s) << qint64(-7);
        QTest::newRow("text without digits") << QVariant(u"soon"_s) << qint64(0);
        // Twenty nines exceed the largest qint64, 9223372036854775807, so the result is held at
        // that limit instead of wrapping round or becoming 0.
        QTest::newRow("huge text held") << QVariant(u"99999999999999999999"_s) << std::numeric_limits<qint64>::max();
        QTest::newRow("list") << QVariant(QVariantList{3}) << qint64(0);
    }

    void storedNumbersReadAsWholeNumbers()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, number);
        QCOMPARE(storedIntegerValue(stored), number);
    }
};

// Both Q_OBJECT classes are defined in a .cpp file, so the moc output has to be included after
// them; without it their meta-objects would be undefined at link time.
ORVANE_TEST_CLASS(UserChoicesTests)
ORVANE_TEST_CLASS(UserFeatureFlagTests)

#include "UserChoicesTests.moc"
