#include "TestRegistry.h"

#include "OrvaneCore/Text/HtmlText.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(orvane::HtmlTextRule)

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
        row("removed: from an unclosed < on stays", removed, u"x <b>y< z &amp;"_s, u"x y< z &amp;"_s);
        row("removed: > before any < stays", removed, u"a > b <i>c"_s, u"a > b c"_s);
        row("removed: a tag may hold <", removed, u"a<b<c>d"_s, u"ad"_s);

        row("link: empty tag stays", link, u"a<>b<i>c</i>"_s, u"a<>bc"_s);
        row("link: after an empty tag the next < is read", link, u"<><b>x"_s, u"<>x"_s);

        row("snippet: tags are spaces", snippet, u"<p>Hi</p>there"_s, u" Hi there"_s);
        row("snippet: hidden elements go with what they hold", snippet,
            u"<HEAD><title>t</title></head>a<Style>p{}</STYLE>b<script x>1</script>c"_s, u" a b c"_s);
        row("snippet: an unclosed style is a lone tag", snippet, u"<style>p{}"_s, u" p{}"_s);
        row("snippet: twice escaped is decoded once", snippet, u"&amp;lt;b&amp;gt; &AMP;"_s, u"&lt;b&gt; &AMP;"_s);
        row("snippet: table references", snippet, u"a&nbsp;b&#39;c&mdash;d&hellip;"_s, u"a b'c\u2014d\u2026"_s);
        row("snippet: numeric references decoded", snippet, u"x&#8217;y&#x2019;z&#55357;"_s, u"x\u2019y\u2019z\uFFFD"_s);
        row("snippet: named references decoded, unknown ones stay", snippet, u"&eacute;&bogus;"_s, u"\u00E9&bogus;"_s);
        row("snippet: white space stays", snippet, u"a \n\n b"_s, u"a \n\n b"_s);

        row("line: runs collapse and ends are trimmed", line, u" <b>Hello</b>  <i>world</i>\n\n "_s,
            u"Hello world"_s);
        row("line: references stay", line, u"<p>a&amp;b</p>"_s, u"a&amp;b"_s);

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
        QTest::newRow("address in brackets") << u"Ann <ann@example.com>"_s << true;
        QTest::newRow("closing tag only") << u"a </b> c"_s << false;
        QTest::newRow("comparison") << u"1 < 2 and 3 > 2"_s << false;
        QTest::newRow("never closed") << u"a <b"_s << false;
    }

    void containsTagSeesOpeningTags()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(HtmlText::containsTag(text), found);
    }
};

ORVANE_TEST_CLASS(HtmlTextTests)
#include "HtmlTextTests.moc"
