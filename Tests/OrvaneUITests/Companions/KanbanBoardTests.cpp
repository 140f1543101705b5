/*
 * Checks that a KanbanCard and its column survive being written and read back, as JSON and as a
 * drag payload, and that malformed input is refused rather than partly read. The card tests build
 * on the fixed card from card(), and the two data-driven tests run once for each row of their
 * _data slot. No board or view is created.
 */
#include "TestRegistry.h"

#include "OrvaneUI/Companions/KanbanBoard.h"

#include <QJsonDocument>
#include <QMimeData>
#include <QTest>

using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// The date is in UTC so that its number in JSON doesn't depend on the machine's time zone, and the
// column is one whose raw value, in_progress, differs from its name in C++.
KanbanCard card(std::optional<QString> snippet = std::nullopt)
{
    KanbanCard c;
    c.id = u"card-1"_s;
    c.messageID = u"MSG-1"_s;
    c.sender = u"Anna Berg"_s;
    c.subject = u"Quarterly report"_s;
    c.date = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    c.snippet = std::move(snippet);
    c.columnID = KanbanColumnID::inProgress;
    return c;
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// The board's columns and cards in their JSON and drag forms.
class KanbanBoardTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void columnsReadOnlyTheirRawValues()
    {
        QStringList raw;
        for (const KanbanColumnID column : allKanbanColumns()) {
            raw.append(rawValue(column));
            QCOMPARE(kanbanColumnFromRawValue(rawValue(column)), column);
        }
        QCOMPARE(raw, (QStringList{u"inbox"_s, u"in_progress"_s, u"waiting"_s, u"done"_s}));
        // Matching is exact: a wrong case, the C++ name, a leading blank and a null string each
        // give no column, so nothing is trimmed or folded.
        for (const QString &text : {u"In_progress"_s, u"inProgress"_s, u" done"_s, QString()})
            QVERIFY2(!kanbanColumnFromRawValue(text), qPrintable(text));
    }

    void aCardWithoutSnippetLeavesTheKeyOut()
    {
        const QJsonObject object = card().toJson();
        // Dates are written as seconds since the start of 2001 in UTC: 2024-01-01 is 8400 days
        // later, and 8400 × 86400 = 725760000.
        QCOMPARE(object.value(u"date"_s).toDouble(), 725760000.0);
        QCOMPARE(object.value(u"columnID"_s).toString(), u"in_progress"_s);
        QVERIFY(!object.contains(u"snippet"_s));
        QCOMPARE(object.keys().size(), 6);
        const std::optional<KanbanCard> back = KanbanCard::fromJson(object);
        QVERIFY(back);
        QVERIFY(!back->snippet);
        QVERIFY(*back == card());
        QCOMPARE(card(u"Figures inside"_s).toJson().value(u"snippet"_s).toString(), u"Figures inside"_s);
    }

    void readingWantsEveryKeyWithItsType_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        // Has no braces, so that each row can append keys before closing the object.
        const QByteArray whole = R"("id":"c","messageID":"m","sender":"s","subject":"t","date":0,"columnID":"done")";
        QTest::newRow("whole") << "{" + whole + "}" << true;
        QTest::newRow("other keys ignored") << "{" + whole + R"(,"version":3,"colour":"red"})" << true;
        QTest::newRow("null snippet is none") << "{" + whole + R"(,"snippet":null})" << true;
        QTest::newRow("column in another case") << QByteArray(R"({"id":"c","messageID":"m","sender":"s","subject":"t","date":0,"columnID":"In_progress"})") << false;
        // One row per required key. snippet isn't among them: it may be absent or null, but a
        // value of the wrong type, as in a row below, still refuses the card.
        for (const char *key : {"id", "messageID", "sender", "subject", "date", "columnID"}) {
            QJsonObject object = json("{" + whole + "}");
            object.remove(QString::fromLatin1(key));
            QTest::addRow("without %s", key) << QJsonDocument(object).toJson() << false;
        }
        QTest::newRow("date as text") << QByteArray(R"({"id":"c","messageID":"m","sender":"s","subject":"t","date":"0","columnID":"done"})") << false;
        QTest::newRow("id as number") << QByteArray(R"({"id":7,"messageID":"m","sender":"s","subject":"t","date":0,"columnID":"done"})") << false;
        QTest::newRow("snippet as number") << "{" + whole + R"(,"snippet":5})" << false;
        QTest::newRow("not an object") << QByteArray("[1]") << false;
        QTest::newRow("not JSON") << QByteArray("{id") << false;
    }
    void readingWantsEveryKeyWithItsType()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        QCOMPARE(KanbanCard::fromJson(text).has_value(), reads);
    }

    void aDraggedCardReadsBackAsItself_data()
    {
        QTest::addColumn<std::optional<QString>>("snippet");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("no snippet") << std::optional<QString>() << QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("snippet, milliseconds")
            << std::optional<QString>(u"Grüße \"quoted\"\n✓"_s)
            << QDateTime(QDate(2025, 7, 9), QTime(13, 4, 5, 321), Qt::UTC);
        // Lies 366 days and one second before 2001, so counted from there it is negative,
        // -31622401 seconds. The snippet here is present but empty and must not come back as
        // missing.
        QTest::newRow("before the reference date") << std::optional<QString>(QString())
                                                   << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    }
    void aDraggedCardReadsBackAsItself()
    {
        QFETCH(std::optional<QString>, snippet);
        QFETCH(QDateTime, date);
        KanbanCard dragged = card(snippet);
        dragged.date = date;
        const std::unique_ptr<QMimeData> payload = dragged.dragPayload();
        QCOMPARE(payload->formats(), QStringList{u"application/octet-stream"_s});
        const std::optional<KanbanCard> dropped = KanbanCard::fromDragPayload(*payload);
        QVERIFY(dropped);
        QCOMPARE(dropped->id, dragged.id);
        QCOMPARE(dropped->date, dragged.date);
        QCOMPARE(dropped->snippet, dragged.snippet);
        QVERIFY(*dropped == dragged);

        // The same JSON offered as plain text must be refused: fromJson could read it, so it is
        // the format of the payload that decides.
        QMimeData text;
        text.setText(QString::fromUtf8(QJsonDocument(dragged.toJson()).toJson()));
        QVERIFY(!KanbanCard::fromDragPayload(text));
    }
};

ORVANE_TEST_CLASS(KanbanBoardTests)
#include "KanbanBoardTests.moc"
