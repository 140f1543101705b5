/*
 * Runs JunkMailSettingsModel over the standard settings store, emptied before each test and each
 * data row. The tests compare three things: the row or switch state the tab shows, the raw text
 * under the key, and the full list of stored keys, which exposes any write beyond the expected
 * one.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Settings/JunkMailSettingsModel.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The Junk Mail tab over the real settings file.
class JunkMailSettingsTests : public QObject {
    Q_OBJECT

    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    void init()
    {
        // The store is shared by the whole process, and the tests below compare the complete list
        // of keys, so a single leftover would fail them.
        for (const QString &key : defaults().storedKeys())
            defaults().remove(key);
    }

    void freshStore()
    {
        JunkMailSettingsModel tab(defaults());
        // Every one of these switches is on when unset; QVERIFY2 puts the name of the switch into
        // the failure message, since the loop would otherwise hide it.
        for (const QString &toggle : {u"filteringEnabled"_s, u"exemptContacts"_s, u"exemptPreviousRecipients"_s,
                                      u"exemptFullName"_s, u"trustServerHeaders"_s, u"filterBeforeRules"_s,
                                      u"blockedFilteringEnabled"_s})
            QVERIFY2(tab.isOn(toggle), qPrintable(toggle));
        QCOMPARE(tab.junkActionLabels().value(tab.junkActionIndex()), u"Move it to the Junk mailbox"_s);
        QCOMPARE(tab.blockedActionLabels().value(tab.blockedActionIndex()), u"Move it to the Trash"_s);
        // The getters above have all run, and none may have stored its default.
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    // What each choice stores, and what a stored value shows.
    void actions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("picked"); // the raw value of the shown row
        QTest::newRow("junk custom") << u"orvane.pref.junkAction"_s << u"customRule"_s
                                     << u"Perform custom actions (configure via Rules)"_s << u"customRule"_s;
        QTest::newRow("junk leave") << u"orvane.pref.junkAction"_s << u"leaveInInbox"_s
                                    << u"Mark as junk mail, but leave it in my Inbox"_s << u"leaveInInbox"_s;
        // Raw values are matched with their case: "MoveToJunk" isn't recognised, so the default
        // row is shown, and picking that row stores "moveToJunk".
        QTest::newRow("junk by hand") << u"orvane.pref.junkAction"_s << u"MoveToJunk"_s
                                      << u"Move it to the Junk mailbox"_s << u"moveToJunk"_s;
        QTest::newRow("blocked mark") << u"orvane.pref.blockedAction"_s << u"markAndLeave"_s
                                      << u"Mark as blocked mail, but leave it in my Inbox"_s << u"markAndLeave"_s;
        // "delete" is no known action, so the tab shows the default, the Trash.
        QTest::newRow("blocked by hand") << u"orvane.pref.blockedAction"_s << u"delete"_s
                                         << u"Move it to the Trash"_s << u"moveToTrash"_s;
    }
    void actions()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, picked);
        // One test body serves both pickers, and the key in the data row decides which of them is
        // read and set.
        const bool junkKey = key == u"orvane.pref.junkAction"_s;
        defaults().set(key, stored);
        JunkMailSettingsModel tab(defaults());
        const QStringList labels = junkKey ? tab.junkActionLabels() : tab.blockedActionLabels();
        QCOMPARE(labels.value(junkKey ? tab.junkActionIndex() : tab.blockedActionIndex()), shown);
        // Showing a fallback row leaves the unrecognised text in place.
        QCOMPARE(defaults().stringValue(key).value(), stored);

        // Picking the shown row stores its raw value, and only that key.
        defaults().remove(key);
        // Taken from the label and not from the tab's index, which after the removal would be that
        // of the default row.
        const int index = int(labels.indexOf(shown));
        junkKey ? tab.chooseJunkAction(index) : tab.chooseBlockedAction(index);
        QCOMPARE(defaults().storedKeys(), QStringList{key});
        QCOMPARE(defaults().stringValue(key).value(), picked);
    }

    void switchesWriteTheirKeysOnly()
    {
        JunkMailSettingsModel tab(defaults());
        tab.setOn(u"filteringEnabled"_s, false);
        // An unknown switch name is ignored and creates no key, so the list below holds just the
        // first switch.
        tab.setOn(u"nonsense"_s, false);
        QCOMPARE(defaults().storedKeys(), QStringList{u"orvane.pref.junkFilteringEnabled"_s});
        QVERIFY(!tab.isOn(u"filteringEnabled"_s));
        // Its rows keep their values.
        QVERIFY(tab.isOn(u"exemptContacts"_s));
    }
};

ORVANE_TEST_CLASS(JunkMailSettingsTests)
#include "JunkMailSettingsTests.moc"
