/*
 * Checks the parsing of unsubscribe links from headers and bodies, the toolbar catalogue and the
 * attachment icons, all as plain calls with no window or network. The table tests come in pairs: a
 * slot ending in _data fills rows, and Qt Test runs the slot of the same name once for each row.
 * An empty expected address in those rows stands for "no result at all". The anchor scan is
 * checked differently, by comparing its output with a regular expression over generated bodies.
 */
#include "TestRegistry.h"

#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/UnsubscribeInfo.h"

#include <QRegularExpression>
#include <QTest>

#include <random>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {
// Wraps the literal in the optional type the column declares, because Qt Test rejects a row whose
// value type differs from its column's.
std::optional<QString> text(const char16_t *value)
{
    return QString::fromUtf16(value);
}
// A missing URL shows as "-" rather than as an empty string, since the rows use the empty string
// for a header that yields no info.
QString recordsShown(const std::optional<QUrl> &url)
{
    return url ? url->toString() : u"-"_s;
}
} // namespace

class UnsubscribeAndRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromHeader_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<QString>("https");
        QTest::addColumn<QString>("mailto");
        QTest::addColumn<bool>("oneClick");
        QTest::newRow("absent") << std::optional<QString>() << u""_s << u""_s << false;
        // The two links may come in either order, and the subject query stays part of the mailto
        // address.
        QTest::newRow("both") << text(u"<mailto:u@list.org?subject=x>, <https://list.org/u?id=1>")
                              << u"https://list.org/u?id=1"_s << u"mailto:u@list.org?subject=x"_s << true;
        // Refusing the https link does not discard the header: the mailto link alone still gives
        // an info, but without one-click support.
        QTest::newRow("https on private host")
            << text(u"<mailto:u@list.org>, <https://192.168.1.4/u>") << u"-"_s << u"mailto:u@list.org"_s << false;
        QTest::newRow("plain http only") << text(u"<http://list.org/u>") << u""_s << u""_s << false;
        // A comma between the links is not needed. The mailto column is "-" because an info exists
        // but has no such link.
        QTest::newRow("last https wins") << text(u"<https://a.org/1> <https://b.org/2>") << u"https://b.org/2"_s
                                         << u"-"_s << true;
        // The last mailto decides even when it is unusable, so the malformed address also removes
        // the good one before it.
        QTest::newRow("bad mailto after good")
            << text(u"<mailto:a@x.org> <https://x.org/u> <mailto:bad address@x>") << u"https://x.org/u"_s << u"-"_s
            << true;
        // Only addresses in angle brackets count.
        QTest::newRow("no brackets") << text(u"mailto:a@x.org") << u""_s << u""_s << false;
        QTest::newRow("unspecified address") << text(u"<https://0.0.0.0/u>") << u""_s << u""_s << false;
        QTest::newRow("mapped loopback") << text(u"<https://[::ffff:127.0.0.1]/u>") << u""_s << u""_s << false;
    }
    void fromHeader()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(QString, https);
        QFETCH(QString, mailto);
        QFETCH(bool, oneClick);
        const auto info = UnsubscribeInfo::fromHeader(header);
        // Leaves before the comparisons below, which read through info and so need it to hold a
        // value.
        if (https.isEmpty()) {
            QVERIFY(!info);
            return;
        }
        QVERIFY(info);
        QCOMPARE(recordsShown(info->httpsURL), https);
        QCOMPARE(recordsShown(info->mailtoURL), mailto);
        QCOMPARE(info->supportsOneClick, oneClick);
        QCOMPARE(info->rawHeader, header);
    }

    void fromBodyLinks_data()
    {
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<QString>("https");
        QTest::newRow("absent") << std::optional<QString>() << u""_s;
        // The keyword is found in any letter case and inside nested tags, and the entity &amp; in
        // the target is decoded to a single &.
        QTest::newRow("keyword in nested text")
            << text(u"<p><a class=\"f\" href=\"https://news.example/l?a=1&amp;b=2\"><span>UnSubscribe</span></a>")
            << u"https://news.example/l?a=1&b=2"_s;
        // The link text says nothing here, so the match has to come from the address itself.
        QTest::newRow("keyword in target")
            << text(u"<a href='https://news.example/opt-out'>here</a>") << u"https://news.example/opt-out"_s;
        QTest::newRow("plain http anchor skipped")
            << text(u"<a href=\"http://news.example/x\">Unsubscribe</a>") << u""_s;
        // A refused link does not end the search: the scan goes on to the second one, whose text
        // is another accepted wording.
        QTest::newRow("private host skipped")
            << text(u"<a href=\"https://10.0.0.2/x\">Unsubscribe</a> <a href=\"https://ok.example/y\">Manage "
                    u"Preferences</a>")
            << u"https://ok.example/y"_s;
        // Without an anchor the keyword must be in the address. The address ends at the space, and
        // its entity is decoded too.
        QTest::newRow("bare address with keyword")
            << text(u"Leave: https://news.example/unsubscribe?u=1&amp;t=2 bye") << u"https://news.example/unsubscribe?u=1&t=2"_s;
        QTest::newRow("keyword only around bare address")
            << text(u"To unsubscribe visit https://news.example/x") << u""_s;
        QTest::newRow("neutral link") << text(u"<a href=\"https://news.example/\">Home</a>") << u""_s;
        // Covers an upper-case attribute, spaces around the equals sign, mixed quote styles and an
        // upper-case closing tag in one body.
        QTest::newRow("last complete href of a tag")
            << text(u"<a href='https://a.example/unsubscribe' HREF = \"https://b.example/unsubscribe\">x</A>")
            << u"https://b.example/unsubscribe"_s;
        // A quarter million links never closed, then a bare address: each
        // link was once read on to the end of the body.
        QTest::newRow("unclosed links")
            << std::optional<QString>(u"<a href='x'>"_s.repeated(250'000) + u" https://news.example/unsubscribe"_s)
            << u"https://news.example/unsubscribe"_s;
    }

    // The one-pass reading finds the links, targets and contents the single
    // expression it replaced found, on random bodies made of its pieces.
    void bodyAnchorsMatchTheExpression()
    {
        // The greedy run before href makes the last complete href of a tag win, while the lazy
        // content stops at the first closing tag. A target may hold ">" but no quote, and has 1 to
        // 2000 characters.
        const QRegularExpression reference(
            u"<a\\s[^>]*href\\s*=\\s*[\"']([^\"']{1,2000})[\"'][^>]*>(.*?)</a>"_s,
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        // The two long values stand last so that the index range below can leave them out. They
        // sit at the 2000 character limit: 1999 plus "x" still fits, 2000 plus "x" does not.
        const QStringList pieces{u"<a "_s, u"<A\n"_s, u"<a"_s,  u"href"_s, u"HREF"_s, u"="_s, u" "_s,
                                 u"\""_s,  u"'"_s,    u">"_s,   u"</a>"_s, u"</A>"_s, u"x"_s, u"<"_s,
                                 u"/"_s,   u"a"_s,    u"\t"_s, u"y"_s.repeated(1999), u"y"_s.repeated(2000)};
        // A fixed seed gives the same bodies on every run with the same standard library, so a
        // failure can be repeated.
        std::mt19937 random(20240611);
        // In order, the expression finds target 1 with the second opening tag as content, nothing
        // because ">" ends the tag before href, target "1>2", and target 2.
        QList<QString> inputs{u"<a href='1'><a href='2'></a>"_s, u"<a x='>' href='1'>t</a>"_s,
                              u"<a href='1>2'>t</a>"_s, u"<a href='1' <a href='2'>t</a>"_s};
        for (int i = 0; i < 5000; ++i) {
            QString html;
            // The length is drawn once, from 0 to 30 pieces, so empty bodies occur as well.
            for (int count = std::uniform_int_distribution(0, 30)(random); count > 0; --count) {
                // The long values only now and then, to keep most bodies small.
                const qsizetype last = pieces.size() - (i % 10 == 0 ? 1 : 3);
                html += pieces[std::uniform_int_distribution<qsizetype>(0, last)(random)];
            }
            inputs.append(html);
        }
        for (const QString &html : std::as_const(inputs)) {
            // Targets and contents alternate in one flat list, so a single comparison covers their
            // number, order and pairing.
            QStringList expected;
            for (auto it = reference.globalMatch(html); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                expected << match.captured(1) << match.captured(2);
            }
            QStringList found;
            // Returning true keeps the visit going, which is needed to collect every anchor as
            // globalMatch does.
            visitBodyAnchors(html, [&](const QString &target, const QString &content) {
                found << target << content;
                return true;
            });
            QCOMPARE(found, expected);
        }
    }
    void fromBodyLinks()
    {
        QFETCH(std::optional<QString>, html);
        QFETCH(QString, https);
        const auto info = UnsubscribeInfo::fromBodyLinks(html);
        QCOMPARE(info.has_value(), !https.isEmpty());
        if (info) {
            QCOMPARE(recordsShown(info->httpsURL), https);
            // A body link gives an https address and nothing else: the other fields describe a
            // header, and there was none.
            QVERIFY(!info->mailtoURL && !info->rawHeader && !info->supportsOneClick);
        }
    }

    void toolbarCatalogue()
    {
        using namespace MessageToolbarItems;
        QCOMPARE(allCases().size(), 21);
        // Raw names are matched exactly, with no folding of case and no trimming.
        QCOMPARE(fromRawValue(u"Reply"_s), std::nullopt);
        QCOMPARE(fromRawValue(u" reply"_s), std::nullopt);
        QCOMPARE(fromRawValue(u""_s), std::nullopt);
        QCOMPARE(fromRawValue(u"flexibleSpace"_s), MessageToolbarItem::flexibleSpace);
        // The enumerator carries an underscore because delete is a C++ keyword; the stored name
        // does not.
        QCOMPARE(fromRawValue(u"delete"_s), MessageToolbarItem::delete_);
        QCOMPARE(defaultItemsValue(),
                 u"reply,replyAll,forward,separator,star,pin,snooze,markReadUnread,done,setAside,separator,"
                 u"addToCalendar,translate,meetingNotes,addComment,separator,archive,spam,delete,separator,"
                 u"savePDF,printMessage"_s);
        // Reads the stored form back into items. It has 22 names, four of them separators, so
        // repeats and their order must survive. The dereference relies on each name being known.
        QList<MessageToolbarItem> parsed;
        for (const QString &raw : defaultItemsValue().split(u','))
            parsed.append(*fromRawValue(raw));
        QCOMPARE(parsed, defaultItems());
        QCOMPARE(actionItems().size(), 19);
        QCOMPARE(actionItems().first(), MessageToolbarItem::reply);
        QCOMPARE(actionItems().last(), MessageToolbarItem::addComment);
        QCOMPARE(title(MessageToolbarItem::separator), u"\u2014 Separator \u2014"_s);
        QCOMPARE(systemImage(MessageToolbarItem::flexibleSpace), u""_s);
        QCOMPARE(title(MessageToolbarItem::markReadUnread), u"Read/Unread"_s);
    }

    void attachmentIcons_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("icon");
        QTest::newRow("IMAGE/PNG") << u"IMAGE/PNG"_s << u"photo"_s;
        QTest::newRow("pdf") << u"application/pdf"_s << u"doc.richtext.fill"_s;
        QTest::newRow("zip") << u"application/x-zip-compressed"_s << u"doc.zipper"_s;
        // This type does not contain "zip", so it has to be recognised by its own name.
        QTest::newRow("7z") << u"application/x-7z-archive"_s << u"doc.zipper"_s;
        QTest::newRow("video") << u"video/mp4"_s << u"film"_s;
        QTest::newRow("audio") << u"audio/mpeg"_s << u"waveform"_s;
        QTest::newRow("text") << u"text/plain"_s << u"doc"_s;
        QTest::newRow("empty") << u""_s << u"doc"_s;
        // Both the image and the pdf rule could apply here; the image rule wins.
        QTest::newRow("image/pdf") << u"image/pdf"_s << u"photo"_s;
    }
    void attachmentIcons()
    {
        QFETCH(QString, mime);
        QFETCH(QString, icon);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braced list at its commas into several macro arguments.
        QCOMPARE((AttachmentItem{u"a"_s, u"f"_s, mime, 1, false}.iconName()), icon);
    }
};

// The .moc file included after this line holds the meta-object code of the class. A Q_OBJECT class
// declared in a .cpp file needs it there to link.
ORVANE_TEST_CLASS(UnsubscribeAndRecordsTests)
#include "UnsubscribeAndRecordsTests.moc"
