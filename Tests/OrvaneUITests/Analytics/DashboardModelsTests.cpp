/*
 * Pins the exact text behind three enums and the accessible name of one QML card. The enum tests
 * go both ways: roundTrips() turns values into text and back, and the data-driven test feeds
 * near-miss text to the same parsers. The card test builds its QML from a string in a private
 * engine.
 */
#include "TestRegistry.h"

#include "OrvaneUI/Analytics/AnalyticsDateRange.h"
#include "OrvaneUI/MessageList/InboxViewModel.h"
#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace orvane {

// The dashboard's and the inbox list's vocabularies, and the dashboard's card.
class DashboardModelsTests : public QObject {
    Q_OBJECT

    template<typename E>
    static QStringList roundTrips()
    {
        // A value whose text does not parse back to itself is left out, so a broken pair shows up
        // as a shorter list in the caller's comparison.
        QStringList raw;
        for (E value : allCases<E>()) {
            const QString text = toString(value);
            if (fromString<E>(text) == value)
                raw.append(text);
        }
        return raw;
    }

private Q_SLOTS:
    void rawValuesRoundTripInDeclarationOrder()
    {
        QCOMPARE(roundTrips<AnalyticsDateRange>(), (QStringList{u"7d"_s, u"30d"_s, u"90d"_s, u"1y"_s}));
        QCOMPARE(roundTrips<MessageSortField>(), (QStringList{u"date"_s, u"sender"_s, u"subject"_s, u"size"_s}));
        QCOMPARE(roundTrips<FilterMode>(), (QStringList{u"all"_s, u"unread"_s, u"starred"_s, u"attachments"_s}));
    }

    void otherTextGivesNoCase_data()
    {
        QTest::addColumn<QString>("text");
        // These rows are near misses of real raw values, "Date" for "date" or "7D" for "7d", so
        // trimming or ignoring case in a parser would fail here.
        QTest::newRow("capitalised") << u"Date"_s;
        QTest::newRow("upper case") << u"7D"_s;
        QTest::newRow("padded") << u" all"_s;
        QTest::newRow("empty") << QString();
    }

    void otherTextGivesNoCase()
    {
        QFETCH(QString, text);
        QVERIFY(!fromString<AnalyticsDateRange>(text));
        QVERIFY(!fromString<MessageSortField>(text));
        QVERIFY(!fromString<FilterMode>(text));
    }

    void aSummaryCardReadsTitleAndValue()
    {
        // Declared first so that it is destroyed last, after the card and the component that
        // depend on it.
        QQmlEngine engine;
        ui::addQmlImportPaths(engine);
        QQmlComponent component(&engine);
        component.setData("import Orvane.Analytics\nSummaryCard { title: \"Unread\"; value: \"12\"; systemImage: \"envelope\" }",
                          QUrl(u"file:///card.qml"_s));
        std::unique_ptr<QObject> card(component.create());
        QVERIFY2(card, qPrintable(component.errorString()));
        QCOMPARE(card->property("accessibleName").toString(), u"Unread: 12"_s);
    }
};

ORVANE_TEST_CLASS(DashboardModelsTests)

} // namespace orvane

#include "DashboardModelsTests.moc"
