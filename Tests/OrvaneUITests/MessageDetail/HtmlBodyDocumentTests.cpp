#include "TestRegistry.h"

#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/SystemAppearance.h"

#include <QRegularExpression>
#include <QTest>

#include <random>

using namespace orvane;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(orvane::HtmlBodyDocument::LinkAction)

class HtmlBodyDocumentTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reloadKeyChangesWithEveryInput()
    {
        const HtmlBodyInputs base{u"<p>a</p>"_s};
        QCOMPARE(HtmlBodyDocument::reloadKey(base), u"<p>a</p>|14|true|true|#1e1e1e|#f5f5f7|light"_s);
        QCOMPARE(HtmlBodyDocument::reloadKey(base), HtmlBodyDocument::reloadKey(HtmlBodyInputs{u"<p>a</p>"_s}));
        QList<HtmlBodyInputs> changed(7, base);
        changed[0].html = u"<p>b</p>"_s;
        changed[1].fontSize = 15;
        changed[2].blockRemoteImages = false;
        changed[3].blockTrackingPixels = false;
        changed[4].darkBackground = u"#000000"_s;
        changed[5].darkText = u"#ffffff"_s;
        changed[6].darkMode = true;
        QSet<QString> keys{HtmlBodyDocument::reloadKey(base)};
        for (const HtmlBodyInputs &inputs : changed)
            keys.insert(HtmlBodyDocument::reloadKey(inputs));
        QCOMPARE(keys.size(), 8);
    }

    void documentPolicyAndStyles_data()
    {
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<bool>("blockRemote");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("blocked, size 11")
            << 11 << true << false
            << QStringList{u"img-src data: cid:; style-src 'unsafe-inline'; script-src 'none';"_s,
                           u"font-size: 11px; line-height: 1.6"_s, u"monospace; font-size: 10px;"_s,
                           u"overflow-x: hidden; overflow-wrap: break-word; }"_s, u"pre { white-space: pre-wrap; }"_s,
                           u"@media (prefers-color-scheme: dark)"_s}
            << QStringList{u"https:"_s};
        QTest::newRow("remote allowed over https only, size 16, dark theme")
            << 16 << false << true
            << QStringList{u"img-src https: data: cid:;"_s, u"monospace; font-size: 14px;"_s, u"@media all {"_s,
                           u"body { color: #f5f5f7 !important; background: #1e1e1e !important; }"_s}
            << QStringList{u"http:"_s, u"prefers-color-scheme: dark)"_s};
    }
    void documentPolicyAndStyles()
    {
        QFETCH(int, fontSize);
        QFETCH(bool, blockRemote);
        QFETCH(bool, dark);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        HtmlBodyInputs in{u"<p>Body</p>"_s, fontSize, blockRemote, true, dark};
        const QString doc = HtmlBodyDocument::build(in);
        QVERIFY(doc.startsWith(u"<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"_s));
        QVERIFY(doc.contains(u"default-src 'none'; base-uri 'none'; form-action 'none'; object-src 'none'; "
                             u"connect-src 'none'; "_s));
        QVERIFY(doc.endsWith(u"</head>\n<body><p>Body</p></body>\n</html>"_s));
        for (const QString &text : present)
            QVERIFY2(doc.contains(text), qPrintable(text));
        for (const QString &text : absent)
            QVERIFY2(!doc.contains(text), qPrintable(text));
    }

    void stripTrackingPixels_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("stripped");
        QTest::newRow("1x1") << u"a<img src=\"https://x.org/p.gif\" width=\"1\" height=\"1\">b"_s << u"ab"_s;
        QTest::newRow("height first, no quotes") << u"a<IMG height=1 src=x WIDTH=1 />b"_s << u"ab"_s;
        QTest::newRow("1px") << u"<img width=\"1px\" height='1'>"_s << u""_s;
        // Sizes that only begin with 1 are pictures: a photo, an icon.
        QTest::newRow("values starting with 1 kept") << u"<img width='120' height='100'><img width=16 height=16>"_s
                                                     << u"<img width='120' height='100'><img width=16 height=16>"_s;
        QTest::newRow("display none") << u"<img style=\"display: none\" src=\"a.png\">"_s << u""_s;
        QTest::newRow("opacity 0") << u"<img style=\"opacity:0\"><img style=\"opacity: 0.0;\">"_s << u""_s;
        QTest::newRow("half transparent kept") << u"<img style=\"opacity:0.5\">"_s << u"<img style=\"opacity:0.5\">"_s;
        QTest::newRow("visibility hidden") << u"<img style=\"visibility : hidden\">"_s << u""_s;
        QTest::newRow("track/open path") << u"<img src=\"https://m.x.org/track/open?id=1\">"_s << u""_s;
        QTest::newRow("tracker host") << u"<img src=\"https://open.mailtrack.io/p.png\">"_s << u""_s;
        QTest::newRow("ordinary image kept")
            << u"<img src=\"https://x.org/logo.png\" width=\"200\" height=\"80\">"_s
            << u"<img src=\"https://x.org/logo.png\" width=\"200\" height=\"80\">"_s;
        QTest::newRow("word boundary") << u"<imgx width=1 height=1>"_s << u"<imgx width=1 height=1>"_s;
        QTest::newRow("tracking in text only") << u"<p>tracking</p><img src=\"a.png\">"_s
                                               << u"<p>tracking</p><img src=\"a.png\">"_s;
        QTest::newRow("pixel tag inside an unclosed one") << u"<img src=a <img width=1 height=1>b"_s << u"b"_s;
        QTest::newRow("no closing bracket") << u"<img width=1 height=1"_s << u"<img width=1 height=1"_s;
        // One tag of a quarter million heights and no width, then a pixel:
        // each height was once tried against the whole rest of the tag.
        const QString heights = u"<img "_s + u"height=1 "_s.repeated(250'000) + u'>';
        QTest::newRow("long tag of heights") << heights + u"<img width=1 height=1>x"_s << heights + u"x"_s;
        // A tag at a time over a long body: each try once read the whole
        // body again to check its characters.
        const QString images = u"<img src=\"a.png\">"_s.repeated(60'000);
        QTest::newRow("many ordinary images, then a pixel")
            << images + u"<img width=1 height=1>x"_s << images + u"x"_s;
    }
    void stripTrackingPixels()
    {
        QFETCH(QString, html);
        QFETCH(QString, stripped);
        QCOMPARE(HtmlBodyDocument::stripTrackingPixels(html), stripped);
        HtmlBodyInputs kept{html};
        kept.blockTrackingPixels = false;
        QVERIFY(HtmlBodyDocument::build(kept).contains(u"<body>"_s + html + u"</body>"_s));
    }

    // The tag-at-a-time reading removes what the single expression it
    // replaced removed, on random tags made of that expression's pieces.
    void stripTrackingPixelsMatchesTheExpression()
    {
        QStringList escaped;
        for (const char16_t *term : {u"mailtrack.io", u"list-manage.com", u"sendgrid.net", u"mandrillapp.com",
                                     u"hubspotemail.net", u"exacttarget.com", u"mcsv.net", u"returnpath.net",
                                     u"mixmax.com", u"tracking", u"track/open", u"open-tracking"})
            escaped.append(QRegularExpression::escape(QString::fromUtf16(term)));
        const QString width = u"width\\s*=\\s*[\"']?1(?!\\d)"_s;
        const QString height = u"height\\s*=\\s*[\"']?1(?!\\d)"_s;
        const QString alternatives = width + u"[\"']?[^>]*"_s + height + u'|' + height + u"[\"']?[^>]*"_s + width
            + u"|display\\s*:\\s*none|opacity\\s*:\\s*0(?![.\\d]*[1-9])|visibility\\s*:\\s*hidden|"_s
            + escaped.join(u'|');
        const QRegularExpression reference(u"<img\\b[^>]*(?:"_s + alternatives + u")[^>]*>"_s,
                                           QRegularExpression::CaseInsensitiveOption);
        const QStringList pieces{u"<img"_s, u"<IMG "_s, u"<imgx"_s, u" "_s,      u"\t"_s,      u"width"_s,
                                 u"HEIGHT"_s, u"height"_s, u"="_s,      u"\""_s,      u"'"_s,       u"1"_s,
                                 u"0"_s,    u"2"_s,     u"."_s,       u">"_s,       u":"_s,
                                 u"display"_s, u"none"_s, u"opacity"_s,
                                 u"visibility"_s, u"hidden"_s, u"Tracking"_s, u"mcsv.net"_s, u"x"_s};
        std::mt19937 random(20240611);
        QList<QString> inputs{u"<img width=1 <img height=1>"_s, u"<img height=1 width=1 height=1>"_s};
        for (int i = 0; i < 5000; ++i) {
            QString html;
            for (int count = std::uniform_int_distribution(0, 24)(random); count > 0; --count)
                html += pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(random)];
            inputs.append(html);
        }
        for (const QString &html : std::as_const(inputs)) {
            QString expected = html;
            expected.remove(reference);
            QCOMPARE(HtmlBodyDocument::stripTrackingPixels(html), expected);
        }
    }

    void isSafeLinkHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::newRow("ordinary") << u"https://www.example.com/a"_s << true;
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("localhost") << u"https://LOCALHOST/"_s << false;
        QTest::newRow("127.0.0.1") << u"https://127.0.0.1/"_s << false;
        // This machine written any other way is this machine too.
        QTest::newRow("127 in decimal") << u"http://2130706433/"_s << false;
        QTest::newRow("IPv6 loopback") << u"http://[::1]:8080/"_s << false;
        QTest::newRow("mapped loopback") << u"http://[::ffff:127.0.0.1]/"_s << false;
        QTest::newRow("unspecified") << u"http://0.0.0.0:8080/"_s << false;
        QTest::newRow("IPv6 unspecified") << u"http://[::]/"_s << false;
        QTest::newRow("localhost with a dot") << u"http://LocalHost./"_s << false;
        QTest::newRow("under localhost") << u"http://printer.localhost/"_s << false;
        QTest::newRow("name ending in localhost") << u"https://notlocalhost.example/"_s << true;
        QTest::newRow("public IPv6") << u"https://[2001:db8::1]/"_s << true;
        QTest::newRow("user name") << u"https://bank.com@evil.org/"_s << false;
        QTest::newRow("password") << u"https://:pw@x.org/"_s << false;
        QTest::newRow("punycode") << u"https://xn--pple-43d.com/"_s << false;
        QTest::newRow("unicode host shown as punycode") << u"https://\u0430pple.com/"_s << false;
        QTest::newRow("emoji host") << u"https://\U0001F600.example/"_s << false;
        QTest::newRow("phishing word") << u"https://secure-bank.example/"_s << false;
        QTest::newRow("password in host") << u"https://reset-password.example/"_s << false;
        QTest::newRow("word in path only") << u"https://example.com/login-now"_s << true;
    }
    void isSafeLinkHost()
    {
        QFETCH(QString, url);
        QFETCH(bool, safe);
        QCOMPARE(HtmlBodyDocument::isSafeLinkHost(QUrl(url)), safe);
    }

    void decideLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<HtmlBodyDocument::LinkAction>("action");
        QTest::addColumn<QString>("shownHost");
        using enum HtmlBodyDocument::LinkAction;
        const QStringList none;
        QTest::newRow("http kept as written") << u"http://example.com/a?b=1"_s << true << none << open << u""_s;
        QTest::newRow("https") << u"https://example.com/"_s << true << none << open << u""_s;
        QTest::newRow("mailto skips host checks") << u"mailto:a@127.0.0.1"_s << true << none << open << u""_s;
        QTest::newRow("suspicious") << u"http://127.0.0.1/x"_s << true << none << confirm << u""_s;
        QTest::newRow("checking off") << u"https://xn--e1a.com/"_s << false << none << open << u""_s;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false << none << ignore << u""_s;
        QTest::newRow("file") << u"file:///etc/passwd"_s << true << none << ignore << u""_s;
        QTest::newRow("tel") << u"tel:+123"_s << true << none << ignore << u""_s;
        QTest::newRow("no scheme") << u"example.com"_s << true << none << ignore << u""_s;
        QTest::newRow("text shows another host") << u"http://198.51.100.7/verify"_s << true
                                                 << QStringList{u"https://www.chase.com/verify"_s} << confirm
                                                 << u"www.chase.com"_s;
        QTest::newRow("text shows a www. name elsewhere") << u"https://evil.example/"_s << true
                                                          << QStringList{u"Log in at WWW.PayPal.com today"_s}
                                                          << confirm << u"www.paypal.com"_s;
        QTest::newRow("title shows another host") << u"https://evil.example/"_s << true
                                                  << QStringList{u"Click here"_s, u"https://bank.example/"_s}
                                                  << confirm << u"bank.example"_s;
        QTest::newRow("text with a user name shows its front")
            << u"https://evil.example/"_s << true << QStringList{u"https://bank.example@evil.example/"_s} << confirm
            << u"bank.example"_s;
        QTest::newRow("text shows another host in full-width letters")
            << u"https://evil.example/"_s << true
            << QStringList{u"\uFF48\uFF54\uFF54\uFF50\uFF53\uFF1A\uFF0F\uFF0F\uFF57\uFF57\uFF57\uFF0E\uFF50\uFF41"
                           u"\uFF59\uFF50\uFF41\uFF4C\uFF0E\uFF43\uFF4F\uFF4D"_s}
            << confirm << u"www.paypal.com"_s;
        QTest::newRow("text shows the same site") << u"https://click.news.shop.example/r?id=1"_s << true
                                                  << QStringList{u"www.shop.example/deals"_s} << open << u""_s;
        QTest::newRow("text shows the same host in capitals") << u"https://example.com/a"_s << true
                                                              << QStringList{u"HTTPS://EXAMPLE.COM/A"_s} << open
                                                              << u""_s;
        QTest::newRow("text without an address") << u"https://example.com/"_s << true
                                                 << QStringList{u"Read more about example.com"_s} << open << u""_s;
        QTest::newRow("mismatch with checking off") << u"http://198.51.100.7/"_s << false
                                                    << QStringList{u"https://www.chase.com/"_s} << open << u""_s;
        QTest::newRow("mailto showing a web address") << u"mailto:help@shop.example"_s << true
                                                      << QStringList{u"https://www.shop.example/help"_s} << open
                                                      << u""_s;
    }
    void decideLink()
    {
        QFETCH(QString, url);
        QFETCH(bool, checking);
        QFETCH(QStringList, texts);
        QFETCH(HtmlBodyDocument::LinkAction, action);
        QFETCH(QString, shownHost);
        const auto decision = HtmlBodyDocument::decideLink(QUrl(url), checking, texts);
        QCOMPARE(decision.action, action);
        QCOMPARE(decision.shownHost, shownHost);
        // Never rewritten: what opens or is asked about is the link itself.
        if (action != HtmlBodyDocument::LinkAction::ignore)
            QCOMPARE(decision.url.toString(QUrl::FullyEncoded), QUrl(url).toString(QUrl::FullyEncoded));
    }

    // What reaches the engine: nesting past the bounds loses its tags and
    // keeps its words; a sane body passes unchanged.
    void boundBody_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("flattened");
        QTest::addColumn<int>("tablesLeft");
        auto nested = [](const QString &open, const QString &close, int depth) {
            return open.repeated(depth) + u"words"_s + close.repeated(depth);
        };
        QTest::newRow("ordinary newsletter") << nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 6) << false << 6;
        QTest::newRow("10,000 nested tables")
            << nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 10000) << true
            << int(HtmlBodyDocument::maximumTableNesting);
        QTest::newRow("deep divs") << nested(u"<div>"_s, u"</div>"_s, 5000) << true << 0;
        QTest::newRow("unclosed paragraphs are no nesting") << u"<p>a"_s.repeated(5000) << false << 0;
        QTest::newRow("tags inside a style sheet are text")
            << u"<style>"_s + u"<div>"_s.repeated(5000) + u"</style><p>x</p>"_s << false << 0;
    }
    void boundBody()
    {
        QFETCH(QString, html);
        QFETCH(bool, flattened);
        QFETCH(int, tablesLeft);
        const HtmlBodyDocument::BoundedBody bounded = HtmlBodyDocument::boundBody(html);
        QCOMPARE(bounded.flattened, flattened);
        QVERIFY(!bounded.truncated);
        if (!flattened)
            QCOMPARE(bounded.html, html);
        QVERIFY(bounded.html.contains(u"words"_s) || !html.contains(u"words"_s));
        QCOMPARE(int(bounded.html.count(u"<table>"_s)), tablesLeft);
        QCOMPARE(bounded.html.count(u"<table>"_s), bounded.html.count(u"</table>"_s));
        if (flattened)
            QVERIFY(bounded.html.count(u"<div>"_s) <= HtmlBodyDocument::maximumNesting);
    }

    // A body past the length bound is cut before a tag, never inside one,
    // and says it was cut.
    void boundBodyCutsALongBodyBeforeATag()
    {
        const QString block = u"<p class=\"row\">"_s + QString(1000, u'x') + u"</p>"_s;
        QString html;
        while (html.size() <= HtmlBodyDocument::maximumLength)
            html += block;
        const HtmlBodyDocument::BoundedBody bounded = HtmlBodyDocument::boundBody(html);
        QVERIFY(bounded.truncated);
        QVERIFY(bounded.html.size() < HtmlBodyDocument::maximumLength + 200);
        QVERIFY(bounded.html.endsWith(u"</p><p>"_s + HtmlBodyDocument::tooLongNote() + u"</p>"_s));
    }

    void darkModeHex()
    {
        QCOMPARE(HtmlBodyDocument::darkModeHex(u"#1E1E1E"_s, u"#000000"_s), u"#1e1e1e"_s);
        QCOMPARE(HtmlBodyDocument::darkModeHex(u"white"_s, u"#000000"_s), u"#ffffff"_s);
        QCOMPARE(HtmlBodyDocument::darkModeHex(u"not a colour"_s, u"#f5f5f7"_s), u"#f5f5f7"_s);
    }

    // A palette whose window is darker than its text is a dark desktop; only
    // then are its colours the dark ones.
    void appearanceFromPalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("windowText");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("foreground");
        QTest::newRow("light desktop: the defaults")
            << QColor(0xef, 0xef, 0xef) << QColor(Qt::black) << QColor(Qt::black) << false << u"#1e1e1e"_s
            << u"#f5f5f7"_s;
        QTest::newRow("dark desktop: its own colours")
            << QColor(0x2a, 0x2d, 0x35) << QColor(0xee, 0xee, 0xee) << QColor(0xf0, 0xf0, 0xf0) << true
            << u"#2a2d35"_s << u"#f0f0f0"_s;
        QTest::newRow("grey on grey, window lighter") << QColor(0x80, 0x80, 0x80) << QColor(0x70, 0x70, 0x70)
                                                      << QColor(Qt::white) << false << u"#1e1e1e"_s << u"#f5f5f7"_s;
    }

    void appearanceFromPalette()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, windowText);
        QFETCH(QColor, text);
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, windowText);
        palette.setColor(QPalette::Text, text);
        const SystemAppearance::Resolved resolved = SystemAppearance::resolve(palette);
        QTEST(resolved.isDark, "dark");
        QTEST(resolved.darkBackground, "background");
        QTEST(resolved.darkText, "foreground");
    }
};

ORVANE_TEST_CLASS(HtmlBodyDocumentTests)
#include "HtmlBodyDocumentTests.moc"
