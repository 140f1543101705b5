/*
 * Checks how Snippet makes a short preview from a message body. fromBody takes the plain text and
 * the HTML of a body, picks the source that yields prose, drops lines that say nothing to a reader
 * and joins the rest with spaces, up to 200 user-perceived characters. clean does similar work on
 * one text under a given SnippetRule. Further tests check that long bodies read in pieces give the
 * same preview and that threads can build snippets at the same time.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/Snippet.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace orvane;
using namespace Qt::StringLiterals;

// Needed for otherRules_data, which passes the rule as a table column.
Q_DECLARE_METATYPE(orvane::SnippetRule)

namespace {

// A fetched body's two texts.
struct Body {
    std::optional<QString> text;
    std::optional<QString> html;
};

// Leaving out the second argument means a body with no HTML at all, which is not the same input as
// empty HTML.
Body body(std::optional<QString> text, std::optional<QString> html = std::nullopt)
{
    return Body{std::move(text), std::move(html)};
}

std::optional<QString> fromBody(const Body &b)
{
    return Snippet::fromBody(b.text, b.html);
}

} // namespace

class SnippetTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainTextLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no snippet

        QTest::newRow("plain prose") << u"Lunch is at noon today."_s << u"Lunch is at noon today."_s;
        // A colon alone does not mark a header. The first three lines go, but the greeting with a
        // space before its colon and the line that starts with a time stay.
        QTest::newRow("header-like lines dropped")
            << u"Subject: Lunch\nRe: Lunch\nReply-To: someone\nDear all: lunch is at noon\n10:30 meeting in room 4"_s
            << u"Dear all: lunch is at noon 10:30 meeting in room 4"_s;
        QTest::newRow("too short") << u"Hi!\nThanks a lot"_s << u"Thanks a lot"_s;
        QTest::newRow("no letters") << u"----------\n2024 1234"_s << QString();
        QTest::newRow("bracket, dot, hash, at, brace")
            << u"[image: logo]\n.hidden line\n#tag line\n@mention line\nbody { color: red }\nKept line"_s
            << u"Kept line"_s;
        // Leading separators condemn a line only when few words follow: the bullets with the one
        // word Menu go, while three words between == marks are kept, marks included.
        QTest::newRow("separator rule of two words")
            << u"\u2022\u2022\u2022\u2022 Menu\n== three words here =="_s << u"== three words here =="_s;
        // Eleven characters, but only one of them is a letter, so length alone does not make a
        // line worth showing.
        QTest::newRow("too little text") << u"a!!!!!!!!!!"_s << QString();
        // Neither view nor online is enough to drop a line; of these three, only the one that
        // speaks of viewing in the browser goes.
        QTest::newRow("view in browser")
            << u"View this email in your browser\nview details\nPlease view online"_s
            << u"view details Please view online"_s;
        QTest::newRow("image prompts") << u"Load images below\nOPEN IMAGE now\nReal text"_s << u"Real text"_s;
        // Lines are compared without regard to case or punctuation, and the first one keeps its
        // own spelling.
        QTest::newRow("repeated lines") << u"Thanks!\nthanks\n\"Thanks\""_s << u"Thanks!"_s;
        // The blanks on both sides of the removed link shrink to one, and the line that was only a
        // link leaves nothing behind.
        QTest::newRow("links removed") << u"See https://x.example/a?b=c now\nftp://host/file"_s << u"See now"_s;
        // Underscores go even inside a word, so snake_case loses its own.
        QTest::newRow("emphasis markers") << u"**Bold** and snake_case words"_s << u"Bold and snakecase words"_s;
        QTest::newRow("invisible characters")
            << u"Zero\u200Bwidth and soft\u00ADhyphen"_s << u"Zerowidth and softhyphen"_s;
        QTest::newRow("CR LF and whitespace runs")
            << u"  First   line\r\nSecond\tline  "_s << u"First line Second line"_s;
    }
    void plainTextLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // No snippet and an empty one both compare as an empty string here, so this table cannot
        // tell the two apart.
        const std::optional<QString> snippet = fromBody(body(text));
        QCOMPARE(snippet.value_or(QString()), expected);
    }

    void htmlBodies_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("head, style and script removed")
            << u"<html><head><title>Title</title></head><style>p{x}</style><script>alert(1)</script>"
               "<p>Hello there friend</p></html>"_s
            << u"Hello there friend"_s;
        QTest::newRow("double escape decodes once") << u"<p>a &amp;lt; b is true</p>"_s << u"a &lt; b is true"_s;
        // &NBSP; in capitals is read as a space here, although HtmlEntities::decode leaves capital
        // names such as &AMP; alone.
        QTest::newRow("entities")
            << u"<p>Caf&#233; &NBSP;menu &mdash; soups&hellip; &copy; here</p>"_s
            << u"Caf\u00E9 menu \u2014 soups\u2026 \u00A9 here"_s;
    }
    void htmlBodies()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(fromBody(body(std::nullopt, html)).value_or(QString()), expected);
    }

    void sourcePreference()
    {
        // Text wins when it has prose; the HTML is the fallback.
        QCOMPARE(fromBody(body(u"From the text part"_s, u"<p>From the html part</p>"_s)),
                 std::optional<QString>(u"From the text part"_s));
        // The text part is nothing but a link. Once that is removed no prose is left, and the HTML
        // is read instead.
        QCOMPARE(fromBody(body(u"https://only.example/link"_s, u"<p>From the html part</p>"_s)),
                 std::optional<QString>(u"From the html part"_s));
        // A text body with a bracketed address counts as HTML.
        QCOMPARE(fromBody(body(u"Write to Ann <ann@example.com> today"_s)),
                 std::optional<QString>(u"Write to Ann today"_s));
        QCOMPARE(fromBody(body(std::nullopt)), std::nullopt);
        // Parts that are present but empty give no snippet, just like missing ones.
        QCOMPARE(fromBody(body(u""_s, u""_s)), std::nullopt);
    }

    // Lengths count user-perceived characters, not UTF-16 units.
    void cutAtTwoHundredCharacters()
    {
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // loses its joiners
        const QString accented = u"e\u0301"_s; // one character of two code points
        // 250 accented letters are 500 UTF-16 units. The cut keeps 200 letters, which are 400
        // units, and no accent is parted from its letter.
        QCOMPARE(fromBody(body(accented.repeated(250))).value(), accented.repeated(200));

        const QString words = u"word "_s.repeated(60);
        QCOMPARE(fromBody(body(words))->size(), 200);
        // Forty times the five characters of "word " are exactly 200, so the cut falls after a
        // space, and that space is not trimmed.
        QVERIFY(fromBody(body(words))->endsWith(u' '));

        const QString broken = fromBody(body(u"Family "_s + family + u" photo"_s)).value();
        QCOMPARE(broken, u"Family \U0001F468\U0001F469\U0001F467 photo"_s);
    }

    // A long body is read only as far as the preview needs, and reading it
    // in pieces changes nothing: a line across a piece's edge is read whole,
    // prose far down a body of non-prose is still found, duplicates are
    // still dropped across pieces, and a link across a piece's edge goes
    // whole.
    void longBodiesGiveTheSamePreview()
    {
        const QString rules = u"----------\n"_s.repeated(409); // 4,499 units of separator rules
        const QString straddling = u"This sentence begins before the cut and ends after it."_s;
        // Lines of separators that end just short of the first piece's
        // edge (512 units), of a later one, and of the longest piece's.
        for (const int separators : {85, 255, 682}) {
            // Each separator line has 6 units, so the sentence starts at 510, 1,530 or 4,092. In
            // the first case two of its characters lie before the edge at 512 and the rest after
            // it.
            QCOMPARE(fromBody(body(u"-----\n"_s.repeated(separators) + straddling + u"\nsecond line here"_s)),
                     std::optional<QString>(straddling + u" second line here"_s));
            // Two separator lines fewer move the link onto the edge. With 85, the lines take 83 *
            // 6 = 498 units and "Visit " 6 more, so the 48 units of the link run from 504 to 552,
            // across 512.
            QCOMPARE(fromBody(body(u"-----\n"_s.repeated(separators - 2) + u"Visit https://a.example/"_s
                                   + u"x"_s.repeated(30) + u" today\nEnd line here."_s)),
                     std::optional<QString>(u"Visit today End line here."_s));
        }
        // Nearly 180,000 units of separators come first, so finding no prose in the early pieces
        // must not end the search.
        QCOMPARE(fromBody(body(rules.repeated(40) + u"Found at last, deep down."_s)),
                 std::optional<QString>(u"Found at last, deep down."_s));
        // The two spellings lie more than 4,000 units apart, so the lines already seen have to be
        // remembered from one piece to the next.
        QCOMPARE(fromBody(body(u"Same line twice.\n"_s + rules + u"same line twice\nOther line.\n"_s)),
                 std::optional<QString>(u"Same line twice. Other line."_s));

        QString letter;
        for (int i = 0; i < 40; ++i)
            letter += u"Paragraph %1 of a long letter.\n"_s.arg(i);
        const QString expected = fromBody(body(letter)).value();
        QCOMPARE(expected.size(), 200);
        // The letter already fills the 200 characters, so millions of units after it must leave
        // the result as it was.
        QCOMPARE(fromBody(body(letter + u"Tail words that never show.\n"_s.repeated(200000))), expected);
    }

    void letterAndNumberClasses()
    {
        // Greek letters and Devanagari digits are letters and numbers.
        QCOMPARE(fromBody(body(u"\u0393\u03B5\u03B9\u03B1 \u0967\u0968\u0969"_s)),
                 std::optional<QString>(u"\u0393\u03B5\u03B9\u03B1 \u0967\u0968\u0969"_s));
    }

    // The other rules, beside the stored preview's: what an envelope fetch
    // reads from the start of a body, and a stored preview made readable.
    void otherRules_data()
    {
        QTest::addColumn<SnippetRule>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // null: none
        // 199 characters of words, then a character of two UTF-16 units.
        const QString words = u"abcd "_s.repeated(39) + u"abcd"_s;
        const QString face = u"\U0001F600"_s;
        // The escape =3D becomes an equals sign, and the = at the line end joins the two lines, so
        // the only space before today is its own.
        QTest::newRow("body start: quoted-printable decoded")
            << SnippetRule::bodyStart << u"Price=3D ten euros for everyone=\r\n today"_s
            << u"Price= ten euros for everyone today"_s;
        QTest::newRow("body start: machine lines dropped")
            << SnippetRule::bodyStart
            << u"--b1\r\nContent-Type: text/plain\r\n\r\nDear Ann, the minutes are attached\r\nhttps://x.example"_s
            << u"Dear Ann, the minutes are attached"_s;
        // Sixteen characters, but only six letters: digits do not count towards the 20.
        QTest::newRow("body start: fewer than 20 letters") << SnippetRule::bodyStart << u"Call 555 1234 ok"_s
                                                             << QString();
        // The face is the 200th character and b the 201st, so b goes. Counting 200 UTF-16 units
        // instead would cut the face's surrogate pair in two.
        QTest::newRow("body start: the cut keeps a character whole")
            << SnippetRule::bodyStart << words + face + u"b"_s << words + face;
        // CR LF, a lone CR and U+2028 each end a line. Otherwise the boundary lines would stick to
        // the words around them, or take those words along when dropped.
        QTest::newRow("readable: debris lines at any newline")
            << SnippetRule::readable << u"See the plan below\r\n--b42\rboundary=x\u2028later"_s
            << u"See the plan below later"_s;
        QTest::newRow("readable: nine characters are none") << SnippetRule::readable << u" Thank you\t"_s
                                                             << QString();
        QTest::newRow("readable, any length: a short text is kept")
            << SnippetRule::readableAnyLength << u" Ok\n--b1\n"_s << u"Ok"_s;
        QTest::newRow("readable, any length: nothing left is none")
            << SnippetRule::readableAnyLength << u" \t\n--b1"_s << QString();
    }
    void otherRules()
    {
        QFETCH(SnippetRule, rule);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> cleaned = Snippet::clean(text, rule);
        // Null and empty differ here: a null expectation requires that clean returns no value, not
        // an empty string.
        QCOMPARE(cleaned.has_value(), !expected.isNull());
        QCOMPARE(cleaned.value_or(QString()), expected);
    }

    void concurrentUse()
    {
        // The first use compiles the shared expressions; every thread races
        // for it here.
        std::vector<QString> results(16);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i) {
            // The index is copied because the loop changes it while threads run. The vector has
            // its full size beforehand and each thread writes only its own element, so no lock is
            // needed.
            threads.emplace_back([&results, i] {
                for (int round = 0; round < 20; ++round)
                    results[i] = fromBody(body(std::nullopt, u"<p>Message number %1 here</p>"_s.arg(i)))
                                     .value_or(QString());
            });
        }
        // The join has to come before the results are read, and before the vector goes, since
        // destroying a thread that can still be joined ends the program. The comparisons stay in
        // the test's own thread, where a failed QCOMPARE can leave the test.
        for (std::thread &thread : threads)
            thread.join();
        for (size_t i = 0; i < results.size(); ++i)
            QCOMPARE(results[i], u"Message number %1 here"_s.arg(i));
    }
};
ORVANE_TEST_CLASS(SnippetTests)

#include "SnippetTests.moc"
