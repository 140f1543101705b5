/*
 * Checks how a conversation's messages become the rows of an indented tree and which of those rows
 * are open. Messages go through ThreadBuilder into nodes, setNodes turns the nodes into rows, and
 * the tests read the rows back by role, mostly a whole column at a time. The first expansion comes
 * from treeAppeared and not from setNodes, so tests about open rows call the two in that order.
 * After that, toggle changes one row and toggleAll the whole tree.
 */
#include "TestRegistry.h"
#include "ThreadMail.h"
#include "ZoneGuard.h"

#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/ThreadTreeModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The using directive above opens orvane but not orvane::test, so this wrapper lets the tests call
// the helper by its bare name.
Message threadMail(const QString &id, int minutes, std::optional<QString> replyTo = std::nullopt)
{
    return test::threadMail(id, minutes, std::move(replyTo));
}

QVariant role(const ThreadTreeModel &model, int row, ThreadTreeModel::Role r)
{
    return model.data(model.index(row), r);
}

// One role of all rows, from top to bottom, as text: numbers come out in decimal and booleans as
// "true" or "false", which is why the expected lists hold strings.
QStringList column(const ThreadTreeModel &model, ThreadTreeModel::Role r)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(role(model, row, r).toString());
    return out;
}

// The ids of the open rows in row order, not in the order they were opened.
QStringList expandedRows(const ThreadTreeModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (role(model, row, ThreadTreeModel::IsExpandedRole).toBool())
            out.append(role(model, row, ThreadTreeModel::MessageIDRole).toString());
    }
    return out;
}

} // namespace

// The reply tree's rows and expansion.
class ThreadTreeModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsAreDepthFirstAndIndentedByLevel()
    {
        ThreadTreeModel model;
        // Out of order on purpose: the builder sorts, the model keeps its order.
        model.setNodes(ThreadBuilder::build({threadMail(u"c"_s, 20, u"b"_s), threadMail(u"a"_s, 0), threadMail(u"b"_s, 10, u"a"_s)}));
        model.treeAppeared();
        QCOMPARE(column(model, ThreadTreeModel::MessageIDRole), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        // Each level adds 24 to a first indent of 16, so depth 2 gives 16 + 2 * 24 = 64. The body
        // stands 50 further in, here at 114.
        QCOMPARE(column(model, ThreadTreeModel::IndentRole), (QStringList{u"16"_s, u"40"_s, u"64"_s}));
        QCOMPARE(column(model, ThreadTreeModel::BodyIndentRole), (QStringList{u"66"_s, u"90"_s, u"114"_s}));
        QCOMPARE(model.countText(), u"3 messages"_s);
        // The first expansion opens just the newest message, c at minute 20.
        QCOMPARE(expandedRows(model), QStringList{u"c"_s});
        QCOMPARE(model.expandButtonTitle(), u"Expand All"_s);
    }

    void expandAllThenCollapseAllLeavesTheNewestOpen()
    {
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build({threadMail(u"a"_s, 0), threadMail(u"b"_s, 10, u"a"_s), threadMail(u"c"_s, 5, u"a"_s)}));
        model.treeAppeared();
        QCOMPARE(expandedRows(model), QStringList{u"b"_s});

        model.toggleAll();
        // Siblings are ordered by date, so c at minute 5 stands before b at minute 10, although b
        // was given first.
        QCOMPARE(expandedRows(model), (QStringList{u"a"_s, u"c"_s, u"b"_s}));
        QCOMPARE(model.expandButtonTitle(), u"Collapse All"_s);
        // A row closed by hand keeps the button's title.
        model.toggle(u"a"_s);
        QCOMPARE(expandedRows(model), (QStringList{u"c"_s, u"b"_s}));
        // The title goes by the last toggleAll and not by a count of open rows. The next press
        // therefore collapses, even though a is closed already.
        QCOMPARE(model.expandButtonTitle(), u"Collapse All"_s);

        model.toggleAll();
        // Collapsing everything keeps the newest message open, the same row treeAppeared had
        // chosen. Only toggle on that row closes it.
        QCOMPARE(expandedRows(model), QStringList{u"b"_s});
        QCOMPARE(model.expandButtonTitle(), u"Expand All"_s);
        model.toggle(u"b"_s);
        QVERIFY(expandedRows(model).isEmpty());
    }

    void newestAmongEqualDatesIsTheFirstInTreeOrder()
    {
        ThreadTreeModel model;
        // b (a reply) and d (a later root) share the latest date; b comes
        // first depth first.
        model.setNodes(ThreadBuilder::build({threadMail(u"a"_s, 0), threadMail(u"d"_s, 30), threadMail(u"b"_s, 30, u"a"_s)}));
        QCOMPARE(column(model, ThreadTreeModel::MessageIDRole), (QStringList{u"a"_s, u"b"_s, u"d"_s}));
        model.treeAppeared();
        QCOMPARE(expandedRows(model), QStringList{u"b"_s});
        // Opening all and closing all picks the newest again, and the tie has to fall to b this
        // time as well.
        model.toggleAll();
        model.toggleAll();
        QCOMPARE(expandedRows(model), QStringList{u"b"_s});
    }

    void emptyTreeExpandsNothing()
    {
        ThreadTreeModel model;
        model.treeAppeared();
        QCOMPARE(model.countText(), u"0 messages"_s);
        QCOMPARE(model.expandButtonTitle(), u"Expand All"_s);
        // There is nothing to open, but the press still counts and the button's title changes.
        model.toggleAll();
        QVERIFY(model.expanded().isEmpty());
        QCOMPARE(model.expandButtonTitle(), u"Collapse All"_s);
    }

    void fiftyLevelsDeepIndentsTwelveSixteen()
    {
        QList<Message> chain{threadMail(u"m0"_s, 0)};
        // Each message answers the one before it, so 51 messages make a single branch whose last
        // row has depth 50.
        for (int level = 1; level <= 50; ++level)
            chain.append(threadMail(u"m"_s + QString::number(level), level, u"m"_s + QString::number(level - 1)));
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build(chain));
        QCOMPARE(model.rowCount(), 51);
        QCOMPARE(role(model, 50, ThreadTreeModel::DepthRole).toInt(), 50);
        // 16 + 50 * 24 = 1216: the indent grows with the depth and has no upper limit at this
        // level. The body adds its 50.
        QCOMPARE(role(model, 50, ThreadTreeModel::IndentRole).toInt(), 1216);
        QCOMPARE(role(model, 50, ThreadTreeModel::BodyIndentRole).toInt(), 1266);
    }

    void senderBadgeAndBody()
    {
        Message named = threadMail(u"a"_s, 0);
        named.fromName = QString(); // stored, but empty
        Message unnamed = threadMail(u"b"_s, 1, u"a"_s);
        // Without any stored name the sender falls back to the address. The empty name above is a
        // stored one, so it is shown as it is and gives no badge.
        unnamed.fromName.reset();
        unnamed.fromAddress = u"\u00e9lise@example.org"_s;
        unnamed.bodyHTML = QString();
        unnamed.snippet.reset();
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build({named, unnamed}));
        QCOMPARE(column(model, ThreadTreeModel::SenderRole), (QStringList{QString(), u"\u00e9lise@example.org"_s}));
        // The badge is the sender's first character in upper case, and that has to work beyond
        // ASCII.
        QCOMPARE(column(model, ThreadTreeModel::BadgeRole), (QStringList{QString(), u"\u00c9"_s}));
        // The second message has HTML that is stored but empty, and no plain text, so it counts as
        // having no body.
        QCOMPARE(column(model, ThreadTreeModel::HasBodyRole), (QStringList{u"true"_s, u"false"_s}));
        QCOMPARE(column(model, ThreadTreeModel::SnippetRole), (QStringList{u"About a"_s, QString()}));
    }

    // A message stored as plain text has a body in the tree, the same HTML
    // the reading pane makes of it; one with no body at all has none.
    void plainTextBodiesShowAsThePaneShowsThem()
    {
        Message html = threadMail(u"a"_s, 0);
        Message plain = threadMail(u"b"_s, 1, u"a"_s);
        plain.bodyHTML.reset();
        plain.bodyText = u"Notes: https://example.org/notes\n> quoted <line>\nthanks"_s;
        // Empty HTML does not hide the text: c falls through to its plain text just as b does,
        // whose HTML is missing altogether.
        Message emptyHTML = threadMail(u"c"_s, 2, u"b"_s);
        emptyHTML.bodyHTML = QString();
        emptyHTML.bodyText = u"only text"_s;
        Message none = threadMail(u"d"_s, 3, u"c"_s);
        none.bodyHTML.reset();
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build({html, plain, emptyHTML, none}));
        QCOMPARE(column(model, ThreadTreeModel::HasBodyRole),
                 (QStringList{u"true"_s, u"true"_s, u"true"_s, u"false"_s}));
        QCOMPARE(column(model, ThreadTreeModel::BodyHTMLRole),
                 (QStringList{*html.bodyHTML, MessageBodyText::plainTextToHTML(*plain.bodyText),
                              MessageBodyText::plainTextToHTML(u"only text"_s), QString()}));
        const QString body = role(model, 1, ThreadTreeModel::BodyHTMLRole).toString();
        // The comparison above uses the converter on both sides. These two lines pin down what it
        // makes: a link from the address, and escaped angle brackets.
        QVERIFY(body.contains(u"<a href=\"https://example.org/notes\">"_s));
        QVERIFY(body.contains(u"&gt; quoted &lt;line&gt;"_s));
    }

    // A row's time is the time of day as the list and the header write it:
    // the reader's clock, the locale's short form, no seconds.
    void timesAreTheListsTimeOfDay_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("short form with seconds") << QLocale::c() << QStringList{u"04:03"_s, u"16:58"_s};
        QTest::newRow("twelve-hour clock")
            << QLocale(QLocale::English, QLocale::UnitedStates) << QStringList{u"4:03 AM"_s, u"4:58 PM"_s};
    }
    void timesAreTheListsTimeOfDay()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, expected);
        // New York is five hours behind UTC on this November day, so 09:03:27 becomes 04:03 and
        // 21:58 becomes 16:58.
        const test::ZoneGuard zone("America/New_York");
        const QLocale saved;
        QLocale::setDefault(locale);
        Message morning = threadMail(u"a"_s, 0);
        morning.date = QDateTime(QDate(2023, 11, 14), QTime(9, 3, 27), QTimeZone::utc());
        Message evening = threadMail(u"b"_s, 0, u"a"_s);
        evening.date = QDateTime(QDate(2023, 11, 14), QTime(21, 58, 0), QTimeZone::utc());
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build({morning, evening}));
        // Newer locale data puts a narrow space before AM.
        const QStringList times =
            column(model, ThreadTreeModel::TimeTextRole).replaceInStrings(QChar(0x202f), u" "_s);
        // The default locale is put back before the comparison, because a failing QCOMPARE returns
        // at once and would leave it changed for later tests.
        QLocale::setDefault(saved);
        QCOMPARE(times, expected);
    }

    void newNodesKeepTheTreesExpansion()
    {
        ThreadTreeModel model;
        model.setNodes(ThreadBuilder::build({threadMail(u"a"_s, 0), threadMail(u"b"_s, 10, u"a"_s)}));
        model.treeAppeared();
        model.toggleAll();
        // A newer reply arrives while the tree stays: no initial expansion
        // runs for it, and the rows listed before keep their state.
        model.setNodes(
            ThreadBuilder::build({threadMail(u"a"_s, 0), threadMail(u"b"_s, 10, u"a"_s), threadMail(u"c"_s, 20, u"b"_s)}));
        QCOMPARE(expandedRows(model), (QStringList{u"a"_s, u"b"_s}));
        // The new row c is closed, yet the tree still counts as fully expanded: the flag remembers
        // the last toggleAll and is not worked out from the rows.
        QVERIFY(model.allExpanded());
    }
};

ORVANE_TEST_CLASS(ThreadTreeModelTests)
#include "ThreadTreeModelTests.moc"
