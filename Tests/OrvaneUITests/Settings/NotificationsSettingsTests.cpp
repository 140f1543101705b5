/*
 * Checks the Notifications tab's model against the settings it reads and writes, the backup file
 * kept beside them, and the dispatcher that acts on them. Most tests put values in the standard
 * UserDefaults, build a model over it, and compare what the model shows with what is stored. The
 * last test lets the model write and hands a message to a dispatcher that knows nothing of the
 * model, so the stored settings are the link between them. One database serves the whole class,
 * and init() clears settings, backup and database before each row.
 */
#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "OrvaneUI/Settings/NotificationsSettingsModel.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Reads the VIP list from the backup file rather than from the settings. The marker text makes a
// missing backup differ from a backup with an empty list, which would otherwise both compare as
// empty.
QStringList backedUpVIPs()
{
    const std::optional<QVariantMap> backup = UserDefaultsBackup::loadBackup(*UserDefaultsBackup::defaultBackupPath());
    return backup ? backup->value(u"notifications.vipSenders"_s).toStringList() : QStringList{u"<no backup>"_s};
}

// The address doubles as the message id, which is enough here because each test row sends a single
// message.
MessageEnvelope mailFrom(const QString &address)
{
    MessageEnvelope envelope;
    envelope.id = address;
    envelope.fromAddress = address;
    envelope.subject = u"Hello"_s;
    return envelope;
}

Account notificationsAccount(const QString &id, const QString &email)
{
    Account record;
    record.id = id;
    record.email = email;
    return record;
}

} // namespace

// The Notifications tab over the real settings file, and the new-mail
// dispatcher reading what it wrote.
class NotificationsSettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    // Created once because it is shared by all tests of the class; init() wipes its contents
    // instead of building it again.
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        // The backup is a file apart from the settings, so clearing those does not remove it. Left
        // in place, it could satisfy a backup check with an earlier row's list.
        if (const auto path = UserDefaultsBackup::defaultBackupPath(); path && QFileInfo::exists(*path))
            UserDefaultsBackup::deleteBackup(path);
        db->wipe();
    }

    void freshProfile()
    {
        NotificationsSettingsModel tab(defaults());
        QVERIFY(tab.notificationsEnabled() && tab.soundEnabled() && tab.badgeCountEnabled());
        QVERIFY(!tab.smartNotifications() && !tab.quietHoursEnabled() && !tab.showAdvanced());
        QVERIFY(tab.grouping() == NotificationGrouping::byAccount);
        QVERIFY(tab.digestSchedule() == DigestSchedule::off);
        QCOMPARE(tab.thresholdText(), u"0.60"_s);
        QVERIFY(tab.accounts().isEmpty());
        // Reading wrote nothing.
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    // What stored values read as, written by other means.
    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("shown");
        // A stored 0.3 is shown as it is, although moving the slider to 0.3 would store 0.5. The
        // lower limit belongs to the slider, not to reading.
        QTest::newRow("threshold below the slider") << u"notifications.smartPriorityThreshold"_s << QVariant(0.3)
                                                    << u"thresholdText"_s << QVariant(u"0.30"_s);
        // The text "0.9" is not converted to a number, so the default of 0.60 shows.
        QTest::newRow("threshold of another type") << u"notifications.smartPriorityThreshold"_s
                                                   << QVariant(u"0.9"_s) << u"thresholdText"_s << QVariant(u"0.60"_s);
        QTest::newRow("unknown digest") << u"digestSchedule"_s << QVariant(u"weekly"_s) << u"digestIndex"_s
                                        << QVariant(0);
        QTest::newRow("unknown grouping") << u"notificationGrouping"_s << QVariant(u"Sender"_s)
                                          << u"groupingIndex"_s << QVariant(0);
        // A text is not taken as a switch position: "no" leaves the switch at its default, which
        // is on.
        QTest::newRow("master switch as text") << u"notificationsEnabled"_s << QVariant(u"no"_s)
                                               << u"notificationsEnabled"_s << QVariant(true);
        // Hour 30 is not clamped to the end of the day but replaced by the default start, 22.
        QTest::newRow("start hour out of range") << u"quietHoursStart"_s << QVariant(30) << u"quietHoursStart"_s
                                                 << QVariant(22);
        QTest::newRow("end hour as text") << u"quietHoursEnd"_s << QVariant(u"5"_s) << u"quietHoursEnd"_s
                                          << QVariant(7);
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, property);
        QFETCH(QVariant, shown);
        defaults().set(key, stored);
        NotificationsSettingsModel tab(defaults());
        // Read by property name, so one test body serves all rows. QObject::property gives an
        // invalid QVariant for an unknown name, so a misspelt row fails instead of passing.
        QCOMPARE(tab.property(property.toUtf8()), shown);
        // Shown, not rewritten.
        QCOMPARE(defaults().object(key).value(), stored);
    }

    void smartNotificationsAndTheSlider()
    {
        NotificationsSettingsModel tab(defaults());
        tab.setSmartNotifications(true);
        QCOMPARE(defaults().object(u"orvane.feature.smart_notifications"_s).value(), QVariant(true));
        QVERIFY(tab.smartNotifications());
        // Switching the feature on leaves the threshold at its default.
        QCOMPARE(tab.thresholdText(), u"0.60"_s);
        // Pairs of slider position and stored value. 0.3 is raised to the minimum of 0.5; the
        // others land on the nearest 0.05: 0.52 is 10.4 steps and gives 0.5, 0.58 is 11.6 steps
        // and gives 0.6, 0.97 is 19.4 steps and gives 0.95. QCOMPARE compares doubles with a
        // tolerance, so rounding noise does not matter.
        const QList<QPair<double, double>> moves{{0.3, 0.5}, {0.52, 0.5}, {0.58, 0.6}, {0.8, 0.8}, {0.97, 0.95}};
        for (const auto &[to, stored] : moves) {
            tab.moveThreshold(to);
            QCOMPARE(defaults().doubleValue(u"notifications.smartPriorityThreshold"_s).value(), stored);
        }
        QCOMPARE(tab.thresholdText(), u"0.95"_s);
    }

    void choicesStoreTheirRawValues()
    {
        NotificationsSettingsModel tab(defaults());
        // An unknown value is put in after the model was built, so choosing an entry must also
        // replace something the picker cannot show.
        defaults().set(u"digestSchedule"_s, u"weekly"_s);
        // The index is looked up by label, so the order of the picker may change without touching
        // the test.
        tab.chooseDigest(int(tab.digestLabels().indexOf(u"Every 4 Hours"_s)));
        QCOMPARE(defaults().stringValue(u"digestSchedule"_s).value(), u"4h"_s);
        QVERIFY(tab.digestSchedule() == DigestSchedule::everyFourHours);
        tab.chooseGrouping(int(tab.groupingLabels().indexOf(u"No Grouping"_s)));
        QCOMPARE(defaults().stringValue(u"notificationGrouping"_s).value(), u"none"_s);
        // The same hour for start and end is accepted and neither is moved. The dispatcher test
        // below depends on this.
        tab.chooseQuietHoursStart(5);
        tab.chooseQuietHoursEnd(5);
        QCOMPARE(tab.quietHoursStart(), 5);
        QCOMPARE(tab.quietHoursEnd(), 5);
    }

    void hourLabelsInEnglish()
    {
        NotificationsSettingsModel tab(defaults());
        // The list is indexed by hour from 0, so the default start of 22 finds "10 PM" directly.
        QCOMPARE(tab.hourLabels().at(tab.quietHoursStart()), u"10 PM"_s);
        QCOMPARE(tab.hourLabels().at(tab.quietHoursEnd()), u"7 AM"_s);
        // Hours 0 and 12 are the two that a plain remainder by 12 would label as 0.
        QCOMPARE(NotificationsSettingsModel::hourLabel(0), u"12 AM"_s);
        QCOMPARE(NotificationsSettingsModel::hourLabel(12), u"12 PM"_s);
        // Past the last hour of the day the label falls back to a 24-hour form instead of wrapping
        // round to "12 AM".
        QCOMPARE(NotificationsSettingsModel::hourLabel(24), u"24:00"_s);
    }

    // One table of steps in order: text typed and Add pressed ("+text"), or
    // an entry removed ("-text"); after each, the list, the field and the backup.
    void vipSenders_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("field");

        QTest::newRow("trimmed, capitals kept, field cleared")
            << QVariant() << QStringList{u"+ Alice@Example.com \n"_s} << QStringList{u"Alice@Example.com"_s}
            << QString();
        // A refused entry stays in the field, so a cleared field means that the entry was added.
        QTest::newRow("the same again stays in the field")
            << QVariant() << QStringList{u"+Alice@Example.com"_s, u"+Alice@Example.com"_s}
            << QStringList{u"Alice@Example.com"_s} << u"Alice@Example.com"_s;
        // The list compares spellings exactly, capitals included. The dispatcher's own matching is
        // looser, as its test shows.
        QTest::newRow("another case is another entry")
            << QVariant() << QStringList{u"+Alice@Example.com"_s, u"+alice@example.com"_s}
            << QStringList{u"Alice@Example.com"_s, u"alice@example.com"_s} << QString();
        QTest::newRow("blanks change nothing")
            << QVariant() << QStringList{u"+   "_s} << QStringList{} << u"   "_s;
        QTest::newRow("removing the last leaves an empty list")
            << QVariant(QStringList{u"bob@example.com"_s}) << QStringList{u"-bob@example.com"_s} << QStringList{}
            << QString();
        // A list of numbers is not a list of texts, so it reads as empty. The first add then
        // overwrites it; the numbers are not kept.
        QTest::newRow("a list of something else reads empty and is replaced")
            << QVariant(QVariantList{1, 2}) << QStringList{u"+carol@example.com"_s}
            << QStringList{u"carol@example.com"_s} << QString();
    }
    void vipSenders()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, list);
        QFETCH(QString, field);
        // An invalid QVariant in the table stands for a key that was never stored, which differs
        // from an empty list.
        if (stored.isValid())
            defaults().set(u"notifications.vipSenders"_s, stored);
        NotificationsSettingsModel tab(defaults());
        tab.loadVIPSenders();
        for (const QString &step : steps) {
            if (step.startsWith(u'+')) {
                // Only the leading sign is cut off; blanks and line breaks after it reach the
                // model as if typed.
                tab.setNewVIPSender(step.mid(1));
                tab.addVIPSender();
            } else {
                tab.removeVIPSender(step.mid(1));
            }
        }
        QCOMPARE(tab.vipSenders(), list);
        QCOMPARE(tab.newVIPSender(), field);
        // Tells "never written" from "written empty". Blanks alone leave the list empty with
        // nothing stored before, so the key must stay absent. Removing the last entry also ends
        // empty, but there the key must remain and hold an empty list.
        const bool changed = list != QStringList{} || stored.isValid();
        QCOMPARE(defaults().hasStoredValue(u"notifications.vipSenders"_s), changed);
        if (changed) {
            QCOMPARE(defaults().stringArrayValue(u"notifications.vipSenders"_s).value(), list);
            QCOMPARE(backedUpVIPs(), list);
        }
    }

    void perAccountSwitches()
    {
        AccountRoster roster;
        NotificationsSettingsModel tab(defaults());
        // The model gets a plain pointer to the roster. The roster is declared first, so it is
        // destroyed after the model.
        tab.useServices({.accounts = &roster});
        QSignalSpy accountsChanged(&tab, &NotificationsSettingsModel::accountsChanged);
        // A text in place of a switch value counts as the default, so account a1 still shows as
        // enabled below.
        defaults().set(u"notifications.account.a1.enabled"_s, u"off"_s);
        // The accounts arrive after the model was connected, so the blocks appear only if it
        // follows the roster's changes.
        roster.setAccounts({notificationsAccount(u"a1"_s, u"one@example.com"_s), notificationsAccount(u"a2"_s, u"two@example.com"_s)});
        QVERIFY(accountsChanged.count() >= 1);
        const QVariantList blocks = tab.accounts();
        QCOMPARE(blocks.size(), 2);
        for (const QVariant &block : blocks) {
            const QVariantMap map = block.toMap();
            QVERIFY(map.value(u"enabled"_s).toBool() && map.value(u"sound"_s).toBool() && map.value(u"badge"_s).toBool());
        }
        QCOMPARE(blocks.at(1).toMap().value(u"email"_s), QVariant(u"two@example.com"_s));

        // The keys before and after are compared, so a write to a second key would fail the test
        // as well as a missing one.
        const QStringList before = defaults().storedKeys();
        // The flag carries its own dot and is appended to the account id: "a2" and ".sound" give
        // "notifications.account.a2.sound".
        tab.setAccountFlag(u"a2"_s, u".sound"_s, false);
        QStringList added = defaults().storedKeys();
        for (const QString &key : before)
            added.removeAll(key);
        QCOMPARE(added, QStringList{u"notifications.account.a2.sound"_s});
        QCOMPARE(defaults().boolValue(u"notifications.account.a2.sound"_s), std::optional<bool>(false));
        QVERIFY(!tab.accountFlag(u"a2"_s, u".sound"_s) && tab.accountFlag(u"a1"_s, u".sound"_s));
        QVERIFY(UserDefaultsBackup::loadBackup(*UserDefaultsBackup::defaultBackupPath())
                    ->contains(u"notifications.account.a2.sound"_s));
        // Only the three switches of an account are written.
        tab.setAccountFlag(u"a2"_s, u".anything"_s, false);
        QVERIFY(!defaults().hasStoredValue(u"notifications.account.a2.anything"_s));
    }

    // What the tab wrote, read by the dispatcher from the same file: quiet
    // all day (5 to 5), a VIP still notifies and anyone else does not; an
    // account switched off notifies nothing.
    void dispatcherReadsWhatTheTabWrote_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("accountOff");
        QTest::addColumn<bool>("notified");
        QTest::newRow("VIP during quiet hours") << u"alice@example.com"_s << false << true;
        QTest::newRow("someone else during quiet hours") << u"bob@example.com"_s << false << false;
        // The account's switch is stronger than the VIP list: the same sender that gets through
        // quiet hours is silent here.
        QTest::newRow("VIP of an account switched off") << u"alice@example.com"_s << true << false;
    }
    void dispatcherReadsWhatTheTabWrote()
    {
        QFETCH(QString, from);
        QFETCH(bool, accountOff);
        QFETCH(bool, notified);
        NotificationsSettingsModel tab(defaults());
        tab.setQuietHoursEnabled(true);
        tab.chooseQuietHoursStart(5);
        tab.chooseQuietHoursEnd(5);
        // Entered with capitals while the message comes from the lower-case address, so the first
        // row also needs the dispatcher to ignore case.
        tab.setNewVIPSender(u"Alice@Example.com"_s);
        tab.addVIPSender();
        if (accountOff)
            tab.setAccountFlag(u"acc"_s, u".enabled"_s, false);

        DispatcherScope recorder;
        // A fixed time keeps the result independent of when the tests run. At 13:00 a window from
        // 5 to 5 is quiet only if equal hours mean the whole day.
        TestClock clock(localTime(u"2026-01-14 13:00"_s));
        EmailNotificationDispatcher dispatcher(test::processRepository().workflow(), clock);
        // The task must finish before the count is taken. Without the wait, the rows that expect
        // no delivery could pass merely because nothing had happened yet.
        awaitTask(dispatcher.handleNewMessages(u"acc"_s, u"acc@example.org"_s, {mailFrom(from)}));
        QCOMPARE(recorder->count(u"deliver"_s), notified ? 1 : 0);
    }
};

ORVANE_TEST_CLASS(NotificationsSettingsTests)
#include "NotificationsSettingsTests.moc"
