/*
 * Checks HtmlText, which turns HTML into plain text under a chosen HtmlTextRule and tells whether
 * a text holds an opening tag. Tables fix what each ready-made rule does with tags, hidden
 * elements, references and white space. Random texts are then read both by HtmlText and by the
 * regular expressions in ReferenceExpressions, and the two must agree. The last tests use very
 * long runs of unclosed openings, on which a scan that starts over at each opening would take
 * quadratic time.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/IcuRegex.h"

#include <QRandomGenerator>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// Lets a whole rule be a column of the test table, so that one test slot serves all the rules.
Q_DECLARE_METATYPE(orvane::HtmlTextRule)

namespace {

// Hidden elements and tag detection as single regular expressions: what the
// scans must equal, on text small enough for the expressions' own cost.
struct ReferenceExpressions {
    // The body is matched lazily, so an element ends at the first closing tag after it. Nothing
    // has to separate the name from what follows, so <heads> opens a head element too.
    std::unique_ptr<icu::RegexPattern> style =
        IcuRegex::compile(u"<style[^>]*>[\\s\\S]*?</style>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> script =
        IcuRegex::compile(u"<script[^>]*>[\\s\\S]*?</script>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> head =
        IcuRegex::compile(u"<head[^>]*>[\\s\\S]*?</head>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> openingTag = IcuRegex::compile(u"<\\s*[a-zA-Z][^>]*>"_s);

    // The order is part of the result: styles go first, then scripts, then heads, each leaving one
    // space. A </head> inside a style is already gone when the head expression looks for its end.
    QString withoutHiddenElements(const QString &text) const
    {
        return IcuRegex::replaceAll(*head, IcuRegex::replaceAll(*script, IcuRegex::replaceAll(*style, text, u" "_s), u" "_s),
                                    u" "_s);
    }
};

} // namespace

class HtmlTextTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rulesReadText_data()
    {
        QTest::addColumn<HtmlTextRule>("rule");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        const auto row = [](const char *name, const HtmlTextRule &rule, const QString &html, const QString &text) {
            QTest::newRow(name) << rule << html << text;
        };
        const HtmlTextRule removed = HtmlText::tagsRemoved;
        const HtmlTextRule link = HtmlText::linkText;
        const HtmlTextRule snippet = HtmlText::snippetSource;
        const HtmlTextRule line = HtmlText::previewLine;
        const HtmlTextRule event = HtmlText::eventText;

        row("removed: nothing in a tag's place", removed, u"<p>Hello</p><b>World"_s, u"HelloWorld"_s);
        row("removed: empty tag goes too", removed, u"a<>b"_s, u"ab"_s);
        // No > follows the second <, so it begins no tag, and the rest stays as written, its
        // reference included.
        row("removed: from an unclosed < on stays", removed, u"x <b>y< z &amp;"_s, u"x y< z &amp;"_s);
        row("removed: > before any < stays", removed, u"a > b <i>c"_s, u"a > b c"_s);
        // A tag runs to the first > whatever lies between, so <b<c> is one tag and not two.
        row("removed: a tag may hold <", removed, u"a<b<c>d"_s, u"ad"_s);

        row("link: empty tag stays", link, u"a<>b<i>c</i>"_s, u"a<>bc"_s);
        row("link: after an empty tag the next < is read", link, u"<><b>x"_s, u"<>x"_s);

        row("snippet: tags are spaces", snippet, u"<p>Hi</p>there"_s, u" Hi there"_s);
        // The head, the style and the script each leave one space in place of the whole element,
        // and names match in any case.
        row("snippet: hidden elements go with what they hold", snippet,
            u"<HEAD><title>t</title></head>a<Style>p{}</STYLE>b<script x>1</script>c"_s, u" a b c"_s);
        // Without a closing tag there is no element to hide: the opening becomes a space like
        // other tags, and p{} stays as text.
        row("snippet: an unclosed style is a lone tag", snippet, u"<style>p{}"_s, u" p{}"_s);
        row("snippet: twice escaped is decoded once", snippet, u"&amp;lt;b&amp;gt; &AMP;"_s, u"&lt;b&gt; &AMP;"_s);
        row("snippet: table references", snippet, u"a&nbsp;b&#39;c&mdash;d&hellip;"_s, u"a b'c\u2014d\u2026"_s);
        row("snippet: numeric references decoded", snippet, u"x&#8217;y&#x2019;z&#55357;"_s, u"x\u2019y\u2019z\uFFFD"_s);
        row("snippet: named references decoded, unknown ones stay", snippet, u"&eacute;&bogus;"_s, u"\u00E9&bogus;"_s);
        row("snippet: white space stays", snippet, u"a \n\n b"_s, u"a \n\n b"_s);

        row("line: runs collapse and ends are trimmed", line, u" <b>Hello</b>  <i>world</i>\n\n "_s,
            u"Hello world"_s);
        row("line: references stay", line, u"<p>a&amp;b</p>"_s, u"a&amp;b"_s);

        // Each line end has its own source: the BR, then </p>, two </li> and </ul>, then the hr.
        // The </li> and </ul> next to each other give the empty line before x.
        row("event: breaks and block ends are line ends", event,
            u"<p>Where:<BR/>Main <b>Hall</b></p><ul><li>one</li><li>two</li></ul>x<hr>y"_s,
            u"Where:\nMain Hall\none\ntwo\n\nx\ny"_s);
        row("event: opening blocks and inline tags leave nothing", event, u"a<div>b<span>c</span></DIV>"_s,
            u"abc\n"_s);
        row("event: hidden elements and references", event, u"<head><title>T</title></head>R&amp;D<style>x</style>"_s,
            u" R&D "_s);
    }

    void rulesReadText()
    {
        QFETCH(HtmlTextRule, rule);
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlText::toPlainText(html, rule), text);
    }

    void containsTagSeesOpeningTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("element") << u"Hi <b>there"_s << true;
        QTest::newRow("space before the name") << u"< div class=x>"_s << true;
        // A letter right after < is enough, so a bracketed mail address counts as a tag.
        // SnippetTests relies on the same reading for a text body.
        QTest::newRow("address in brackets") << u"Ann <ann@example.com>"_s << true;
        QTest::newRow("closing tag only") << u"a </b> c"_s << false;
        // The blank after < is allowed, but the next character must be a letter, and 2 is not one.
        QTest::newRow("comparison") << u"1 < 2 and 3 > 2"_s << false;
        QTest::newRow("never closed") << u"a <b"_s << false;
    }

    void containsTagSeesOpeningTags()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(HtmlText::containsTag(text), found);
    }

    // Random text of the pieces the hidden elements and tags are made of, in
    // mixed case and with white space of several kinds, read both ways.
    void scansEqualTheExpressions()
    {
        const ReferenceExpressions reference;
        // Openings such as <style come without their >, so pieces can join into odd tags. Several
        // kinds of white space are there because containsTag must agree with the expression's \s
        // on each of them.
        const QStringList pieces{u"<style"_s, u"</style>"_s, u"<STYLE x>"_s, u"</Style>"_s, u"<script"_s,
                                 u"</script>"_s, u"<SCRIPT>"_s, u"<head"_s, u"</HEAD>"_s, u"<heads>"_s,
                                 u"</head >"_s, u"<"_s, u">"_s, u"</"_s, u"a"_s, u"Z"_s, u"1"_s, u" "_s,
                                 u"\n"_s, u"\t"_s, u"\u00A0"_s, u"\u2028"_s, u"\u200B"_s, u"\u0085"_s,
                                 u"\u000B"_s, u"\u00E9"_s, u"\U0001F600"_s, u"<b>"_s, u"< b"_s};
        // The fixed seed gives the same texts on each run, so a failing round can be repeated.
        QRandomGenerator random(7);
        // A hidden element's rule and the detector's, on the same texts.
        const HtmlTextRule hiddenOnly{.tag = HtmlTextRule::Tag::removed, .emptyTags = true, .hiddenElements = true};
        // The same rule as hiddenOnly but for hidden elements, so that both sides of the
        // comparison remove the remaining tags alike.
        const HtmlTextRule tagsOnly{.tag = HtmlTextRule::Tag::removed, .emptyTags = true};
        for (int round = 0; round < 4000; ++round) {
            QString text;
            // The upper bound is exclusive, so a text has 1 to 15 pieces.
            const int length = int(random.bounded(1, 16));
            for (int i = 0; i < length; ++i)
                text += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
            // The expressions take out the hidden elements first and HtmlText then removes the
            // tags left over. A difference from the direct reading therefore comes from how hidden
            // elements are handled.
            const QString expected = HtmlText::toPlainText(reference.withoutHiddenElements(text), tagsOnly);
            QCOMPARE(HtmlText::toPlainText(text, hiddenOnly), expected);
            QCOMPARE(HtmlText::containsTag(text), IcuRegex::matches(*reference.openingTag, text));
        }
    }

    // Bodies a sender can write to make every opening try the rest of the
    // text: read in one pass, with what the rules say of them (before, the
    // hidden elements took hours on a megabyte of unclosed openings).
    void unclosedOpeningsAreReadInOnePass_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        const qsizetype count = 200'000;
        QTest::newRow("styles never closed") << u"<style>"_s.repeated(count) << u" "_s.repeated(count);
        // With no > anywhere no tag ever begins, and the input comes back unchanged.
        QTest::newRow("an opening with no end") << (u"x"_s + u"<script a"_s.repeated(count)) << u"x"_s + u"<script a"_s.repeated(count);
        // The first <head> reaches to the only </head>, and the openings between are part of what
        // it holds, so a single space is left.
        QTest::newRow("heads, then one closed") << (u"<head>"_s.repeated(count) + u"</head>b"_s) << u" b"_s;
        // No </style> follows the long run, so each of its openings is a lone tag and gives one
        // space. The script after it is still closed: knowing that one element has no end ahead
        // must not stop the search for another's.
        QTest::newRow("elements closed among unclosed ones")
            << (u"a<style>x</style>"_s + u"<style>"_s.repeated(count) + u"<script>y</script>c"_s)
            << u"a "_s + u" "_s.repeated(count) + u" c"_s;
    }

    void unclosedOpeningsAreReadInOnePass()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        // No time is measured. A scan that searched to the end again from each opening would show
        // by running far too long.
        QCOMPARE(HtmlText::toPlainText(html, HtmlText::snippetSource), text);
    }

    void openingsWithNoEndAreNoTag()
    {
        const QString letters = u"<a"_s.repeated(500'000);
        QVERIFY(!HtmlText::containsTag(letters));
        // One > at the very end makes a tag of the first <a, which then holds all the others.
        QVERIFY(HtmlText::containsTag(letters + u">"_s));
        // Here a > exists, but after each < and its blank comes another < or the >, and not a
        // letter.
        QVERIFY(!HtmlText::containsTag(u"< "_s.repeated(500'000) + u">"_s));
    }
};

ORVANE_TEST_CLASS(HtmlTextTests)
#include "HtmlTextTests.moc"
