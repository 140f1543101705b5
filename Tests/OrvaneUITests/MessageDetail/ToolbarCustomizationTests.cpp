/*
 * Tests the editing side of the toolbar: reading and writing the stored list, the editor model
 * that changes it, and the place where the panel opens. The editor starts from a comma-joined text
 * given to loadItems. Clicks, moves and drops then change its working list, and itemsString gives
 * the result in the same form, which is what most tests compare. The same list decides which tiles
 * are still on offer, how high the list is and which row signals views receive.
 */
#include "TestRegistry.h"

#include "OrvaneUI/MessageDetail/ToolbarCustomization.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The test table carries its values by meta type, so the optional has to be declared to that
// system. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

// The working list's raw values, comma-joined, for short comparisons.
QString shown(const ToolbarEditorModel &editor)
{
    return editor.itemsString();
}

// The raw names of the tiles still on offer, in the order they are shown.
QStringList tileNames(const ToolbarEditorModel &editor)
{
    QStringList names;
    for (const QVariant &tile : editor.availableTiles())
        names.append(tile.toMap().value(u"raw"_s).toString());
    return names;
}

} // namespace

class ToolbarCustomizationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingAndWriting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("rewritten");
        // Empty pieces, unknown names, the wrong case and a blank before a
        // name are dropped; both separators stay.
        QTest::newRow("mixed") << u"star,,foo,Reply, pin,separator,separator"_s << u"star,separator,separator"_s;
        QTest::newRow("empty") << u""_s << u""_s;
        // Splitting on commas gives four empty pieces here, and none of them may turn into an
        // entry.
        QTest::newRow("only commas") << u",,,"_s << u""_s;
        QTest::newRow("nothing known") << u"Star,PIN,x"_s << u""_s;
        QTest::newRow("duplicates kept") << u"star,star,flexibleSpace,flexibleSpace"_s
                                         << u"star,star,flexibleSpace,flexibleSpace"_s;
        // A name must match to the letter: "star " with its trailing blank is not trimmed but
        // dropped.
        QTest::newRow("trailing blank") << u"reply,star "_s << u"reply"_s;
        QTest::newRow("default") << MessageToolbarItems::defaultItemsValue() << MessageToolbarItems::defaultItemsValue();
    }
    void readingAndWriting()
    {
        QFETCH(QString, stored);
        QFETCH(QString, rewritten);
        // Reading and writing back cleans a text up once. The static functions and the editor must
        // agree on the outcome, so both are given the same input.
        QCOMPARE(ToolbarItemsValue::write(ToolbarItemsValue::read(stored)), rewritten);
        ToolbarEditorModel editor;
        editor.loadItems(stored);
        QCOMPARE(editor.itemsString(), rewritten);
        QCOMPARE(editor.rowCount(), int(ToolbarItemsValue::read(stored).size()));
    }

    void availableTilesFollowTheList()
    {
        ToolbarEditorModel editor;
        editor.loadItems({});
        // Both spacers, then all 19 items; the list is 0 high.
        QStringList all{u"separator"_s, u"flexibleSpace"_s};
        for (MessageToolbarItem item : MessageToolbarItems::actionItems())
            all.append(MessageToolbarItems::rawValue(item));
        // Two spacers and 19 actions make the 21 tiles, spacers first.
        QCOMPARE(tileNames(editor), all);
        QCOMPARE(all.size(), 21);
        QCOMPARE(editor.listHeight(), 0);

        // A click on a tile appends; the item's tile goes, the spacers' stay.
        for (int i = 0; i < 3; ++i)
            editor.addItem(u"separator"_s);
        editor.addItem(u"translate"_s);
        // An unknown name adds nothing, so the list below ends with translate.
        editor.addItem(u"nothing"_s);
        QCOMPARE(shown(editor), u"separator,separator,separator,translate"_s);
        QVERIFY(!tileNames(editor).contains(u"translate"_s));
        QCOMPARE(tileNames(editor).mid(0, 2), (QStringList{u"separator"_s, u"flexibleSpace"_s}));
        // 21 tiles less the one for translate. Three separators are in the list by now, and their
        // tile still counts.
        QCOMPARE(tileNames(editor).size(), 20);
        editor.removeItem(3);
        QVERIFY(tileNames(editor).contains(u"translate"_s));
        // The list has three entries at this point. A position past its end is ignored and changes
        // nothing.
        editor.removeItem(7); // no such entry
        QCOMPARE(shown(editor), u"separator,separator,separator"_s);
    }

    void listHeight_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("height");
        QTest::newRow("one") << 1 << 36;
        QTest::newRow("six") << 6 << 216;
        // An entry is 36 high and the list stops growing at 220: six entries need 216 and still
        // fit, while seven would need 252 and are cut off.
        QTest::newRow("seven") << 7 << 220;
        QTest::newRow("twenty") << 20 << 220;
    }
    void listHeight()
    {
        QFETCH(int, entries);
        QFETCH(int, height);
        ToolbarEditorModel editor;
        QStringList raw;
        for (int i = 0; i < entries; ++i)
            raw.append(u"separator"_s);
        editor.loadItems(raw.join(u','));
        QCOMPARE(editor.listHeight(), height);
    }

    // The target is a gap in the list as it was before the move: 0 is before the first entry and 5
    // is after the last. Entries taken from in front of the gap shift it back, so moving position
    // 0 to 3 ends at position 2.
    void moveItems_data()
    {
        QTest::addColumn<QList<int>>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("result");
        // reply, forward, star, pin, archive
        QTest::newRow("first before the fourth") << QList<int>{0} << 3 << u"forward,star,reply,pin,archive"_s;
        QTest::newRow("to the end") << QList<int>{1} << 5 << u"reply,star,pin,archive,forward"_s;
        QTest::newRow("last to the front") << QList<int>{4} << 0 << u"archive,reply,forward,star,pin"_s;
        QTest::newRow("onto itself") << QList<int>{2} << 2 << u"reply,forward,star,pin,archive"_s;
        // The gaps on either side of an entry both mean staying in place.
        QTest::newRow("just after itself") << QList<int>{2} << 3 << u"reply,forward,star,pin,archive"_s;
        // Taken out are pin and reply, given in the order 3, 0. They go in as reply, pin, in the
        // order of the list. One of them stood before gap 2, so they land at position 1, after
        // forward.
        QTest::newRow("two keep their order") << QList<int>{3, 0} << 2 << u"forward,reply,pin,star,archive"_s;
    }
    void moveItems()
    {
        QFETCH(QList<int>, from);
        QFETCH(int, to);
        QFETCH(QString, result);
        ToolbarEditorModel editor;
        editor.loadItems(u"reply,forward,star,pin,archive"_s);
        editor.moveItems(from, to);
        QCOMPARE(shown(editor), result);
    }

    void previewDrop_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("result");
        const QString five = u"reply,forward,star,pin,archive"_s;
        // With five entries, 150 falls on position 2, so translate goes in before star. Values
        // left of the strip or far to the right are held to the first and last positions.
        QTest::newRow("new item at 150") << five << QStringList{u"translate"_s} << 150.0 << true
                                         << u"reply,forward,translate,star,pin,archive"_s;
        QTest::newRow("new item left of the strip") << five << QStringList{u"translate"_s} << -10.0 << true
                                                    << u"translate,reply,forward,star,pin,archive"_s;
        QTest::newRow("new item far right") << five << QStringList{u"translate"_s} << 5000.0 << true
                                            << u"reply,forward,star,pin,archive,translate"_s;
        QTest::newRow("short list takes the end") << u"reply"_s << QStringList{u"translate"_s} << 150.0 << true
                                                  << u"reply,translate"_s;
        // The first entry dropped at 200 goes before the old fourth: position 2.
        QTest::newRow("present item moves") << five << QStringList{u"reply"_s} << 200.0 << true
                                            << u"forward,star,reply,pin,archive"_s;
        // An action that is already in the list moves, but a separator is added again: at 70 the
        // new one goes in at position 1 and the old one stays.
        QTest::newRow("separator adds one") << u"reply,separator,star"_s << QStringList{u"separator"_s} << 70.0
                                            << true << u"reply,separator,separator,star"_s;
        // One drop brings in one entry: spam is taken and labels is left out.
        QTest::newRow("only the first of two") << five << QStringList{u"spam"_s, u"labels"_s} << 0.0 << true
                                               << u"spam,reply,forward,star,pin,archive"_s;
        QTest::newRow("unknown name refused") << five << QStringList{u"Spam"_s} << 0.0 << false << five;
        QTest::newRow("nothing refused") << five << QStringList{} << 0.0 << false << five;
    }
    void previewDrop()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, dropped);
        QFETCH(double, x);
        QFETCH(bool, accepted);
        QFETCH(QString, result);
        ToolbarEditorModel editor;
        editor.loadItems(list);
        // A drag is under way before the drop, so the last check can tell whether the drop ended
        // it.
        editor.setDraggedPreviewItem(u"reply"_s);
        QCOMPARE(editor.handlePreviewDrop(dropped, x), accepted);
        QCOMPARE(shown(editor), result);
        // An accepted drop ends the drag preview.
        QCOMPARE(editor.draggedPreviewItem().isEmpty(), accepted);
    }

    void availableDrop_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("result");
        const QStringList two{u"separator"_s, u"separator"_s};
        // Whichever separator was dragged, the list's first ones go.
        QTest::newRow("two separators") << two << u"reply,star,separator,archive"_s;
        QTest::newRow("two items") << QStringList{u"star"_s, u"reply"_s} << u"separator,separator,separator,archive"_s;
        QTest::newRow("unknown skipped") << QStringList{u"nope"_s, u"archive"_s}
                                         << u"reply,separator,star,separator,separator"_s;
        QTest::newRow("absent item") << QStringList{u"flexibleSpace"_s}
                                     << u"reply,separator,star,separator,separator,archive"_s;
    }
    void availableDrop()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QString, result);
        ToolbarEditorModel editor;
        editor.loadItems(u"reply,separator,star,separator,separator,archive"_s);
        // The drop is accepted even when nothing in it matches an entry, as in the row with the
        // absent item.
        QVERIFY(editor.handleAvailableDrop(dropped));
        QCOMPARE(shown(editor), result);
    }

    void resetLeavesNothingStored()
    {
        ToolbarEditorModel editor;
        editor.loadItems(u"star"_s);
        editor.resetToDefaults();
        QCOMPARE(editor.items(), MessageToolbarItems::defaultItems());
        QCOMPARE(editor.itemsString(), MessageToolbarItems::defaultItemsValue());
        QCOMPARE(editor.count(), 22);
    }

    // Rows belong to positions: a changed entry of the same kind keeps its
    // row (its tile keeps rocking), one of another kind is a new row.
    void rowsFollowPositions()
    {
        ToolbarEditorModel editor;
        editor.loadItems(u"reply,separator,star"_s);
        QSignalSpy inserted(&editor, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&editor, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&editor, &QAbstractItemModel::dataChanged);

        // reply,separator,star -> translate,reply,separator,star: positions
        // 0 (item) stays, 1 and 2 change kind, 3 is new.
        QVERIFY(editor.handlePreviewDrop({u"translate"_s}, 0));
        // The kinds go from item, separator, item to item, item, separator, item. Position 0 keeps
        // its kind and is only reported as changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(removed.size(), 2);
        // Two rows are replaced and one is added at the end, which makes three insertions against
        // two removals. The added one is reported last.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(inserted.last().at(1).toInt(), 3);
        QCOMPARE(editor.data(editor.index(1), ToolbarEditorModel::RawRole).toString(), u"reply"_s);
        QCOMPARE(editor.data(editor.index(2), ToolbarEditorModel::KindRole).toString(), u"separator"_s);
        QCOMPARE(editor.data(editor.index(2), ToolbarEditorModel::BadgeRole).toString(), u"minus"_s);
    }

    void placement_data()
    {
        QTest::addColumn<std::optional<QRect>>("main");
        QTest::addColumn<QPoint>("origin");
        // Left edge at the main window's centre - 310, bottom 20 above its bottom.
        QTest::newRow("main window") << std::optional<QRect>(QRect(100, 50, 1200, 800)) << QPoint(390, 270);
        QTest::newRow("offset main window") << std::optional<QRect>(QRect(400, 300, 900, 700)) << QPoint(540, 420);
        // Without a main window the panel is centred in the other rectangle passed in: 1600 / 2 -
        // 310 = 490 and (1200 - 560) / 2 = 320.
        QTest::newRow("no main window") << std::optional<QRect>() << QPoint(490, 320);
    }
    void placement()
    {
        QFETCH(std::optional<QRect>, main);
        QFETCH(QPoint, origin);
        QCOMPARE(ToolbarPanelPlacement::position(main, QRect(0, 0, 1600, 1200)), origin);
    }
};

// The class is declared in a source file, so the code moc makes for it is included below, once the
// class is complete.
ORVANE_TEST_CLASS(ToolbarCustomizationTests)
#include "ToolbarCustomizationTests.moc"
