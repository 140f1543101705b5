/*
 * Checks colorFromHex and hexString, the pair that turns colour text into a QColor and back. The
 * table-driven slots run one row per input form, and an empty expected text stands for a refused
 * one. The reader is more lenient than the writer: it takes blanks around the text, either letter
 * case and a missing number sign, while the writer gives upper-case digits after a number sign and
 * drops opacity. A loop over byte values ties the two together by sending written texts back
 * through the reader.
 */
#include "TestRegistry.h"

#include "OrvaneUI/Support/HexColor.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The interface's one reading and writing of colour texts.
class HexColorTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        // "#rrggbb" of the colour, or empty for none.
        QTest::addColumn<QString>("colour");
        QTest::newRow("blanks and a line break around") << u" #4A9EFF\n"_s << u"#4a9eff"_s;
        QTest::newRow("no number sign") << u"4a9eff"_s << u"#4a9eff"_s;
        QTest::newRow("upper and lower case agree") << u"#4A9eFf"_s << u"#4a9eff"_s;
        QTest::newRow("other Unicode blanks trimmed") << u"\u2028\u00A0#c9a84c\t"_s << u"#c9a84c"_s;
        // The sign takes one of the six places, so five digits remain: +abcde is 0x0abcde, giving
        // red 0x0a, green 0xbc and blue 0xde.
        QTest::newRow("plus sign and five digits") << u"+abcde"_s << u"#0abcde"_s;
        QTest::newRow("minus zero is black") << u"-00000"_s << u"#000000"_s;
        // One below zero is no colour, while the row above, minus zero, still equals zero and
        // passes.
        QTest::newRow("minus before a value") << u"-00001"_s << QString();
        QTest::newRow("two number signs") << u"##4a9eff"_s << QString();
        QTest::newRow("three-digit form") << u"#fff"_s << QString();
        QTest::newRow("alpha digits") << u"#4a9eff80"_s << QString();
        QTest::newRow("blank inside") << u"#4a 9eff"_s << QString();
        QTest::newRow("not a digit") << u"#4a9efg"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        // Six characters long, so the length check alone lets it through; the x has to fail as a
        // digit.
        QTest::newRow("0x prefix") << u"0x4a9e"_s << QString();
        QTest::newRow("blank after the sign") << u"+ abcd"_s << QString();
        QTest::newRow("sign alone among signs") << u"+-abcd"_s << QString();
        // Six characters a reader sees (e with a combining acute counts once),
        // and that one is no digit.
        QTest::newRow("combining accent") << u"4a9e\u0301ff"_s << QString();
        // Seven UTF-16 units but six characters: counted as a reader counts.
        QTest::newRow("letter outside the BMP") << u"4a9ef\U0001D41F"_s << QString();
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        const std::optional<QColor> parsed = colorFromHex(text);
        // QColor::name() writes lower-case digits, hence the lower-case expected column. A refused
        // text becomes the same empty string that its row carries.
        QCOMPARE(parsed ? parsed->name() : QString(), colour);
        if (parsed)
            QCOMPARE(parsed->alphaF(), 1.0f);
    }

    void parsedComponentsAreBytesOver255()
    {
        const std::optional<QColor> colour = colorFromHex(u" #4A9EFF\n"_s);
        QVERIFY(colour);
        QCOMPARE(colour->red(), 74);
        QCOMPARE(colour->green(), 158);
        QCOMPARE(colour->blue(), 255);
        QCOMPARE(colour->spec(), QColor::Rgb);
    }

    void writesTruncatedUpperCaseDigits_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        // 0.5 * 255 is 127.5 and gives 7F, 0.25 * 255 is 63.75 and gives 3F; rounding would give
        // 80 and 40.
        QTest::newRow("halves truncate") << QColor::fromRgbF(0.5f, 0.25f, 1.0f) << u"#7F3FFF"_s;
        QTest::newRow("opacity plays no part") << QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f) << u"#7F3FFF"_s;
        QTest::newRow("half-transparent pick") << QColor(0x4a, 0x9e, 0xff, 128) << u"#4A9EFF"_s;
        // Hue 0 at full saturation and value is pure red, so the writer has to convert to RGB
        // before it reads components.
        QTest::newRow("another colour model") << QColor::fromHsv(0, 255, 255) << u"#FF0000"_s;
        QTest::newRow("out of range clamps") << QColor::fromRgbF(1.5f, -0.5f, 0.0f) << u"#FF0000"_s;
    }
    void writesTruncatedUpperCaseDigits()
    {
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        QCOMPARE(hexString(colour), std::optional<QString>(text));
    }

    void invalidColourWritesNothing() { QCOMPARE(hexString(QColor()), std::nullopt); }

    // Whatever the writer stores reads back as the same colour, for every
    // byte value of each component.
    void everyWrittenTextParsesBack()
    {
        for (int value = 0; value < 256; ++value) {
            // Since 7 is odd, value * 7 modulo 256 also takes each byte value once. For 100 the
            // colour is (100, 155, 188), so swapped components would show up.
            const QColor colour(value, 255 - value, (value * 7) % 256);
            const std::optional<QString> text = hexString(colour);
            QVERIFY(text);
            const std::optional<QColor> parsed = colorFromHex(*text);
            QVERIFY2(parsed, qPrintable(*text));
            QCOMPARE(parsed->rgb(), colour.rgb());
        }
    }

    void sidebarBackgroundIsTheConstants()
    {
        const QColor &colour = sidebarBackground();
        // QColor keeps components in 16 bits, so the expected value goes through the same rounding
        // instead of being compared with 0.165 directly.
        QCOMPARE(colour.redF(), QColor::fromRgbF(0.165f, 0.165f, 0.169f).redF());
        QCOMPARE(colour.blueF(), QColor::fromRgbF(0.165f, 0.165f, 0.169f).blueF());
        // Two calls give the same object, so a reference to it stays good between calls.
        QCOMPARE(&sidebarBackground(), &colour);
    }
};

ORVANE_TEST_CLASS(HexColorTests)
#include "HexColorTests.moc"
