/*
 * Runs HtmlEntities::decode over a table of inputs and expected texts. The rows fix which
 * references are decoded, which stay as written, and which turn into U+FFFD because their number
 * names no usable character. Decoding is a single pass, so text produced by one reference is not
 * read again as the start of another.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/HtmlEntities.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class HtmlEntitiesTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString replacement(QChar(0xFFFD));
        QTest::newRow("no ampersand") << u"plain <b>text</b>"_s << u"plain <b>text</b>"_s;
        QTest::newRow("markup names") << u"&lt;a&gt; &amp; &quot;q&quot; &apos;s"_s << u"<a> & \"q\" 's"_s;
        QTest::newRow("latin and symbols") << u"caf&eacute; &copy;&euro;&hellip;&nbsp;&mdash;"_s
                                           << u"caf\u00E9 \u00A9\u20AC\u2026\u00A0\u2014"_s;
        QTest::newRow("invisible names") << u"a&zwnj;&zwj;&shy;&thinsp;b"_s << u"a\u200C\u200D\u00AD\u2009b"_s;
        // &Eacute; and &eacute; are different letters, so names cannot be matched without regard
        // to case.
        QTest::newRow("names are case-sensitive") << u"&AMP; &Amp; &Eacute;"_s << u"&AMP; &Amp; \u00C9"_s;
        QTest::newRow("unknown and unterminated names stay") << u"&bogus; &amp &copy x"_s << u"&bogus; &amp &copy x"_s;
        QTest::newRow("URL punctuation names") << u"java&Tab;script&colon;alert&lpar;1&rpar;"_s
                                               << u"java\tscript:alert(1)"_s;
        QTest::newRow("decimal") << u"don&#8217;t &#0034;x&#34;"_s << u"don\u2019t \"x\""_s;
        QTest::newRow("hexadecimal either case") << u"&#x2019;&#X41;&#xa0;"_s << u"\u2019A\u00A0"_s;
        // A number ends at the first character that is no digit of its base: &#106 stops before
        // the a and gives j, and &#x41 stops before the z and gives A.
        QTest::newRow("numeric without semicolon") << u"&#106avascript &#x41z"_s << u"javascript Az"_s;
        QTest::newRow("astral") << u"&#128512;&#x1F600;"_s << u"\U0001F600\U0001F600"_s;
        // Numbers 128 to 159 are read as Windows-1252 bytes where that set has a character: 146 is
        // 0x92, the right single quote.
        QTest::newRow("Windows-1252 numbers") << u"&#146;&#150;&#128;"_s << u"\u2019\u2013\u20AC"_s;
        QTest::newRow("unassigned C1 number kept") << u"&#129;"_s << QString(QChar(0x81));
        QTest::newRow("zero") << u"a&#0;b"_s << u"a"_s + replacement + u"b"_s;
        // 55357 is 0xD83D, a high surrogate; each half gives its own U+FFFD, and the two are not
        // joined.
        QTest::newRow("surrogates") << u"&#55357;&#xDFFF;"_s << replacement + replacement;
        QTest::newRow("past the last code point") << u"&#1114112;&#x110000;"_s << replacement + replacement;
        // The digits exceed any built-in integer, so the value must not wrap round to a valid code
        // point while it is summed.
        QTest::newRow("overflowing digits") << u"&#99999999999999999999999;"_s << replacement;
        QTest::newRow("no digits stay") << u"&#; &#x; &# x"_s << u"&#; &#x; &# x"_s;
        QTest::newRow("non-ASCII digits stay") << u"&#\u0663\u0669;"_s << u"&#\u0663\u0669;"_s;
        QTest::newRow("decoded once") << u"&amp;lt;div&amp;gt; &amp;amp; &#38;lt;"_s << u"&lt;div&gt; &amp; &lt;"_s;
        QTest::newRow("adjacent and at the ends") << u"&#72;&#105;&amp;"_s << u"Hi&"_s;
        QTest::newRow("lone ampersands") << u"& && &;"_s << u"& && &;"_s;
    }

    void decode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(HtmlEntities::decode(input), expected);
    }
};

ORVANE_TEST_CLASS(HtmlEntitiesTests)
#include "HtmlEntitiesTests.moc"
