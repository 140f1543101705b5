/*
 * Checks three views of keyboard shortcuts: the cheat sheet's text filter, the key caps drawn for
 * a help string, and the section where shortcuts are customised. The sheet tests compare the model
 * with the registry and need no stored data. The section tests write to the standard UserDefaults,
 * either raw or through KeyboardShortcutStore, then build a section model over the same object and
 * read its rows back as short texts. The row texts are compared by position, so the order of the
 * section's rows is part of what is tested.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/KeyboardShortcutRegistry.h"
#include "OrvaneCore/Settings/KeyboardShortcutStore.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/Settings/KeyboardShortcutsSectionModel.h"
#include "OrvaneUI/Settings/ShortcutSheetModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Keeps the model's row order. A row without a "shortcut" entry gives an empty string rather than
// being skipped, so the positions still line up with defaultTexts.
QStringList shortcutTexts(const KeyboardShortcutsSectionModel &model)
{
    QStringList texts;
    for (const QVariant &row : model.rows())
        texts.append(row.toMap().value(u"shortcut"_s).toString());
    return texts;
}

// The Backspace shortcut's key is the control character U+0008, not a name, so its row text ends
// in an unprintable character.
const QString backspace = QString(QChar(0x08));
// Each text is the modifier number, a plus sign and the key in capitals: a stored key "l" with
// modifiers 18 shows as "18+L". The tests below rely on index 0 being print, 2 archive and 4 mark
// as read.
const QStringList defaultTexts{u"16+P"_s, u"18+E"_s, u"20+A"_s, u"0+"_s + backspace, u"18+U"_s, u"18+T"_s};

} // namespace

// The cheat sheet's filter and key caps, and the Composing tab's section of
// customisable shortcuts over the real store.
class KeyboardShortcutTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;

private Q_SLOTS:
    // Qt Test runs init and cleanup around each data row too, so each row of a table gets an
    // environment object of its own.
    void init() { env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { env.reset(); }

    void sheetFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("sections");
        // The rows of the first section; empty: every row of each section.
        QTest::addColumn<QStringList>("firstRows");

        // Listed in the order the groups must come back in, since the titles are compared as a
        // list.
        const QStringList all{u"Navigation"_s, u"Message Actions"_s, u"Compose"_s, u"View"_s,
                              u"Search"_s,     u"AI"_s,              u"System"_s};
        QTest::newRow("empty") << QString() << all << QStringList{};
        // A filter of nothing but white space counts as no filter, so all sections stay.
        QTest::newRow("blanks and line breaks") << u"  \n\t "_s << all << QStringList{};
        QTest::newRow("reply") << u"reply"_s << QStringList{u"Message Actions"_s}
                               << QStringList{u"Reply"_s, u"Reply All"_s};
        // Capitals in the filter do not matter. Search and System drop out, and Navigation shrinks
        // to the two rows that match.
        QTest::newRow("SHIFT across sections")
            << u"SHIFT"_s
            << QStringList{u"Navigation"_s, u"Message Actions"_s, u"Compose"_s, u"View"_s, u"AI"_s}
            << QStringList{u"Previous account"_s, u"Next account"_s};
        // A match on the title keeps the whole section, including rows whose own text does not
        // contain the filter.
        QTest::newRow("a section's title") << u"message actions"_s << QStringList{u"Message Actions"_s}
                                           << QStringList{};
        // No section may come back here: a definition's id is not part of the text that is
        // searched.
        QTest::newRow("ids are not searched") << u"nav.inbox"_s << QStringList{} << QStringList{};
        QTest::newRow("symbols are not the stored keys") << u"\u2318"_s << QStringList{} << QStringList{};
    }
    void sheetFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, sections);
        QFETCH(QStringList, firstRows);
        ShortcutSheetModel sheet;
        sheet.setFilterText(filter);
        // Grouping is a static function of the filter, while the sheet holds the filter as state.
        // Both are asked, so the checks below also catch the two drifting apart.
        const QList<ShortcutSheetModel::Group> groups = ShortcutSheetModel::groupedDefinitions(filter);
        QStringList titles;
        qsizetype rows = 0;
        for (const auto &group : groups) {
            titles.append(toString(group.first));
            // The sum over the groups is later compared with the flat filtered list, which shows
            // that grouping neither loses a row nor repeats one.
            rows += group.second.size();
            // A whole section keeps every one of its rows, in registry order.
            if (firstRows.isEmpty()) {
                // The expected section is rebuilt from the registry, so a shortcut added there
                // needs no change here.
                QList<KeyboardShortcutDefinition> ofCategory;
                for (const auto &row : KeyboardShortcutRegistry::all())
                    if (row.category == group.first)
                        ofCategory.append(row);
                QCOMPARE(group.second, ofCategory);
            }
        }
        QCOMPARE(titles, sections);
        QCOMPARE(sheet.sections().size(), sections.size());
        QCOMPARE(rows, ShortcutSheetModel::filteredDefinitions(filter).size());
        // Calling first() needs at least one group. The title check above returns from the test on
        // a mismatch, and a row that names firstRows also names sections.
        if (!firstRows.isEmpty()) {
            QStringList described;
            for (const auto &row : groups.first().second)
                described.append(row.description);
            QCOMPARE(described, firstRows);
        }
        QCOMPARE(sheet.isEmpty(), sections.isEmpty());
        if (filter.trimmed().isEmpty())
            QCOMPARE(rows, KeyboardShortcutRegistry::all().size());
    }

    void emptyStateQuotesTheFilterAsTyped()
    {
        ShortcutSheetModel sheet;
        QSignalSpy changed(&sheet, &ShortcutSheetModel::filterTextChanged);
        // The filter starts with a blank, which must survive into the quoted text: trimming may
        // serve the search but not the message.
        sheet.setFilterText(u" nav.inbox"_s);
        QVERIFY(sheet.isEmpty());
        QCOMPARE(sheet.emptyText(), u"No shortcuts match \" nav.inbox\""_s);
        QCOMPARE(changed.count(), 1);
    }

    void keyCaps_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("caps");
        // The string is split at the plus signs and each piece becomes one cap: Cmd gives Ctrl,
        // Shift and Enter give their symbols.
        QTest::newRow("send") << u"Cmd+Shift+Enter"_s << QStringList{u"Ctrl"_s, u"\u21E7"_s, u"\u21A9"_s};
        QTest::newRow("escape") << u"Escape"_s << QStringList{u"\u238B"_s};
        QTest::newRow("comma") << u"Cmd+,"_s << QStringList{u"Ctrl"_s, u","_s};
        QTest::newRow("letter") << u"e"_s << QStringList{u"E"_s};
        QTest::newRow("hash") << u"#"_s << QStringList{u"#"_s};
        // The help's Ctrl is the key the menus bind as Meta; Opt is Alt.
        QTest::newRow("archive") << u"Cmd+Ctrl+A"_s << QStringList{u"Ctrl"_s, u"Meta"_s, u"A"_s};
        QTest::newRow("option") << u"Cmd+Opt+K"_s << QStringList{u"Ctrl"_s, u"Alt"_s, u"K"_s};
        QTest::newRow("backspace") << u"Cmd+Backspace"_s << QStringList{u"Ctrl"_s, u"\u232B"_s};
        // Aliases match whole pieces only. "Command" is not "Cmd" and "Control" is not "Ctrl", so
        // both fall through to plain capitals.
        QTest::newRow("long names are not short ones") << u"Command+Control"_s
                                                      << QStringList{u"COMMAND"_s, u"CONTROL"_s};
        // Splitting gives " cmd \t", an empty piece and " space". Trimming and dropping the empty
        // one leaves two caps, Ctrl and the space symbol.
        QTest::newRow("padded pieces and empty ones") << u" cmd \t++ space"_s << QStringList{u"Ctrl"_s, u"\u2423"_s};
    }
    void keyCaps()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, caps);
        QCOMPARE(ShortcutSheetModel::keyCaps(keys), caps);
    }

    void sectionRows_data()
    {
        QTest::addColumn<QByteArray>("stored"); // JSON; empty: nothing stored
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("nothing stored") << QByteArray() << defaultTexts;
        QStringList custom = defaultTexts;
        custom[0] = u"18+L"_s;
        // The stored form is a flat list in which an action's raw value is followed by its
        // shortcut. Just the print row changes; actions not named keep their defaults.
        QTest::newRow("print customised")
            << QByteArray(R"(["printMessage", {"key": "l", "modifiers": 18}])") << custom;
        // Valid JSON of another shape is not read in part: the section falls back to the defaults.
        QTest::newRow("no map") << QByteArray(R"({"printMessage": 3})") << defaultTexts;
        QTest::newRow("a text") << QByteArray(R"("ctrl+p")") << defaultTexts;
    }
    void sectionRows()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, texts);
        UserDefaults &defaults = UserDefaults::standard();
        // QJsonDocument takes an array or object at the top level, so a bare text would not parse.
        // Wrapping the value in brackets and taking element 0 lets every row go the same way.
        if (!stored.isEmpty())
            defaults.set(KeyboardShortcutStore::key(), QJsonDocument::fromJson("[" + stored + "]").array().at(0).toVariant());
        KeyboardShortcutsSectionModel section(defaults);
        section.reload();
        QCOMPARE(shortcutTexts(section), texts);
        QCOMPARE(section.rows().first().toMap().value(u"title"_s), QVariant(u"Print Message"_s));
    }

    void restoreDefaultsShowsAndStoresThemAll()
    {
        UserDefaults &defaults = UserDefaults::standard();
        KeyboardShortcutStore store(defaults);
        store.set({u"l"_s, 18}, ShortcutAction::printMessage);
        store.set({u"x"_s, 2}, ShortcutAction::archive);
        KeyboardShortcutsSectionModel section(defaults);
        section.reload();
        // Makes sure the customised archive shortcut was really shown, so that the restore below
        // has something to undo.
        QCOMPARE(shortcutTexts(section).at(2), u"2+X"_s);

        section.restoreDefaults();
        QCOMPARE(shortcutTexts(section), defaultTexts);
        // The store object was made before the restore, so it must see what the section wrote to
        // the shared defaults.
        QCOMPARE(store.shortcuts(), KeyboardShortcutStore::defaultShortcuts());
        // Exactly the six, each as an action's raw value and its shortcut.
        QCOMPARE(defaults.arrayValue(KeyboardShortcutStore::key())->size(), 12);
        // A second model has no state from the first, so its rows can come only from what was
        // stored.
        KeyboardShortcutsSectionModel later(defaults);
        later.reload();
        QCOMPARE(shortcutTexts(later), defaultTexts);
    }

    // The section follows the feature: off, the Composing tab leaves it out;
    // on again, it reads what the store holds by then.
    void sectionFollowsCustomShortcuts()
    {
        UserDefaults &defaults = UserDefaults::standard();
        KeyboardShortcutsSectionModel section(defaults);
        QVERIFY(!section.isShown());
        UserFeatureFlags(defaults).setEnabled(true, UserFeatureFlag::customShortcuts);
        // QTRY_VERIFY runs the event loop until the condition holds or time runs out, so the
        // section may react to the flag a little later.
        QTRY_VERIFY(section.isShown());
        UserFeatureFlags(defaults).setEnabled(false, UserFeatureFlag::customShortcuts);
        QTRY_VERIFY(!section.isShown());
        // Written while the section is hidden, and no reload() follows. Row 4 turns from 18+U to
        // 16+M only if showing the section reads the store again.
        KeyboardShortcutStore(defaults).set({u"m"_s, 16}, ShortcutAction::markRead);
        UserFeatureFlags(defaults).setEnabled(true, UserFeatureFlag::customShortcuts);
        QTRY_VERIFY(section.isShown());
        QCOMPARE(shortcutTexts(section).at(4), u"16+M"_s);
    }
};

ORVANE_TEST_CLASS(KeyboardShortcutTests)
#include "KeyboardShortcutTests.moc"
