/*
 * Drives the list and account stepping functions with literal rows and compares the complete
 * result. Steps are written as text, which apply() turns into a navigate() or extend() call, and
 * id sets as comma-separated text, which setOf() parses. workedExample() feeds each result into
 * the next step, while the table-driven tests start every row from a selection of their own. Row
 * numbers are zero-based throughout.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Actions/ListNavigation.h"

#include <QTest>

using namespace orvane;
using namespace orvane::ListNavigation;
using namespace Qt::StringLiterals;

namespace {

using OptionalRow = std::optional<qint64>;

const QStringList fiveRows{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};

// Returns what the called function returns, including nullopt for an empty list.
std::optional<Selection> apply(const QString &step, const QStringList &rows, const Selection &current)
{
    if (step == u"navigate down"_s)
        return navigate(rows, current, Direction::down);
    if (step == u"navigate up"_s)
        return navigate(rows, current, Direction::up);
    if (step == u"extend down"_s)
        return extend(rows, current, Direction::down);
    if (step == u"extend up"_s)
        return extend(rows, current, Direction::up);
    // A misspelt step aborts the run; returning nullopt instead would look like the correct answer
    // in emptyListChangesNothing().
    qFatal("unknown step");
}

QSet<QString> setOf(const QString &ids)
{
    // Skipping empty parts makes a text without ids an empty set; otherwise it would become a set
    // holding one empty id.
    const QStringList list = ids.split(u',', Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

class NavigationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A run of steps over rows a..e starting from {c}: the anchor stays where
    // the run began, going back past it flips the range, navigating ends it.
    void workedExample()
    {
        // Expected state after one step. The anchor comes before the cursor here, the reverse of
        // Selection's own order.
        struct Step {
            const char *step;
            const char *selection;
            OptionalRow anchor;
            OptionalRow cursor;
        };
        // The cursor runs 3, 4, 4, 3, 2, 1 while the anchor stays at 2, and the selection is
        // always the rows between them: the third step is stopped at the last row, and the sixth,
        // with cursor 1, selects b,c. Navigating then moves on from cursor 1 to row 2 and drops
        // the anchor.
        const Step steps[] = {
            {"extend down", "c,d", 2, 3},   {"extend down", "c,d,e", 2, 4}, {"extend down", "c,d,e", 2, 4},
            {"extend up", "c,d", 2, 3},     {"extend up", "c", 2, 2},       {"extend up", "b,c", 2, 1},
            {"navigate down", "c", {}, 2}, {"navigate up", "b", {}, 1},
        };
        // Neither cursor nor anchor is set, so the first step has to find its start from the
        // selected id c, row 2.
        Selection current{{u"c"_s}, {}, {}};
        for (const Step &step : steps) {
            const std::optional<Selection> next = apply(QString::fromLatin1(step.step), fiveRows, current);
            QVERIFY(next);
            QCOMPARE(next->ids, setOf(QString::fromLatin1(step.selection)));
            QCOMPARE(next->anchor, step.anchor);
            QCOMPARE(next->cursor, step.cursor);
            // Carrying the whole result over is what tests the anchor: it must survive from one
            // extend to the next.
            current = *next;
        }
    }

    void startingPosition_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<OptionalRow>("cursor");
        QTest::addColumn<OptionalRow>("anchor");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<OptionalRow>("expectedCursor");
        QTest::addColumn<OptionalRow>("expectedAnchor");

        // A streamed value must have exactly its column's type, hence OptionalRow(4) and this
        // typed empty value; a bare 4 would be rejected as an int.
        const OptionalRow none;
        QTest::newRow("nothing selected, down") << fiveRows << u""_s << none << none << u"navigate down"_s << u"a"_s
                                                << OptionalRow(0) << none;
        QTest::newRow("nothing selected, up")
            << fiveRows << u""_s << none << none << u"navigate up"_s << u"e"_s << OptionalRow(4) << none;
        // With no start, extending down anchors at row 0 and moves the cursor to 1, so two rows
        // are selected at once; extending up mirrors this from row 4.
        QTest::newRow("nothing selected, extend down") << fiveRows << u""_s << none << none << u"extend down"_s
                                                       << u"a,b"_s << OptionalRow(1) << OptionalRow(0);
        QTest::newRow("nothing selected, extend up") << fiveRows << u""_s << none << none << u"extend up"_s
                                                     << u"d,e"_s << OptionalRow(3) << OptionalRow(4);
        // Without a cursor, the step leaves from the edge of the selection that lies in its
        // direction: b,d are rows 1 and 3, so down goes from 3 to 4 and up from 1 to 0.
        QTest::newRow("gapped selection, down")
            << fiveRows << u"b,d"_s << none << none << u"navigate down"_s << u"e"_s << OptionalRow(4) << none;
        QTest::newRow("gapped selection, up")
            << fiveRows << u"b,d"_s << none << none << u"navigate up"_s << u"a"_s << OptionalRow(0) << none;
        // An id that is not among the rows counts as no selection, so the results equal those of
        // the first two rows.
        QTest::newRow("unlisted selection, down")
            << fiveRows << u"gone"_s << none << none << u"navigate down"_s << u"a"_s << OptionalRow(0) << none;
        QTest::newRow("unlisted selection, up")
            << fiveRows << u"gone"_s << none << none << u"navigate up"_s << u"e"_s << OptionalRow(4) << none;
        QTest::newRow("bottom row stays")
            << fiveRows << u"e"_s << none << OptionalRow(1) << u"navigate down"_s << u"e"_s << OptionalRow(4) << none;
        // The selected a is row 0, but the cursor at 3 decides, giving row 4 and not row 1.
        QTest::newRow("cursor wins over a clicked row") << fiveRows << u"a"_s << OptionalRow(3) << none
                                                        << u"navigate down"_s << u"e"_s << OptionalRow(4) << none;
        // Only rows 0 to 4 exist, so cursor 7 is dropped and the step starts from b: row 1 to row
        // 2.
        QTest::newRow("cursor past the end is ignored") << fiveRows << u"b"_s << OptionalRow(7) << none
                                                        << u"navigate down"_s << u"c"_s << OptionalRow(2) << none;
        // Anchor and cursor both end on row 0, since there is no second row to extend to.
        QTest::newRow("one row") << QStringList{u"only"_s} << u""_s << none << none << u"extend down"_s << u"only"_s
                                 << OptionalRow(0) << OptionalRow(0);
        // Rows went away after the range began: the anchor comes back to the
        // last row and the range holds listed ids only.
        QTest::newRow("anchor past the end") << fiveRows << u"b"_s << none << OptionalRow(9) << u"extend down"_s
                                             << u"c,d,e"_s << OptionalRow(2) << OptionalRow(4);
    }

    void startingPosition()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, selected);
        QFETCH(OptionalRow, cursor);
        QFETCH(OptionalRow, anchor);
        QFETCH(QString, step);
        QFETCH(QString, expected);
        QFETCH(OptionalRow, expectedCursor);
        QFETCH(OptionalRow, expectedAnchor);
        // Selection takes ids, cursor, anchor, the same order as the table's columns.
        const std::optional<Selection> next = apply(step, rows, Selection{setOf(selected), cursor, anchor});
        QVERIFY(next);
        QCOMPARE(next->ids, setOf(expected));
        QCOMPARE(next->cursor, expectedCursor);
        QCOMPARE(next->anchor, expectedAnchor);
    }

    void emptyListChangesNothing()
    {
        // All three parts are filled in, so handing back the current selection unchanged would
        // fail: the answer must be nullopt.
        const Selection current{{u"a"_s}, 2, 1};
        for (const QString &step : {u"navigate down"_s, u"navigate up"_s, u"extend down"_s, u"extend up"_s})
            QCOMPARE(apply(step, {}, current), std::nullopt);
    }

    void accountCycling_data()
    {
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<std::optional<QString>>("next");
        QTest::addColumn<std::optional<QString>>("previous");
        const QStringList abc{u"A"_s, u"B"_s, u"C"_s};
        using Id = std::optional<QString>;
        QTest::newRow("middle") << abc << Id(u"B"_s) << Id(u"C"_s) << Id(u"A"_s);
        QTest::newRow("last wraps") << abc << Id(u"C"_s) << Id(u"A"_s) << Id(u"B"_s);
        QTest::newRow("first wraps") << abc << Id(u"A"_s) << Id(u"B"_s) << Id(u"C"_s);
        // With no account to step from, down enters at the first and up at the last; the unknown Z
        // below is treated the same way.
        QTest::newRow("none selected") << abc << Id() << Id(u"A"_s) << Id(u"C"_s);
        QTest::newRow("unknown selected") << abc << Id(u"Z"_s) << Id(u"A"_s) << Id(u"C"_s);
        QTest::newRow("single account") << QStringList{u"A"_s} << Id(u"A"_s) << Id(u"A"_s) << Id(u"A"_s);
        // The empty list wins over the selected id: there is nothing to step to, so both
        // directions give no account.
        QTest::newRow("no accounts") << QStringList() << Id(u"A"_s) << Id() << Id();
    }

    void accountCycling()
    {
        QFETCH(QStringList, accounts);
        QFETCH(std::optional<QString>, selected);
        QFETCH(std::optional<QString>, next);
        QFETCH(std::optional<QString>, previous);
        // Both directions start from the same selected account; the second call does not continue
        // from the first.
        QCOMPARE(stepAccount(accounts, selected, Direction::down), next);
        QCOMPARE(stepAccount(accounts, selected, Direction::up), previous);
    }
};
ORVANE_TEST_CLASS(NavigationTests)

#include "NavigationTests.moc"
