/*
 * Tests FeaturesSettingsModel together with the state it shares with the rest of the process: the
 * standard settings, the priority_senders table, the process-wide sender manager and the stored
 * secrets. One database serves the whole class, and init() brings all four back to empty before
 * each test. The switches write settings at once, while the sender list and the key presence
 * change asynchronously, so those tests wait with awaitTask or the QTRY macros before they check.
 */
#include "AwaitTask.h"
#include "ProcessEngines.h"
#include "SchedulingFixture.h"
#include "SettingsEngines.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneUI/Settings/FeaturesSettingsModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The switches that stay locked until an AI key is stored; the lock test walks this list both
// before and after.
const QStringList aiFlags{u"ai_compose"_s, u"my_writing_style"_s, u"ai_translate"_s, u"meeting_notes"_s};

} // namespace

// The Features tab over the real settings file, the encrypted database's
// priority_senders table and the cached AI-key presence.
class FeaturesSettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    // Opened once for the class; the tests are kept apart by emptying the table in init(), not by
    // a new database.
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        // The order matters for the senders: the table is emptied before the manager is reset, so
        // the manager can't start again from rows of the previous test.
        TestEnvironment::clearStandardSettings();
        db->execute(u"DELETE FROM priority_senders"_s);
        test::processPrioritySenders().resetForTesting();
        KeychainManager::resetFallbackStorageForTesting();
    }
    // Repeated after each test so that a key stored here doesn't outlive it and unlock switches in
    // another test class.
    void cleanup() { KeychainManager::resetFallbackStorageForTesting(); }

    void freshStoreShowsThirtyTwoSwitches()
    {
        FeaturesSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        const QVariantList sections = tab.sections();
        QStringList titles, flags;
        for (const QVariant &section : sections) {
            titles.append(section.toMap().value(u"title"_s).toString());
            // Sections are variant maps, each with a "flags" list of further maps; only the ids
            // are gathered, in the order shown.
            for (const QVariant &flag : section.toMap().value(u"flags"_s).toList())
                flags.append(flag.toMap().value(u"id"_s).toString());
        }
        QCOMPARE(titles, (QStringList{u"Inbox & Organization"_s, u"Compose & Send"_s, u"AI Features"_s,
                                      u"Privacy & Filtering"_s, u"Panels & Sidebar"_s}));
        QCOMPARE(flags.size(), 32);
        QVERIFY(!flags.contains(u"team_comments"_s));
        for (const QString &flag : flags) {
            // Every id must name a known flag, and the expected state comes from defaultValue(),
            // so a changed default needs no edit here.
            const std::optional<UserFeatureFlag> value = userFeatureFlagFromString(flag);
            QVERIFY(value);
            QCOMPARE(tab.isEnabled(flag), defaultValue(*value));
        }
        QVERIFY(tab.showsPrioritySenders());
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    void aiSwitchesWaitForAKey()
    {
        // Declared before the tab, which is given its address, and therefore destroyed after it.
        AIKeyPresence keys;
        FeaturesSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({.aiKeys = &keys}));
        QVERIFY(!tab.hasAnyAIKey());
        for (const QString &flag : aiFlags) {
            QVERIFY(tab.isLocked(flag));
            // A locked switch ignores the change: the store is still empty after all four calls.
            tab.setEnabled(flag, false);
        }
        QVERIFY(defaults().storedKeys().isEmpty());
        QVERIFY(!tab.isLocked(u"smime"_s));

        // A key of any one service frees all four.
        storeSecret(u"ai.gemini.api_key"_s, u"g-key"_s);
        // The presence catches up some time after the secret is stored, so this polls while events
        // run; the unlocked state is then checked directly.
        QTRY_VERIFY(tab.hasAnyAIKey());
        for (const QString &flag : aiFlags)
            QVERIFY(!tab.isLocked(flag));
        tab.setEnabled(u"ai_translate"_s, false);
        QCOMPARE(defaults().object(u"orvane.feature.ai_translate"_s).value(), QVariant(false));
    }

    void menuBarAgentWritesBothKeys()
    {
        FeaturesSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        // The same setting lives under two keys, one of this tab and one of the General tab, and
        // this switch has to write both.
        tab.setEnabled(u"menu_bar_agent"_s, false);
        QCOMPARE(defaults().object(u"orvane.feature.menu_bar_agent"_s).value(), QVariant(false));
        QCOMPARE(defaults().object(u"general.showMenuBarAgent"_s).value(), QVariant(false));
        // The General tab's key decides first.
        defaults().set(u"general.showMenuBarAgent"_s, true);
        // The feature key still holds false from the call above, so a true here can only come from
        // the General key.
        QVERIFY(tab.isEnabled(u"menu_bar_agent"_s));
        tab.setEnabled(u"done_marker"_s, true);
        QVERIFY(UserFeatureFlags::isEnabled(UserFeatureFlag::doneMarker, defaults()));
    }

    void prioritySendersAreStoredOnceLowerCased()
    {
        FeaturesSettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        awaitTask(tab.reloadPrioritySenders());
        QVERIFY(tab.prioritySenders().isEmpty());

        // Text of spaces and line breaks counts as empty: adding does nothing, and the field keeps
        // what was typed.
        tab.setNewPrioritySender(u"  \n "_s);
        QVERIFY(!tab.canAddPrioritySender());
        tab.addPrioritySender();
        QCOMPARE(tab.newPrioritySender(), u"  \n "_s);

        // Three additions give two entries, because addresses are trimmed and lower-cased before
        // they are compared. The list is alphabetical: alice was added last and comes first.
        awaitTask(tab.addTyped(u" Boss@Example.COM "_s));
        awaitTask(tab.addTyped(u"boss@EXAMPLE.com"_s));
        awaitTask(tab.addTyped(u"alice@example.org"_s));
        QCOMPARE(tab.prioritySenders(), (QStringList{u"alice@example.org"_s, u"boss@example.com"_s}));

        // The button's path: the field empties at once, the list follows.
        tab.setNewPrioritySender(u"Carol@Example.net"_s);
        tab.addPrioritySender();
        QCOMPARE(tab.newPrioritySender(), QString());
        QTRY_COMPARE(tab.prioritySenders().size(), 3);

        // Only the named address goes; carol remains, in lower case although she was typed with a
        // capital.
        awaitTask(tab.removeAddress(u"boss@example.com"_s));
        QCOMPARE(tab.prioritySenders(), (QStringList{u"alice@example.org"_s, u"carol@example.net"_s}));

        // Off, the editor goes and the table stays.
        tab.setEnabled(u"priority_sender_list"_s, false);
        QVERIFY(!tab.showsPrioritySenders());
        // A second model loads the list anew, which shows that alice and carol survived the switch
        // being turned off.
        FeaturesSettingsModel again(defaults());
        again.useServices(test::withSettingsEngines({}));
        awaitTask(again.reloadPrioritySenders());
        QCOMPARE(again.prioritySenders().size(), 2);
    }
};

ORVANE_TEST_CLASS(FeaturesSettingsTests)
#include "FeaturesSettingsTests.moc"
