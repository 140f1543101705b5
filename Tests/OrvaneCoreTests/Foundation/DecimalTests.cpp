#include "TestRegistry.h"

#include "OrvaneCore/Foundation/Decimal.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class DecimalTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseAndWrite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: does not parse
        QTest::newRow("zero") << u"0"_s << u"0"_s;
        QTest::newRow("zero fraction") << u"0.00"_s << u"0"_s;
        QTest::newRow("cents") << u"19.99"_s << u"19.99"_s;
        QTest::newRow("trailing zero dropped") << u"12.50"_s << u"12.5"_s;
        QTest::newRow("leading zeros") << u"007.10"_s << u"7.1"_s;
        QTest::newRow("fraction only") << u".05"_s << u"0.05"_s;
        QTest::newRow("negative") << u"-3.25"_s << u"-3.25"_s;
        QTest::newRow("large") << u"12345678.90"_s << u"12345678.9"_s;
        QTest::newRow("18 digits") << u"999999999999999999"_s << u"999999999999999999"_s;
        QTest::newRow("19 digits") << u"9999999999999999999"_s << QString();
        QTest::newRow("decimal comma") << u"1,5"_s << QString();
        QTest::newRow("two points") << u"1.2.3"_s << QString();
        QTest::newRow("exponent") << u"1e3"_s << QString();
        QTest::newRow("blank") << u" 1"_s << QString();
        QTest::newRow("trailing text") << u"12abc"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("point alone") << u"."_s << QString();
        QTest::newRow("sign alone") << u"-"_s << QString();
    }
    void parseAndWrite()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const std::optional<Decimal> value = Decimal::parse(text);
        QCOMPARE(value.has_value(), !written.isEmpty());
        if (value) {
            QCOMPARE(value->toString(), written);
            QCOMPARE(Decimal::parse(written), value);
        }
    }

    void sumsAreExactAcrossScales()
    {
        const Decimal sum = *Decimal::parse(u"0.1"_s)->plus(*Decimal::parse(u"0.2"_s));
        QCOMPARE(sum.toString(), u"0.3"_s);
        QCOMPARE(Decimal(1999, 2).plus(Decimal(1, 0))->toString(), u"20.99"_s);
        QCOMPARE(Decimal(50, 2).plus(Decimal(50, 2))->toString(), u"1"_s);
        // The sum that does not fit is refused, never wrapped.
        QVERIFY(!Decimal::parse(u"999999999999999999"_s)->plus(*Decimal::parse(u"0.1"_s)));
    }
};

ORVANE_TEST_CLASS(DecimalTests)
#include "DecimalTests.moc"
