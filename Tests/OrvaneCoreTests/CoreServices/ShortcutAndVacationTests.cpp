/*
 * Tests the customisable keyboard shortcuts, the fixed help list of shortcuts and the vacation
 * responder, with the two stores working on a real settings file in a test environment. A typical
 * store test puts a raw JSON value under the store's key, reads it through the store, and looks at
 * the file itself to see what was written or left alone. Both stores fall back to defaults when
 * the stored value can't be decoded as a whole. The help list is constant data and is checked for
 * order, categories and distinct rows.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Settings/KeyboardShortcutRegistry.h"
#include "OrvaneCore/Settings/KeyboardShortcutStore.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/VacationResponder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QThread>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

using Shortcuts = KeyboardShortcutStore::Shortcuts;
// QTest data columns and QFETCH keep their values by meta type, so the map type is declared as one
// before the tests use it as a column.
Q_DECLARE_METATYPE(Shortcuts)

namespace {

// Reads the bytes on disk instead of asking the UserDefaults object, so a value that never reached
// the file is noticed. A file that can't be opened gives an empty result.
QByteArray fileText(const UserDefaults &defaults)
{
    QFile file(defaults.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the settings file holds under a key.
QJsonValue inFile(const UserDefaults &defaults, const QString &key)
{
    // A missing or unreadable file gives a null document with an empty object, and the result is
    // then an undefined value. Two undefined values compare equal, which the row with the empty
    // store relies on when it compares before and after.
    return QJsonDocument::fromJson(fileText(defaults)).object().value(key);
}

// QJsonDocument holds an array or an object at its top level, so the text is wrapped in brackets
// and the first element taken out. This way one helper serves whatever kind of JSON value a row
// needs. Text that isn't valid JSON gives no element and so no usable value.
QVariant jsonValue(const char *text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0).toVariant();
}

// Works on a copy of the default table. The action is already in it, so insert() replaces the
// entry and the map keeps its six entries.
Shortcuts defaultsWith(ShortcutAction action, const StoredKeyboardShortcut &shortcut)
{
    Shortcuts map = KeyboardShortcutStore::defaultShortcuts();
    map.insert(action, shortcut);
    return map;
}

} // namespace

// The six customisable shortcuts over the real settings file.
class KeyboardShortcutStoreTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theDefaultTable()
    {
        const Shortcuts &table = KeyboardShortcutStore::defaultShortcuts();
        QCOMPARE(table.size(), 6);
        // 0x08 is the backspace control character, which is what the table holds for the Delete
        // key.
        QCOMPARE(table.value(ShortcutAction::del), (StoredKeyboardShortcut{QString(QChar(0x08)), 0}));
        QCOMPARE(table.value(ShortcutAction::exportPDF), (StoredKeyboardShortcut{u"e"_s, 18}));
        QCOMPARE(table.value(ShortcutAction::archive), (StoredKeyboardShortcut{u"a"_s, 20}));
        // The stored text is "delete", a C++ keyword, so the enumerator has another name. Reading
        // it back is case sensitive, and "Delete" gives nothing.
        QCOMPARE(toString(ShortcutAction::del), u"delete"_s);
        QCOMPARE(title(ShortcutAction::exportPDF), u"Export PDF"_s);
        QCOMPARE(fromString<ShortcutAction>(u"Delete"), std::nullopt);
    }

    void storedValuesLayOverTheDefaults_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<Shortcuts>("expected");
        const Shortcuts defaults = KeyboardShortcutStore::defaultShortcuts();
        QTest::newRow("empty store") << QVariant() << defaults;
        // The stored form is a flat array in which an action is followed by its shortcut. Actions
        // that are not in it keep their defaults, so one pair changes one entry.
        QTest::newRow("archive alone")
            << jsonValue(R"(["archive",{"key":"x","modifiers":24}])")
            << defaultsWith(ShortcutAction::archive, {u"x"_s, 24});
        // A repeated action is no error: y with 2 replaces x with 24. Neither the order of the
        // members nor an extra one matters.
        QTest::newRow("the later pair wins")
            << jsonValue(R"(["archive",{"key":"x","modifiers":24},"archive",{"modifiers":2,"key":"y","extra":1}])")
            << defaultsWith(ShortcutAction::archive, {u"y"_s, 2});
        // Values are taken as they are: 33 is not cut down to known bits, and an empty key is not
        // treated as a missing one.
        QTest::newRow("other bits and an empty key are kept")
            << jsonValue(R"(["delete",{"key":"","modifiers":33}])") << defaultsWith(ShortcutAction::del, {QString(), 33});
        QTest::newRow("an escaped Delete key")
            << jsonValue(R"(["markRead",{"key":"\b","modifiers":1}])")
            << defaultsWith(ShortcutAction::markRead, {QString(QChar(0x08)), 1});
        QTest::newRow("an object keyed by action") << jsonValue(R"({"archive":{"key":"x","modifiers":24}})") << defaults;
        // Three elements can't be split into pairs, and then the whole value is refused. The
        // archive pair in front would be valid alone, but it is not kept.
        QTest::newRow("an odd array") << jsonValue(R"(["archive",{"key":"x","modifiers":24},"delete"])") << defaults;
        QTest::newRow("an unknown action") << jsonValue(R"(["trash",{"key":"x","modifiers":24}])") << defaults;
        QTest::newRow("the title is no raw value") << jsonValue(R"(["Archive",{"key":"x","modifiers":24}])") << defaults;
        QTest::newRow("a shortcut without modifiers") << jsonValue(R"(["archive",{"key":"x"}])") << defaults;
        QTest::newRow("modifiers as text") << jsonValue(R"(["archive",{"key":"x","modifiers":"24"}])") << defaults;
        // The text would decode if it were parsed, but a string in the settings is not looked
        // into. The value must be an array itself.
        QTest::newRow("the array as a string")
            << QVariant(uR"(["archive",{"key":"x","modifiers":24}])"_s) << defaults;
        QTest::newRow("a number") << QVariant(5) << defaults;
    }

    void storedValuesLayOverTheDefaults()
    {
        QFETCH(QVariant, stored);
        QFETCH(Shortcuts, expected);
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        if (stored.isValid())
            defaults.set(KeyboardShortcutStore::key(), stored);
        const QJsonValue before = inFile(defaults, KeyboardShortcutStore::key());
        QCOMPARE(KeyboardShortcutStore::standard().shortcuts(), expected);
        // Reading never repairs what is stored.
        QCOMPARE(inFile(defaults, KeyboardShortcutStore::key()), before);
    }

    void setWritesTheWholeMapAsAlternatingPairs()
    {
        test::TestEnvironment env;
        UserDefaults defaults(u"com.orvane.shortcuts-test"_s);
        KeyboardShortcutStore store(defaults);
        store.set({u"k"_s, 16}, ShortcutAction::markRead);

        const QJsonValue stored = inFile(defaults, KeyboardShortcutStore::key());
        QVERIFY(stored.isArray());
        // Six actions with two elements each make 12. Only markRead was set, so the five defaults
        // are written out along with it.
        QCOMPARE(stored.toArray().size(), 12);
        // The Delete key is a JSON escape in the file.
        QVERIFY(fileText(defaults).contains(R"("key": "\b")"));
        const Shortcuts expected = defaultsWith(ShortcutAction::markRead, {u"k"_s, 16});
        QCOMPARE(store.shortcuts(), expected);
        // Another store over the same settings reads the same.
        QCOMPARE(KeyboardShortcutStore(defaults).shortcuts(), expected);
    }

    void setOverAnUndecodableValueKeepsOnlyTheNewEntry()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // An array of three elements can't be decoded, so set() starts from the defaults. The
        // archive entry x with 24 is lost, and the comparison below expects the default for it.
        defaults.set(KeyboardShortcutStore::key(), jsonValue(R"(["archive",{"key":"x","modifiers":24},"trash"])"));
        KeyboardShortcutStore::standard().set({u"z"_s, 8}, ShortcutAction::printMessage);
        QCOMPARE(KeyboardShortcutStore::standard().shortcuts(), defaultsWith(ShortcutAction::printMessage, {u"z"_s, 8}));

        // Restore Defaults: every default written back, one after the other.
        const Shortcuts &table = KeyboardShortcutStore::defaultShortcuts();
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            KeyboardShortcutStore::standard().set(it.value(), it.key());
        // Reads the pairs straight from the file. Going through shortcuts() would fill a missing
        // entry from the defaults and hide that it was never written.
        const Shortcuts written = readAlternatingPairs<ShortcutAction, StoredKeyboardShortcut>(
            inFile(defaults, KeyboardShortcutStore::key()));
        QCOMPARE(written, table);
    }

    void setsFromTwoThreadsBothTakeEffect()
    {
        test::TestEnvironment env;
        // Each set() writes the whole map, so reading the old map and writing the new one must not
        // be interleaved with another thread's set(). Otherwise one thread would write back an old
        // value for the other one's action.
        KeyboardShortcutStore &store = KeyboardShortcutStore::standard();
        const auto writer = [&store](ShortcutAction action) {
            // The action is captured by value, because the parameter of writer is gone by the time
            // the thread runs. The store is captured by reference and is the shared one.
            return QThread::create([&store, action] {
                for (int i = 1; i <= 40; ++i)
                    store.set({u"w"_s, i}, action);
            });
        };
        std::unique_ptr<QThread> first(writer(ShortcutAction::archive));
        std::unique_ptr<QThread> second(writer(ShortcutAction::del));
        first->start();
        second->start();
        QVERIFY(first->wait(60000) && second->wait(60000));
        // Both loops end with 40. A lost update at the end would leave one action at an earlier
        // number or at its default.
        const Shortcuts result = store.shortcuts();
        QCOMPARE(result.value(ShortcutAction::archive), (StoredKeyboardShortcut{u"w"_s, 40}));
        QCOMPARE(result.value(ShortcutAction::del), (StoredKeyboardShortcut{u"w"_s, 40}));
    }
};

// The fixed help list of shortcuts.
class KeyboardShortcutRegistryTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void allJoinsTheCategoriesInOrder()
    {
        using C = KeyboardShortcutDefinition::Category;
        const QList<KeyboardShortcutDefinition> &all = KeyboardShortcutRegistry::all();
        QCOMPARE(all.size(), 49);
        QCOMPARE(all.first().id, u"nav.search"_s);
        QCOMPARE(all.last().id, u"sys.quit"_s);

        // The rows stand in the order in which all() is expected to join the lists. The same index
        // runs through these lists, the id prefixes and the cases of the enum, so a new category
        // needs an entry in each of them.
        const QList<std::pair<C, const QList<KeyboardShortcutDefinition> *>> lists{
            {C::navigation, &KeyboardShortcutRegistry::navigation()},
            {C::messageActions, &KeyboardShortcutRegistry::messageActions()},
            {C::compose, &KeyboardShortcutRegistry::compose()},
            {C::view, &KeyboardShortcutRegistry::view()},
            {C::search, &KeyboardShortcutRegistry::search()},
            {C::ai, &KeyboardShortcutRegistry::ai()},
            {C::system, &KeyboardShortcutRegistry::system()},
        };
        const QStringList prefixes{u"nav."_s, u"msg."_s, u"cmp."_s, u"view."_s, u"srch."_s, u"ai."_s, u"sys."_s};
        QList<KeyboardShortcutDefinition> joined;
        qsizetype index = 0;
        for (const auto &[category, list] : lists) {
            QVERIFY(allCases<C>()[size_t(index)] == category);
            for (const KeyboardShortcutDefinition &row : *list) {
                QVERIFY(row.category == category);
                QVERIFY2(row.id.startsWith(prefixes.at(index)), qPrintable(row.id));
            }
            joined.append(*list);
            ++index;
        }
        // Comparing the joined list with all() checks the order of the rows and that none is
        // missing or listed twice.
        QCOMPARE(joined, all);
        // Catches a category that was added to the enum but has no list above, which the loop
        // alone would not notice.
        QCOMPARE(qsizetype(allCases<C>().size()), lists.size());
    }

    void categoriesCarryTheirTitles()
    {
        using C = KeyboardShortcutDefinition::Category;
        QStringList titles;
        for (C category : allCases<C>())
            titles.append(toString(category));
        QCOMPARE(titles, (QStringList{u"Navigation"_s, u"Message Actions"_s, u"Compose"_s, u"View"_s, u"Search"_s,
                                      u"AI"_s, u"System"_s}));
        // The title is also the text a category is read back from, so changing a title changes
        // what fromString() accepts. Case matters.
        QCOMPARE(fromString<C>(u"Message Actions"), std::optional(C::messageActions));
        QCOMPARE(fromString<C>(u"message actions"), std::nullopt);
        QCOMPARE(systemImage(C::messageActions), u"envelope"_s);
        QCOMPARE(systemImage(C::system), u"gearshape"_s);
    }

    void rowsAreDistinctAndTheGmailKeysStandAlone()
    {
        QSet<QString> ids;
        QSet<QString> keys;
        QHash<QString, QString> keysByID;
        for (const KeyboardShortcutDefinition &row : KeyboardShortcutRegistry::all()) {
            ids.insert(row.id);
            keys.insert(row.keys);
            keysByID.insert(row.id, row.keys);
        }
        // The sets are as large as the list, so no two rows share an id or a key text. A duplicate
        // would make its set smaller than 49.
        QCOMPARE(ids.size(), 49);
        QCOMPARE(keys.size(), 49);
        QCOMPARE(keysByID.value(u"msg.archivegmail"_s), u"E"_s);
        QCOMPARE(keysByID.value(u"msg.deletegmail"_s), u"#"_s);
        QCOMPARE(keysByID.value(u"msg.stargmail"_s), u"S"_s);
        // The help describes; it does not follow the stored shortcuts.
        QCOMPARE(keysByID.value(u"msg.delete"_s), u"Cmd+Backspace"_s);
    }
};

// The vacation responder record and its store over the real settings file.
class VacationResponderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isActiveIncludesBothEnds_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("end"); // seconds after the start
        QTest::addColumn<qint64>("moment"); // seconds after the start
        QTest::addColumn<bool>("active");
        QTest::newRow("at the start") << true << qint64(3600) << qint64(0) << true;
        QTest::newRow("at the end") << true << qint64(3600) << qint64(3600) << true;
        QTest::newRow("a second before the start") << true << qint64(3600) << qint64(-1) << false;
        QTest::newRow("a second after the end") << true << qint64(3600) << qint64(3601) << false;
        QTest::newRow("disabled inside the period") << false << qint64(3600) << qint64(60) << false;
        // A period of length zero is still active at one instant, because both ends belong to it.
        QTest::newRow("start equals end, at it") << true << qint64(0) << qint64(0) << true;
        QTest::newRow("start equals end, a second later") << true << qint64(0) << qint64(1) << false;
        // The moment lies between the two dates, 30 seconds before the start and 30 after the end,
        // and yet the record is inactive: the dates are not swapped into order.
        QTest::newRow("end before start") << true << qint64(-60) << qint64(-30) << false;
    }

    void isActiveIncludesBothEnds()
    {
        QFETCH(bool, enabled);
        QFETCH(qint64, end);
        QFETCH(qint64, moment);
        QFETCH(bool, active);
        // 09:00 UTC reads 04:00 at the offset of -5 hours used below. A comparison by clock time
        // would find the start not yet reached and fail the first row.
        const QDateTime start(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC);
        VacationResponder record;
        record.isEnabled = enabled;
        record.startDate = start;
        record.endDate = start.addSecs(end);
        // The instant decides, whatever zone the moment is given in.
        QCOMPARE(record.isActive(start.addSecs(moment).toOffsetFromUtc(-5 * 3600)), active);
    }

    void aDefaultRecordEndsSevenCalendarDaysLater()
    {
        // The zone matters because the seven days include the spring change to summer time. Noon
        // to noon is then 604800 - 3600 = 601200 seconds, so adding seven times 24 hours would end
        // at 13:00 on the last day.
        const test::ZoneGuard berlin("Europe/Berlin");
        const QDateTime made(QDate(2025, 3, 27), QTime(12, 0), Qt::LocalTime);
        const VacationResponder record = VacationResponder::madeAt(made);
        QCOMPARE(record.endDate, QDateTime(QDate(2025, 4, 3), QTime(12, 0), Qt::LocalTime));
        QCOMPARE(record.startDate.secsTo(record.endDate), 604800 - 3600);
        // The moment lies at the start of the period, so it is the disabled state of a default
        // record that makes it inactive. The enabled copy below is active at the same moment.
        QVERIFY(!record.isActive(made));
        VacationResponder enabled = record;
        enabled.isEnabled = true;
        QVERIFY(enabled.isActive(made) && enabled.isActive(record.endDate));
        QVERIFY(!enabled.isActive(record.endDate.addSecs(1)));
    }

    void loadGivesTheDefaultsUnlessARecordDecodes_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::newRow("empty store") << QVariant();
        // Six of the seven members are there and excludeMailingLists is missing. That is enough to
        // refuse the record, and the subject "Away" must not show up in the result.
        QTest::newRow("a member missing")
            << jsonValue(R"({"isEnabled":true,"subject":"Away","bodyText":"b","startDate":7.6e8,"endDate":7.7e8,)"
                    R"("replyOncePerSender":false})");
        QTest::newRow("dates as text")
            << jsonValue(R"({"isEnabled":true,"subject":"Away","bodyText":"b","startDate":"2025-01-01",)"
                    R"("endDate":"2025-01-08","replyOncePerSender":false,"excludeMailingLists":false})");
        QTest::newRow("a string") << QVariant(u"{}"_s);
        QTest::newRow("an array") << jsonValue("[true]");
    }

    void loadGivesTheDefaultsUnlessARecordDecodes()
    {
        QFETCH(QVariant, stored);
        test::TestEnvironment env;
        if (stored.isValid())
            UserDefaults::standard().set(VacationResponderStore::key(), stored);
        // The default record starts at the time of the load, which the test can't know exactly. It
        // reads the clock before and after, and the start must lie between the two.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const VacationResponder record = VacationResponderStore::standard().load();
        QCOMPARE(record.isEnabled, false);
        QCOMPARE(record.subject, u"Out of office"_s);
        QCOMPARE(record.bodyText, QString());
        QCOMPARE(record.replyOncePerSender, true);
        QCOMPARE(record.excludeMailingLists, true);
        QVERIFY(record.startDate >= before && record.startDate <= QDateTime::currentDateTimeUtc());
        // The end is worked out from the start that was loaded and not from a new clock reading,
        // which could already be some milliseconds later.
        QCOMPARE(record.endDate, VacationResponder::defaultEndDate(record.startDate));
        if (stored.isValid())
            QCOMPARE(UserDefaults::standard().object(VacationResponderStore::key()), std::optional(stored));
    }

    void aSavedRecordLoadsEqual()
    {
        test::TestEnvironment env;
        VacationResponder record;
        record.isEnabled = true;
        // Quotes, a line break and a character outside ASCII have to survive the JSON escaping,
        // and the 123 milliseconds of the start have to survive being stored as a number.
        record.subject = u"Away \"until\" Monday"_s;
        record.bodyText = u"Back soon.\nAsk Ann ☀"_s;
        record.startDate = QDateTime(QDate(2025, 2, 3), QTime(8, 30, 15, 123), Qt::UTC);
        record.endDate = QDateTime(QDate(2025, 2, 10), QTime(18, 0), Qt::UTC);
        record.replyOncePerSender = false;
        VacationResponderStore::standard().save(record);

        const QJsonValue stored = inFile(UserDefaults::standard(), VacationResponderStore::key());
        QVERIFY(stored.isObject());
        QCOMPARE(stored.toObject().size(), 7);
        // The date is stored as a plain number. Counted in seconds since 1970 this day would be
        // about 1.74e9, so the range rules out that count as well as milliseconds.
        const double start = stored.toObject().value(u"startDate"_s).toDouble();
        QVERIFY2(start > 7.5e8 && start < 7.7e8, qPrintable(QString::number(start, 'f')));
        QCOMPARE(VacationResponderStore::standard().load(), record);

        // The moment a record is made, to the millisecond, comes back too.
        const VacationResponder now = VacationResponder::madeAt(QDateTime::currentDateTime());
        // Saved through a temporary store and loaded through the shared one. The record passes
        // only through the settings both use, so a copy kept inside one store would not be enough.
        VacationResponderStore(UserDefaults::standard()).save(now);
        QCOMPARE(VacationResponderStore::standard().load(), now);
    }

    void aRecordWithAnInvalidDateIsNotSaved()
    {
        test::TestEnvironment env;
        VacationResponder record;
        // Only the end date is made invalid; the other members keep their defaults, so the
        // exception comes from this date.
        record.endDate = QDateTime();
        QVERIFY_THROWS_EXCEPTION(OrvaneError, VacationResponderStore::standard().save(record));
        // The failed save must leave no trace: the key has no stored value afterwards, not even a
        // partial record.
        QVERIFY(!UserDefaults::standard().hasStoredValue(VacationResponderStore::key()));
    }
};

ORVANE_TEST_CLASS(KeyboardShortcutStoreTests)
ORVANE_TEST_CLASS(KeyboardShortcutRegistryTests)
ORVANE_TEST_CLASS(VacationResponderTests)

#include "ShortcutAndVacationTests.moc"
