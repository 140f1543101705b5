/*
 * Feeds AppState::isGarbledSnippet a table of previews and compares its answer with the expected
 * one. classifies_data fills the table, with encodedRun supplying text of an exact length, and
 * classifies runs once per row. Many neighbouring rows differ in a single feature and so mark
 * where a rule starts and stops; a changed limit needs its rows on both sides changed too.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/App/AppState.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// 41 letters and digits, both cases, a digit in every third place: the
// shape of a Base64 run.
QString encodedRun(int length)
{
    // Whole groups are added and the surplus is cut. For 41 that means 14 groups, or 42
    // characters, less the last digit: 14 capitals, 14 small letters and 13 digits.
    QString run;
    while (run.size() < length)
        run += u"Ab1"_s;
    return run.left(length);
}

} // namespace

// The preview classifier: each step's markers, the link and word rule and
// the encoded-data rule, counted in whole characters.
class GarbledSnippetTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classifies_data()
    {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<bool>("garbled");

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("only white space") << u" \r\n\t\u2028 "_s << false;
        QTest::newRow("prose") << u"Hello there"_s << false;
        QTest::newRow("tag at the start") << u"<div>x"_s << true;
        QTest::newRow("escaped tag at the start") << u"  &lt;p&gt; hi"_s << true;
        // A tag counts at the start, even escaped or behind white space, but not in the middle of
        // prose.
        QTest::newRow("tag in the middle") << u"Hello <b>there</b>"_s << false;
        QTest::newRow("style selector") << u".header td"_s << true;
        QTest::newRow("hash") << u"#main"_s << true;
        QTest::newRow("at rule") << u"@media screen"_s << true;
        QTest::newRow("bracket") << u"[image: logo]"_s << true;
        QTest::newRow("emphasis") << u"**Sale** today"_s << true;
        QTest::newRow("underscores") << u"__init"_s << true;
        QTest::newRow("image invitation, any case") << u"VIEW IMAGE online"_s << true;
        QTest::newRow("load image") << u"Load images to see this"_s << true;
        QTest::newRow("numeric entity first") << u"&#8203; hidden"_s << true;
        QTest::newRow("entity nbsp first") << u"&nbsp;Hi"_s << true;
        QTest::newRow("upper hex nbsp inside") << u"Hi&#xA0;there"_s << true;
        // The entity is matched with its case here, unlike the image invitation above, so the
        // small a makes the difference.
        QTest::newRow("lower hex nbsp inside") << u"Hi&#xa0;there"_s << false;
        QTest::newRow("decimal nbsp inside") << u"Hi&#160;there"_s << true;
        QTest::newRow("link after an opening bracket") << u"(https://example.com/a)"_s << true;
        QTest::newRow("link after brackets and tabs") << u"(\t[ http://example.com"_s << true;
        QTest::newRow("link after short words") << u"Go to https://example.com now"_s << true;
        // One longer word rescues a text with a link: today has five letters, while now in the row
        // above has three.
        QTest::newRow("link beside a prose word") << u"Go to https://example.com today"_s << false;
        // A long word, but its http beginning keeps it from counting as prose.
        QTest::newRow("http word is no prose") << u"Go httpsomething https://example.com"_s << true;
        QTest::newRow("no-break space splits words") << u"Hi\u00A0you https://x.org"_s << true;
        QTest::newRow("ideographic space splits words") << u"Hi\u3000you https://x.org"_s << true;
        // Without a split the text before the link is one word of six characters, line break
        // included, and that is long enough for prose.
        QTest::newRow("line break does not split") << u"Hi\nyou https://x.org"_s << false;
        QTest::newRow("brace") << u"a {b}"_s << true;
        QTest::newRow("style rule") << u"body{margin:0}"_s << true;
        QTest::newRow("41 encoded") << encodedRun(41) << true;
        QTest::newRow("40 encoded") << encodedRun(40) << false;
        // The hyphen is not part of the encoded alphabet, so it spoils the run although 41 letters
        // and digits are present.
        QTest::newRow("41 with a hyphen") << encodedRun(20) + u"-"_s + encodedRun(21) << false;
        // A CR LF pair is passed over, leaving 20 + 21 = 41 characters. A lone LF in the next row
        // is not.
        QTest::newRow("41 broken by CR LF") << encodedRun(20) + u"\r\n"_s + encodedRun(21) << true;
        QTest::newRow("41 broken by a lone LF") << encodedRun(20) + u"\n"_s + encodedRun(21) << false;
        QTest::newRow("41 broken by spaces and parentheses") << u"("_s + encodedRun(20) + u") "_s + encodedRun(21)
                                                             << true;
        // Padding counts towards the length: 39 + 2 = 41.
        QTest::newRow("41 with padding") << encodedRun(39) + u"=="_s << true;
        QTest::newRow("41 without a digit") << u"AbcdefghijAbcdefghijAbcdefghijAbcdefghijA"_s << false;
        // Two capitals among 41 characters are too few; the next row has three and passes.
        QTest::newRow("41 with too few capitals") << u"AB"_s + QString(38, u'a') + u"1"_s << false;
        QTest::newRow("41 with three capitals") << u"ABC"_s + QString(37, u'a') + u"1"_s << true;
        // Characters outside the Basic Multilingual Plane are one letter each.
        QString bold;
        // Thirteen rounds of three characters plus cd make 41. The text has no other capitals, so
        // the row also shows that these are recognised as such.
        for (int i = 0; i < 13; ++i)
            bold += u"\U0001D400b1"_s;
        QTest::newRow("41 with astral capitals") << bold + u"cd"_s << true;
        // A letter with a combining accent is one character, so this is 40.
        QTest::newRow("40 characters, 41 code units") << encodedRun(39) + u"e\u0301"_s << false;
        QTest::newRow("41 characters with an accent") << encodedRun(40) + u"e\u0301"_s << true;
    }

    void classifies()
    {
        QFETCH(QString, snippet);
        QFETCH(bool, garbled);
        // Called on the class itself, so the test needs neither a state nor a database.
        QCOMPARE(AppState::isGarbledSnippet(snippet), garbled);
    }
};
ORVANE_TEST_CLASS(GarbledSnippetTests)

#include "GarbledSnippetTests.moc"
