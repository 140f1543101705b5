/*
 * Checks how preferences are stored and read back, comparing the JSON settings file on disk with
 * the answers of two readers: PreferencesManager, whose constructor registers defaults, and
 * PreferencesReader, which falls back on values of its own. Tests that use
 * UserDefaults::standard() create a TestEnvironment first, then put values in the store, and build
 * the manager before or after that, depending on what they prove. Where both readers meet the same
 * key, the order matters: the plain reader is asked before a manager exists and once more
 * afterwards. Writes are then confirmed in the file itself, not only through the getters.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Preferences/PreferencesManager.h"
#include "OrvaneData/Preferences/PreferencesReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// A file that can't be opened gives an empty array, just as an empty file does, so two equal
// snapshots prove something only when the first is known to hold bytes.
QByteArray fileBytes(const UserDefaults &defaults)
{
    // Opens the file anew on each call, so the result is what has reached the disk by then, not
    // what the UserDefaults object holds in memory.
    QFile file(defaults.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the settings file holds under a key, as the other program reads it.
QJsonValue inFile(const UserDefaults &defaults, const QString &key)
{
    // A missing file, malformed JSON and an absent key all end as Undefined: fromJson gives a null
    // document, its object is empty, and value() finds nothing. A stored JSON null would be told
    // apart from these.
    return QJsonDocument::fromJson(fileBytes(defaults)).object().value(key);
}

// Shortens the lookups in the tests. In storedValuesReadByTheirRule the fetched variable called
// key hides this function, which is why the full PreferencesManager::keyString is spelled out
// there.
QString key(PreferencesManager::Key key)
{
    return PreferencesManager::keyString(key);
}

} // namespace

// The preference keys over the real settings file: registered defaults, the
// three reading rules, the engines' reader and the per-tab map.
class PreferencesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anEmptyStoreReadsTheRegisteredDefaults()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // Writes one value so that the file exists and has content before the manager is built;
        // without it the byte comparison below could be comparing nothing with nothing.
        defaults.set(u"orvane.pref.compactMode"_s, true);
        const QByteArray before = fileBytes(defaults);
        QVERIFY(!before.isEmpty());

        const PreferencesManager manager(defaults);
        // Registered defaults stay out of the file: building the manager must not change a byte of
        // it.
        QCOMPARE(fileBytes(defaults), before);
        // Takes the stored true away again, so that compactMode below shows the registered false.
        defaults.remove(u"orvane.pref.compactMode"_s);

        QCOMPARE(toString(manager.theme()), u"system"_s);
        QCOMPARE(toString(manager.notificationLevel()), u"important"_s);
        QCOMPARE(rawValue(manager.syncFrequency()), rawValue(SyncFrequency::every5Minutes));
        QVERIFY(!manager.compactMode());
        QVERIFY(!manager.sendAnalytics());
        QVERIFY(!manager.loadRemoteImages());
        QCOMPARE(manager.showPreviewLines(), 2);
        QCOMPARE(manager.messageDensity(), 1);
        QCOMPARE(manager.undoSendDelay(), 30);
        QCOMPARE(toString(manager.junkAction()), u"moveToJunk"_s);
        QCOMPARE(toString(manager.blockedAction()), u"moveToTrash"_s);
        // These keys are asked of the UserDefaults object directly, because the constructor
        // registers defaults there for code that has no manager getter to call.
        QCOMPARE(defaults.integerValue(u"general.checkFrequency"_s), std::optional<qint64>(5));
        QCOMPARE(defaults.doubleValue(u"notifications.smartPriorityThreshold"_s), std::optional<double>(0.6));
        QCOMPARE(defaults.stringValue(u"settings.mode"_s), std::optional(u"simple"_s));
        QCOMPARE(defaults.integerValue(u"apiPort"_s), std::optional<qint64>(7890));

        // Registering again changes nothing, and never hides a stored value.
        defaults.set(u"general.checkFrequency"_s, 2);
        // The stored 2 differs from the registered 5, so a second registration that overrode
        // stored values would show up as 5 here.
        const QByteArray stored = fileBytes(defaults);
        const PreferencesManager again(defaults);
        QCOMPARE(fileBytes(defaults), stored);
        QCOMPARE(defaults.integerValue(u"general.checkFrequency"_s), std::optional<qint64>(2));
    }

    void theRegistrationsHoldEveryKeyOnce()
    {
        const QList<QVariantMap> registrations = PreferencesManager::defaultRegistrations();
        QList<qsizetype> sizes;
        QSet<QString> keys;
        for (const QVariantMap &registration : registrations) {
            sizes << registration.size();
            for (auto it = registration.cbegin(); it != registration.cend(); ++it)
                keys.insert(it.key());
        }
        // One size per registration map, in order. They add up to 15 + 1 + 1 + 9 + 64 = 90, and
        // the set also holds 90 distinct keys, so no key is registered in two maps. A new default
        // changes both its map's size and the total.
        QCOMPARE(sizes, (QList<qsizetype>{15, 1, 1, 9, 64}));
        QCOMPARE(keys.size(), 90);
        QCOMPARE(registrations.at(1).keys(), QStringList{u"phipaScanOutgoing"_s});
        QCOMPARE(registrations.at(2).keys(), QStringList{u"privacy.senderLogosEnabled"_s});
        // Keys without a default of their own stay unregistered.
        for (PreferencesManager::Key unregistered :
             {PreferencesManager::Key::defaultAccountID, PreferencesManager::Key::defaultSignature,
              PreferencesManager::Key::advancedModeMap})
            QVERIFY(!keys.contains(key(unregistered)));
        QCOMPARE(PreferencesManager::allKeys().size(), 28);
    }

    // No manager is built here, so no defaults are registered and the values must come from the
    // reader's own fallbacks.
    void theReaderNeedsNoManager()
    {
        test::TestEnvironment env;
        const PreferencesReader reader;
        // With nothing stored the reader gives 0 seconds, while the manager would give its
        // registered five minutes. The two agree again once a value is stored, as the data rows
        // below show.
        QCOMPARE(reader.syncFrequencySeconds(), 0);
        QVERIFY(reader.aiEnabled());
        QVERIFY(reader.aiTriageEnabled());
        QVERIFY(!reader.loadRemoteImages());
        QCOMPARE(reader.undoSendDelay(), 30);
        // Confirms that neither the reader nor an earlier test left registered defaults behind; if
        // one had, the answers above would prove nothing about the fallbacks.
        QVERIFY(!UserDefaults::standard().object(u"general.checkFrequency"_s));
        QVERIFY(!UserDefaults::standard().object(u"notificationsEnabled"_s));
    }

    // Both readings are written as text so that numbers, names and flags can share one column
    // type.
    void storedValuesReadByTheirRule_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("manager"); // the manager's reading
        QTest::addColumn<QString>("reader");  // the reader's, where it reads the key

        const QString frequency = key(PreferencesManager::Key::syncFrequency);
        QTest::newRow("manual is -1") << frequency << QVariant(-1) << u"-1"_s << u"-1"_s;
        // 120 is the value of no case, and both readers then give 300 instead of the number itself
        // or 0.
        QTest::newRow("no case") << frequency << QVariant(120) << u"300"_s << u"300"_s;
        QTest::newRow("0 is realtime") << frequency << QVariant(0) << u"0"_s << u"0"_s;
        // A number stored as text is converted first, so "3600" is the same as 3600.
        QTest::newRow("hourly as text") << frequency << QVariant(u"3600"_s) << u"3600"_s << u"3600"_s;

        const QString undo = key(PreferencesManager::Key::undoSendDelay);
        // The two readers differ on purpose in these rows: the manager returns 0 and -4 as stored,
        // while the reader answers 30 for both.
        QTest::newRow("undo 0") << undo << QVariant(0) << u"0"_s << u"30"_s;
        QTest::newRow("undo negative") << undo << QVariant(-4) << u"-4"_s << u"30"_s;
        // A fraction is cut off, not rounded: 7.5 becomes 7 in both readers.
        QTest::newRow("undo 7.5") << undo << QVariant(7.5) << u"7"_s << u"7"_s;

        const QString theme = key(PreferencesManager::Key::theme);
        QTest::newRow("dark") << theme << QVariant(u"dark"_s) << u"dark"_s << QString();
        // Names match with their exact case, so "Dark" is unknown and the default "system" is
        // read. The number in the next row ends the same way.
        QTest::newRow("Dark") << theme << QVariant(u"Dark"_s) << u"system"_s << QString();
        QTest::newRow("a number theme") << theme << QVariant(2) << u"system"_s << QString();

        const QString junk = key(PreferencesManager::Key::junkAction);
        QTest::newRow("custom rule") << junk << QVariant(u"customRule"_s) << u"customRule"_s << QString();
        QTest::newRow("unknown junk action") << junk << QVariant(u"delete"_s) << u"moveToJunk"_s << QString();

        const QString ai = key(PreferencesManager::Key::aiEnabled);
        QTest::newRow("ai off") << ai << QVariant(false) << u"false"_s << u"false"_s;
        // Flags are read leniently: the text "NO" counts as false and the number 1 as true.
        QTest::newRow("ai as text NO") << ai << QVariant(u"NO"_s) << u"false"_s << u"false"_s;
        QTest::newRow("ai as number") << ai << QVariant(1) << u"true"_s << u"true"_s;

        const QString lines = key(PreferencesManager::Key::showPreviewLines);
        // The default is 2 lines, so reading 0 shows that a stored zero isn't mistaken for a
        // missing value.
        QTest::newRow("preview lines 0 kept") << lines << QVariant(0) << u"0"_s << QString();
    }

    void storedValuesReadByTheirRule()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, manager);
        QFETCH(QString, reader);
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // The reader first, in a process where no manager registered anything.
        defaults.set(key, stored);
        const PreferencesReader engines;
        // Asks the reader afresh on each call, so the same lambda serves before and after the
        // manager registers its defaults.
        const auto readerSays = [&]() -> QString {
            using K = PreferencesManager::Key;
            if (key == PreferencesManager::keyString(K::syncFrequency))
                return QString::number(engines.syncFrequencySeconds());
            if (key == PreferencesManager::keyString(K::undoSendDelay))
                return QString::number(engines.undoSendDelay());
            if (key == PreferencesManager::keyString(K::aiEnabled))
                return engines.aiEnabled() ? u"true"_s : u"false"_s;
            // Keys that the reader isn't asked about give an empty string, which equals the empty
            // expectation in their rows.
            return QString();
        };
        QCOMPARE(readerSays(), reader);

        // From here on the defaults are registered too. The stored value must still decide what
        // the manager reads.
        const PreferencesManager preferences(defaults);
        using K = PreferencesManager::Key;
        // Stays empty if no branch below knows the key, so a new data row without a branch fails
        // in the comparison instead of passing unnoticed.
        QString says;
        if (key == PreferencesManager::keyString(K::syncFrequency))
            says = QString::number(rawValue(preferences.syncFrequency()));
        else if (key == PreferencesManager::keyString(K::undoSendDelay))
            says = QString::number(preferences.undoSendDelay());
        else if (key == PreferencesManager::keyString(K::theme))
            says = toString(preferences.theme());
        else if (key == PreferencesManager::keyString(K::junkAction))
            says = toString(preferences.junkAction());
        else if (key == PreferencesManager::keyString(K::aiEnabled))
            says = preferences.aiEnabled() ? u"true"_s : u"false"_s;
        else if (key == PreferencesManager::keyString(K::showPreviewLines))
            says = QString::number(preferences.showPreviewLines());
        QCOMPARE(says, manager);
        // Registration must not change the reader's answer. For undo 0, for instance, it is 30
        // both times, although the manager says 0.
        QCOMPARE(readerSays(), reader);
        // Reading repairs nothing.
        QCOMPARE(inFile(defaults, key).toVariant(), stored);
    }

    void writesGoToTheFileAsTheirRawValues()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        PreferencesManager preferences(defaults);

        preferences.setSyncFrequency(SyncFrequency::manual);
        // The enum is stored as its raw number, -1 for manual, whereas blockedAction below is
        // stored as its text.
        QCOMPARE(inFile(defaults, u"orvane.pref.syncFrequency"_s), QJsonValue(-1));
        QCOMPARE(rawValue(preferences.syncFrequency()), -1);
        preferences.setBlockedAction(BlockedAction::markAndLeave);
        QCOMPARE(inFile(defaults, u"orvane.pref.blockedAction"_s), QJsonValue(u"markAndLeave"_s));

        // The theme goes under the preference's key and the shell's.
        preferences.setTheme(AppTheme::dark);
        QCOMPARE(inFile(defaults, u"orvane.pref.theme"_s), QJsonValue(u"dark"_s));
        QCOMPARE(inFile(defaults, u"themeMode"_s), QJsonValue(u"dark"_s));
        // Going back to system writes the word "system" and doesn't remove the shell's key.
        preferences.setTheme(AppTheme::system);
        QCOMPARE(inFile(defaults, u"themeMode"_s), QJsonValue(u"system"_s));

        preferences.setDefaultAccountID(u"acct"_s);
        QCOMPARE(preferences.defaultAccountID(), std::optional(u"acct"_s));
        // Clearing removes the key from the file: the value is Undefined afterwards, neither null
        // nor an empty string.
        preferences.setDefaultAccountID(std::nullopt);
        QCOMPARE(preferences.defaultAccountID(), std::nullopt);
        QVERIFY(inFile(defaults, u"orvane.pref.defaultAccountID"_s).isUndefined());
    }

    // The lookup goes from the account's own key to the default signature and then to an empty
    // string, so each step here adds a value that sits earlier in that chain.
    void aSignatureFallsBackToTheDefaultThenEmpty()
    {
        test::TestEnvironment env;
        PreferencesManager preferences(UserDefaults::standard());
        QCOMPARE(preferences.signature(u"a1"_s), QString());
        preferences.setDefaultSignature(u"Best, Ann"_s);
        QCOMPARE(preferences.signature(u"a1"_s), u"Best, Ann"_s);
        // The text comes first and the account id second. Both are strings, so swapped arguments
        // would still compile.
        preferences.setSignature(u"-- Work"_s, u"a1"_s);
        QCOMPARE(preferences.signature(u"a1"_s), u"-- Work"_s);
        QCOMPARE(inFile(UserDefaults::standard(), u"orvane.pref.signature.a1"_s), QJsonValue(u"-- Work"_s));
        // An empty signature is a signature, not a gap.
        preferences.setSignature(QString(), u"a1"_s);
        // "Best, Ann" is still stored as the default, so an empty result shows that the account's
        // own empty entry was found and ended the search.
        QCOMPARE(preferences.signature(u"a1"_s), QString());
        QCOMPARE(inFile(UserDefaults::standard(), u"orvane.pref.signature.a1"_s), QJsonValue(QString()));
    }

    void theAdvancedModeMapIsOneAlternatingArray_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing
        QTest::addColumn<bool>("readsEmpty");
        QTest::newRow("nothing") << QVariant() << true;
        QTest::newRow("an object") << QVariant(QVariantMap{{u"ai"_s, true}}) << true;
        // One name without a flag makes the whole array unusable: even the complete pair "ai",
        // true before it is dropped.
        QTest::newRow("an odd array") << QVariant(QVariantList{u"ai"_s, true, u"rules"_s}) << true;
        QTest::newRow("a string") << QVariant(u"[\"ai\",true]"_s) << true;
        QTest::newRow("an unknown tab") << QVariant(QVariantList{u"JunkMail"_s, true}) << true;
        // Here 1 doesn't count as true, unlike for aiEnabled, where the number 1 is accepted.
        QTest::newRow("a flag that is no Boolean") << QVariant(QVariantList{u"rules"_s, 1}) << true;
        QTest::newRow("a pair") << QVariant(QVariantList{u"rules"_s, true}) << false;
    }

    void theAdvancedModeMapIsOneAlternatingArray()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, readsEmpty);
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        // Built before the value is stored, so the checks below also show that the map is read at
        // the time of the call and not kept from construction.
        PreferencesManager preferences(defaults);
        if (stored.isValid())
            defaults.set(key(PreferencesManager::Key::advancedModeMap), stored);
        QCOMPARE(preferences.advancedModeMap().isEmpty(), readsEmpty);
        // The pair row is the only one that reads as non-empty, and its tab is rules, so one flag
        // covers both checks. A tab missing from the map counts as not advanced.
        QCOMPARE(preferences.isAdvancedMode(SettingsTab::rules), !readsEmpty);
        QVERIFY(!preferences.isAdvancedMode(SettingsTab::ai));

        // Setting one tab rewrites the whole array. Unusable content is replaced by the new pair
        // alone, while a valid pair such as rules, true is carried over.
        preferences.setAdvancedMode(true, SettingsTab::ai);
        QVERIFY(preferences.isAdvancedMode(SettingsTab::ai));
        const QJsonArray expected = readsEmpty ? QJsonArray{u"ai"_s, true}
                                               : QJsonArray{u"rules"_s, true, u"ai"_s, true};
        const QJsonValue written = inFile(defaults, u"orvane.pref.advancedModeMap"_s);
        QVERIFY(written.isArray());
        // Pairs in any order.
        QCOMPARE(written.toArray().size(), expected.size());
        const QVariantList pairs = written.toArray().toVariantList();
        for (qsizetype i = 0; i < expected.size(); i += 2) {
            // Names stand at even positions with their flag right after them. In ["ai", true,
            // "rules", true], "rules" is found at 2 and its flag read at 3; an odd position would
            // mean that the pairs have slipped.
            const qsizetype at = pairs.indexOf(expected.at(i).toVariant());
            QVERIFY(at >= 0 && at % 2 == 0);
            QCOMPARE(pairs.at(at + 1), expected.at(i + 1).toVariant());
        }
    }

    void aTabNamedTwiceKeepsItsLaterFlag()
    {
        test::TestEnvironment env;
        PreferencesManager preferences(UserDefaults::standard());
        UserDefaults::standard().set(u"orvane.pref.advancedModeMap"_s,
                                     QVariantList{u"ai"_s, true, u"rules"_s, true, u"ai"_s, false});
        // The array holds ai twice, first true and then false, and the later flag wins. The rules
        // pair between them is unaffected.
        QVERIFY(!preferences.isAdvancedMode(SettingsTab::ai));
        QVERIFY(preferences.isAdvancedMode(SettingsTab::rules));
        // An empty map is written as an empty array; the key itself stays in the file.
        preferences.saveAdvancedModeMap({});
        QCOMPARE(inFile(UserDefaults::standard(), u"orvane.pref.advancedModeMap"_s), QJsonValue(QJsonArray{}));
    }

    // The caller owns both instances, and the three domains must differ in pairs. Otherwise the
    // write through one would show in two or in the standard store.
    void aTestInstanceHasAStoreOfItsOwn()
    {
        test::TestEnvironment env;
        const std::unique_ptr<PreferencesManager> one = PreferencesManager::makeTestInstance();
        const std::unique_ptr<PreferencesManager> two = PreferencesManager::makeTestInstance();
        QVERIFY(one->defaults().domain() != two->defaults().domain());
        QVERIFY(one->defaults().domain() != UserDefaults::standard().domain());
        one->setCompactMode(true);
        QVERIFY(!two->compactMode());
        QVERIFY(!UserDefaults::standard().object(u"orvane.pref.compactMode"_s));
        // The second instance still has its registered defaults, so a separate store doesn't mean
        // a bare one.
        QCOMPARE(two->undoSendDelay(), 30);
    }
};

ORVANE_TEST_CLASS(PreferencesTests)

#include "PreferencesTests.moc"
