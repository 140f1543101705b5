/*
 * Covers GeneralSettingsModel over the standard settings store, cleared before each test and each
 * data row. The pickers are addressed by a choice name and a row index, so tests find rows by
 * label and compare the raw value under the matching key. Two data-driven tests cover both
 * directions, from stored value to shown row and from chosen row to stored value. The others
 * follow the default account, the switches, the vacation responder and the mark-as-read slider,
 * where a call often depends on what the calls before it stored.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneUI/Settings/GeneralSettingsModel.h"

#include <QTest>
#include <QUuid>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

Account generalAccount(const QString &id, const QString &email, const QString &name)
{
    Account record;
    record.id = id;
    record.email = email;
    record.displayName = name;
    return record;
}

} // namespace

// The General tab over the real settings file.
class GeneralSettingsTests : public QObject {
    Q_OBJECT

    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    void init() { TestEnvironment::clearStandardSettings(); }

    void defaultAccountAndSyncIntervals()
    {
        // The tab receives the roster's address, so the roster is declared first and outlives it.
        AccountRoster roster;
        GeneralSettingsModel tab(defaults());
        tab.useServices({.accounts = &roster});
        // An empty roster still gives one row, "None", so index 0 is valid even without accounts.
        QCOMPARE(tab.defaultAccountLabels(), QStringList{u"None"_s});
        QCOMPARE(tab.defaultAccountIndex(), 0);
        QVERIFY(tab.accounts().isEmpty());

        // The accounts arrive after the tab was connected, and its labels follow; the "None" row
        // disappears once there is a real account.
        roster.setAccounts({generalAccount(u"A1"_s, u"one@example.com"_s, u"One"_s),
                           generalAccount(u"A2"_s, u"two@example.com"_s, u"Two"_s)});
        QCOMPARE(tab.defaultAccountLabels(), (QStringList{u"One (one@example.com)"_s, u"Two (two@example.com)"_s}));
        // A stale id shows the first account and stays stored.
        defaults().set(u"orvane.pref.defaultAccountID"_s, u"gone"_s);
        QCOMPARE(tab.defaultAccountIndex(), 0);
        QCOMPARE(defaults().stringValue(u"orvane.pref.defaultAccountID"_s).value(), u"gone"_s);
        // The index is turned into the account's id before it is stored, so a later change of
        // order in the roster doesn't change the choice.
        tab.chooseDefaultAccount(1);
        QCOMPARE(defaults().stringValue(u"orvane.pref.defaultAccountID"_s).value(), u"A2"_s);
        QCOMPARE(tab.defaultAccountIndex(), 1);

        // Each account's row writes its own key, 5 minutes until then.
        const QStringList rows = tab.choiceLabels(u"checkFrequency"_s);
        // The per-account interval uses the rows of the general check frequency, so its index is
        // looked up in those labels.
        QCOMPARE(rows.value(tab.syncIntervalIndex(u"A1"_s)), u"Every 5 minutes"_s);
        // Showing the five-minute default must not create the key.
        QVERIFY(!defaults().object(u"general.syncInterval.A1"_s));
        // Found by label, so the test doesn't depend on the order of rows. The stored value is in
        // minutes: "Every hour" gives 60.
        tab.chooseSyncInterval(u"A1"_s, int(rows.indexOf(u"Every hour"_s)));
        QCOMPARE(defaults().integerValue(u"general.syncInterval.A1"_s).value(), 60);
        QCOMPARE(rows.value(tab.syncIntervalIndex(u"A1"_s)), u"Every hour"_s);
        // The second account still has no key of its own and keeps the default.
        QCOMPARE(rows.value(tab.syncIntervalIndex(u"A2"_s)), u"Every 5 minutes"_s);
    }

    // The row each picker shows for what is stored, and nothing written by showing it.
    void choicesShowStoredValues_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown"); // empty: no row selected
        // An invalid QVariant stands for "nothing stored"; the test body checks isValid() and
        // skips the write.
        const QVariant unset;
        QTest::newRow("frequency unset") << u"checkFrequency"_s << u"general.checkFrequency"_s << unset
                                         << u"Every 5 minutes"_s;
        // 7 is a valid number but no interval on offer, so the picker shows no selection and
        // doesn't jump to the nearest row.
        QTest::newRow("frequency no row") << u"checkFrequency"_s << u"general.checkFrequency"_s << QVariant(7)
                                          << QString();
        QTest::newRow("text size unset") << u"textSize"_s << u"general.textSize"_s << unset << u"Default (14px)"_s;
        // Appearance offers sizes General does not.
        QTest::newRow("text size of Appearance") << u"textSize"_s << u"general.textSize"_s << QVariant(13)
                                                 << QString();
        // A size stored as text is not converted to a number, so no row matches.
        QTest::newRow("text size as text") << u"textSize"_s << u"general.textSize"_s << QVariant(u"16"_s)
                                           << QString();
        QTest::newRow("preview unset") << u"previewLines"_s << u"orvane.pref.showPreviewLines"_s << unset
                                       << u"2 lines"_s;
        // The Appearance stepper goes up to 5 lines, which this picker has no row for; the value
        // must stay as it is for that tab.
        QTest::newRow("preview of Appearance") << u"previewLines"_s << u"orvane.pref.showPreviewLines"_s
                                               << QVariant(5) << QString();
        QTest::newRow("inbox unified") << u"inboxStyle"_s << u"general.inboxStyle"_s << QVariant(u"unified"_s)
                                       << u"All messages together"_s;
        QTest::newRow("after action next") << u"afterAction"_s << u"general.afterActionBehavior"_s
                                           << QVariant(u"next"_s) << u"Open Next Message"_s;
        QTest::newRow("trailing unset") << u"swipeTrailing"_s << u"orvane.swipe.trailingAction"_s << unset
                                        << u"Delete"_s;
        // Matches no raw action value; unlike the unset trailing swipe, it doesn't fall back to a
        // default row.
        QTest::newRow("leading unknown") << u"swipeLeading"_s << u"orvane.swipe.leadingAction"_s
                                         << QVariant(u"Archive"_s) << QString();
        QTest::newRow("folder unset") << u"folderBehavior"_s << u"general.defaultFolderBehavior"_s << unset
                                      << u"All Inboxes"_s;
        QTest::newRow("badge primary") << u"badgeCountSource"_s << u"general.badgeCountSource"_s
                                       << QVariant(u"primary"_s) << u"Primary Accounts Only"_s;
        QTest::newRow("sound unset") << u"soundName"_s << u"general.soundName"_s << unset << u"Default"_s;
    }
    void choicesShowStoredValues()
    {
        QFETCH(QString, choice);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        // The value goes in before the tab is built, as it would be found at a normal start.
        if (stored.isValid())
            defaults().set(key, stored);
        GeneralSettingsModel tab(defaults());
        const int index = tab.choiceIndex(choice);
        // No selection is a negative index, turned into the empty text the data rows use for it.
        QCOMPARE(index < 0 ? QString() : tab.choiceLabels(choice).value(index), shown);
        // The key must hold exactly what was seeded, or still be absent; a getter that repaired
        // the value or wrote a default would fail here.
        QCOMPARE(defaults().object(key), stored.isValid() ? std::optional<QVariant>(stored) : std::nullopt);
    }

    void choosingStoresRawValues_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // "Manually" is stored as 0 minutes, a real value that must not be confused with an unset
        // key, which shows "Every 5 minutes".
        QTest::newRow("frequency") << u"checkFrequency"_s << u"Manually"_s << u"general.checkFrequency"_s
                                   << QVariant(qint64(0));
        QTest::newRow("text size") << u"textSize"_s << u"Extra Large (20px)"_s << u"general.textSize"_s
                                   << QVariant(qint64(20));
        QTest::newRow("swipe") << u"swipeLeading"_s << u"Mark Read"_s << u"orvane.swipe.leadingAction"_s
                               << QVariant(u"markRead"_s);
        QTest::newRow("folder") << u"folderBehavior"_s << u"Last Selected Folder"_s
                                << u"general.defaultFolderBehavior"_s << QVariant(u"last_selected"_s);
        QTest::newRow("sound") << u"soundName"_s << u"None"_s << u"general.soundName"_s << QVariant(u"none"_s);
    }
    void choosingStoresRawValues()
    {
        QFETCH(QString, choice);
        QFETCH(QString, row);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        GeneralSettingsModel tab(defaults());
        // A label that no longer exists gives index -1; nothing useful is then chosen, and the
        // comparison of labels below fails.
        tab.choose(choice, int(tab.choiceLabels(choice).indexOf(row)));
        // Compared as text, so the integer type that comes back from the store doesn't matter. An
        // absent key would give empty text, which differs from "0".
        QCOMPARE(defaults().object(key).value_or(QVariant()).toString(), stored.toString());
        QCOMPARE(tab.choiceLabels(choice).value(tab.choiceIndex(choice)), row);
        // No row, no write.
        tab.choose(choice, 99);
        // Index 99 is past the end of every picker here, and the earlier choice must survive it.
        QCOMPARE(defaults().object(key).value_or(QVariant()).toString(), stored.toString());
    }

    void switchesAndTheSwipeSection()
    {
        GeneralSettingsModel tab(defaults());
        QVERIFY(tab.isOn(u"showMenuBarAgent"_s) && tab.isOn(u"launchAtLogin"_s) && tab.isOn(u"playSounds"_s));
        QVERIFY(!tab.isOn(u"emptyTrashOnQuit"_s));
        tab.setOn(u"showMenuBarAgent"_s, false);
        QCOMPARE(defaults().object(u"general.showMenuBarAgent"_s).value(), QVariant(false));
        // This switch writes only its own key, whereas the one on the Features tab writes both.
        QVERIFY(!defaults().object(u"orvane.feature.menu_bar_agent"_s));
        QVERIFY(!tab.isOn(u"showMenuBarAgent"_s));

        QVERIFY(tab.showsSwipeActions());
        // The flag hides the section but leaves the stored swipe action alone, so it is there
        // again when the section returns.
        defaults().set(u"orvane.swipe.leadingAction"_s, u"snooze"_s);
        defaults().set(u"orvane.feature.swipe_config"_s, false);
        QVERIFY(!tab.showsSwipeActions());
        QCOMPARE(defaults().stringValue(u"orvane.swipe.leadingAction"_s).value(), u"snooze"_s);
    }

    void vacationPeriods()
    {
        // Set an hour back so that the dates checked below can only come from this moment and not
        // from the time the switch was turned on.
        const QDateTime created = QDateTime::currentDateTime().addSecs(-3600);
        GeneralSettingsModel tab(defaults(), created);
        tab.loadVacationDates();
        tab.setVacationEnabled(true);
        // With no dates stored, turning the responder on writes the start as the given moment and
        // the end seven days later.
        QCOMPARE(defaults().dateValue(u"orvane.vacation.startDate"_s).value(), created);
        QCOMPARE(defaults().dateValue(u"orvane.vacation.endDate"_s).value(), created.addDays(7));
        // Each time the responder is turned on it begins a period with an id of its own; the rest
        // of the test follows when that id changes.
        const QString first = defaults().stringForKey(u"orvane.vacation.periodID"_s);
        // fromString() gives a null id for text it can't read. The length of 36 is 32 hex digits
        // and 4 hyphens, which rules out the surrounding braces.
        QVERIFY(!QUuid::fromString(first).isNull());
        QCOMPARE(first, first.toUpper());
        QCOMPARE(first.size(), 36);

        // A new calendar day, the time of day kept, the period too.
        const QDateTime picked(created.date().addDays(2), QTime(3, 0));
        // The picked moment is day 12 at 03:00, counted from the creation date; what gets stored
        // is day 12 at the creation's time of day.
        tab.pickVacationEndDate(picked.addDays(10));
        QCOMPARE(defaults().dateValue(u"orvane.vacation.endDate"_s).value(),
                 QDateTime(created.date().addDays(12), created.time()));
        QCOMPARE(defaults().stringForKey(u"orvane.vacation.periodID"_s), first);

        // Turning it off keeps the id, so the old period can still be recognised; only turning it
        // on again replaces it.
        tab.setVacationEnabled(false);
        QCOMPARE(defaults().object(u"orvane.vacation.enabled"_s).value(), QVariant(false));
        QCOMPARE(defaults().stringForKey(u"orvane.vacation.periodID"_s), first);
        tab.setVacationEnabled(true);
        const QString second = defaults().stringForKey(u"orvane.vacation.periodID"_s);
        QVERIFY(second != first && !second.isEmpty());
        // The stored end survived into the second period.
        QCOMPARE(defaults().dateValue(u"orvane.vacation.endDate"_s).value().date(), created.date().addDays(12));

        // A page shown with the responder on writes nothing.
        const QVariantMap before = defaults().persistentDomain();
        // This model gets no creation time, so the end date it shows has to come from the store.
        GeneralSettingsModel again(defaults());
        again.loadVacationDates();
        QCOMPARE(again.vacationEndDate().date(), created.date().addDays(12));
        QVERIFY(again.vacationEnabled());
        QCOMPARE(defaults().persistentDomain(), before);
    }

    void markAsReadDelay()
    {
        GeneralSettingsModel tab(defaults());
        // The reading pane waits 1.5 s while unset; so does the slider.
        QCOMPARE(tab.markAsReadDelay(), 1.5);
        QCOMPARE(tab.markAsReadText(), u"1.5s"_s);
        QVERIFY(!defaults().object(u"general.markAsReadDelay"_s));
        // The slider moves in half seconds between 0 and 5: 2.4 becomes 2.5, 0.1 becomes 0 and
        // reads "Immediately", 7 is held to 5 and -1 to 0.
        const QList<QPair<double, QString>> moves{
            {2.4, u"2.5s"_s}, {0.1, u"Immediately"_s}, {5.0, u"5.0s"_s}, {7.0, u"5.0s"_s}, {-1, u"Immediately"_s}};
        for (const auto &[to, text] : moves) {
            tab.moveMarkAsReadDelay(to);
            QCOMPARE(tab.markAsReadText(), text);
        }
        // The last move was -1, so the stored number is the lower end, not the negative value.
        QCOMPARE(defaults().doubleValue(u"general.markAsReadDelay"_s).value(), 0.0);
    }
};

ORVANE_TEST_CLASS(GeneralSettingsTests)
#include "GeneralSettingsTests.moc"
