#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ReplyPrefill.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Every resource the reader asks for, answered with nothing.
class RecordingDocument : public QTextDocument {
public:
    QList<QUrl> requested;

protected:
    QVariant loadResource(int, const QUrl &name) override
    {
        requested.append(name);
        return {};
    }
};

QStringList imageNames(const QTextDocument &document)
{
    QStringList names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                names.append(it.fragment().charFormat().toImageFormat().name());
        }
    }
    return names;
}

} // namespace

// The pure rules a reply, forward or mailto link fills a window with.
class ReplyPrefillTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void subjects_data()
    {
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<ReplyKind>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain reply") << std::optional(u"x"_s) << ReplyKind::reply << u"Re: x"_s;
        QTest::newRow("already Re:") << std::optional(u"Re: x"_s) << ReplyKind::replyAll << u"Re: x"_s;
        QTest::newRow("upper-case RE: is not ours") << std::optional(u"RE: x"_s) << ReplyKind::reply << u"Re: RE: x"_s;
        QTest::newRow("no subject") << std::optional<QString>() << ReplyKind::reply << u"Re: "_s;
        QTest::newRow("already Fwd:") << std::optional(u"Fwd: x"_s) << ReplyKind::forward << u"Fwd: x"_s;
        QTest::newRow("Fw: gets Fwd:") << std::optional(u"Fw: x"_s) << ReplyKind::forward << u"Fwd: Fw: x"_s;
        QTest::newRow("Re: forwarded") << std::optional(u"Re: x"_s) << ReplyKind::forward << u"Fwd: Re: x"_s;
    }
    void subjects()
    {
        QFETCH(std::optional<QString>, subject);
        QFETCH(ReplyKind, kind);
        QFETCH(QString, expected);
        QCOMPARE(ReplyPrefill::prefixedSubject(subject, kind), expected);
    }

    void replyAllRecipients_data()
    {
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QStringList>("cc");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("own address left out")
            << QStringList{u"me@x"_s, u"b@x"_s} << QStringList{u"c@x"_s} << u"me@x"_s << QStringList{u"b@x"_s, u"c@x"_s};
        QTest::newRow("own address in other letter case left out")
            << QStringList{u"Me@X"_s, u"b@x"_s} << QStringList{u"ME@x"_s} << u"me@x"_s << QStringList{u"b@x"_s};
        QTest::newRow("in both lists once, as first written")
            << QStringList{u"B@x"_s} << QStringList{u"b@X"_s, u"c@x"_s} << u"me@x"_s << QStringList{u"B@x"_s, u"c@x"_s};
        QTest::newRow("the sender is already the To")
            << QStringList{u"Ann@x"_s, u"b@x"_s} << QStringList{u"ann@x"_s} << u"me@x"_s << QStringList{u"b@x"_s};
        QTest::newRow("no own account excludes nothing")
            << QStringList{u"me@x"_s} << QStringList{} << QString() << QStringList{u"me@x"_s};
    }
    void replyAllRecipients()
    {
        QFETCH(QStringList, to);
        QFETCH(QStringList, cc);
        QFETCH(QString, own);
        QFETCH(QStringList, expected);
        Message message;
        message.fromAddress = u"ann@x"_s;
        message.toAddresses = to;
        message.ccAddresses = cc;
        QStringList emails;
        for (const RecipientToken &token : ReplyPrefill::replyAllCC(message, own)) {
            QCOMPARE(token.id, token.email);
            QVERIFY(token.name.isEmpty());
            emails.append(token.email);
        }
        QCOMPARE(emails, expected);
    }

    // The exact block a plain-text message is quoted in.
    void plainTextQuote()
    {
        Message message;
        message.fromName = u"Ann"_s;
        message.fromAddress = u"a@x"_s;
        message.bodyText = u"a<b & c\nd"_s;
        message.date = QDateTime(QDate(2023, 11, 14), QTime(9, 10, 42), Qt::LocalTime);
        const QString html = ReplyPrefill::quotedHTML(message, QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(html.contains(u"<p>On 11/14/23 9:10\u202FAM, Ann"_s) || html.contains(u"<p>On 11/14/23 9:10 AM, Ann"_s),
                 qPrintable(html));
        QVERIFY2(html.startsWith(u"<div></div><br><br><div style=\"border-left: 2px solid currentColor; color: inherit; "
                                 "padding-left: 12px; margin-left: 0;\"><p>On "_s),
                 qPrintable(html));
        QVERIFY(html.endsWith(u", Ann &lt;a@x&gt; wrote:</p>a&lt;b &amp; c<br>d</div>"_s));

        message.fromName.reset();
        message.bodyText.reset();
        message.snippet = u"only a snippet"_s;
        const QString fallback = ReplyPrefill::quotedHTML(message);
        QVERIFY(fallback.endsWith(u", a@x wrote:</p>only a snippet</div>"_s));
    }

    // Received HTML loses what could run or fetch; its text stays.
    void quotedHTMLIsSanitised()
    {
        Message message;
        message.fromAddress = u"a@x"_s;
        message.bodyHTML = uR"h(<p onclick="x()">Hello <b>there</b></p><script>steal()</script>)h"
                           uR"h(<img src="http://127.0.0.1:9/pixel.png" onload="x()"><img src='file:///etc/passwd'>)h"
                           uR"h(<IMG SRC="cid:logo@x" ONERROR=y><iframe src="http://x"></iframe><style>p{}</style>)h"
                           uR"h(<a href=" jav&#x09;ascript:alert(1)">link</a><a href="https://ok.example/">ok</a>)h"
                           uR"h(<a href="jav&Tab;ascript&colon;alert(2)">tab</a><a href="&#106avascript:alert(3)">j</a>)h"
                           uR"h(<form action="http://x"><p>kept</p></form><div style="background:url(file:///x)">z</div>)h"_s;
        const QString html = ReplyPrefill::quotedHTML(message);
        for (const QString &gone : {u"script"_s, u"steal"_s, u"onclick"_s, u"onload"_s, u"ONERROR"_s, u"onerror"_s,
                                    u"pixel.png"_s, u"file:"_s, u"iframe"_s, u"<style"_s, u"ascript"_s, u"<form"_s,
                                    u"url("_s})
            QVERIFY2(!html.contains(gone, Qt::CaseInsensitive), qPrintable(gone + u" in "_s + html));
        for (const QString &kept : {u"Hello <b>there</b>"_s, u"src=\"cid:logo@x\""_s, u"https://ok.example/"_s,
                                    u"<p>kept</p>"_s, u">link</a>"_s})
            QVERIFY2(html.contains(kept), qPrintable(kept + u" missing from "_s + html));
    }

    // An opening with no ">" after it reads as text, and what follows it is
    // read again: a tag inside its quoted value or after it still counts.
    // Openings by the ten thousand with none closed (each row about 1 MB)
    // took minutes when each was read to the end of the text.
    void unclosedOpeningsReadAsText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a tag inside an open quote") << u"<x a='<b>' c"_s << u"&lt;x a='<b>' c"_s;
        QTest::newRow("a tag after a quote left open") << u"<a b='<i>c</i>"_s << u"&lt;a b='<i>c</i>"_s;
        QTest::newRow("the other quote inside one left open")
            << u"<a x='<b y=\"c\">d"_s << u"&lt;a x='<b y=\"c\">d"_s;
        QTest::newRow("an opening inside an attribute name") << u"<a<b c"_s << u"&lt;a&lt;b c"_s;
        QTest::newRow("an opening inside a value") << u"<a x=y<b z"_s << u"&lt;a x=y&lt;b z"_s;
        QTest::newRow("image openings") << u"Hi "_s + u"<img src='cid:x' "_s.repeated(60000)
                                        << u"Hi "_s + u"&lt;img src='cid:x' "_s.repeated(60000);
        QTest::newRow("tag openings") << u"Hi "_s + u"<a"_s.repeated(400000) << u"Hi "_s + u"&lt;a"_s.repeated(400000);
        QTest::newRow("removal links") << u"Hi "_s + u"<a href='remove"_s.repeated(60000)
                                       << u"Hi "_s + u"&lt;a href='remove"_s.repeated(60000);
        QTest::newRow("attributes without a close")
            << u"Hi "_s + u"<b c d "_s.repeated(100000) << u"Hi "_s + u"&lt;b c d "_s.repeated(100000);
    }
    void unclosedOpeningsReadAsText()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(ReplyPrefill::sanitizeQuotedHTML(html), expected);
    }

    // Reading the quote asks for no resource but the message's own parts,
    // and only those end up as images.
    void importFetchesNothing()
    {
        const QString html = u"<p>x</p><img src=\"cid:logo\"><img src=\"http://127.0.0.1:9/a.png\">"_s
                             u"<img src=\"file:///etc/hostname\"><table background=\"file:///x.png\"><tr><td>t</td></tr></table>"_s;
        RecordingDocument target;
        QVERIFY(ReplyPrefill::importHTML(target, html, {{u"logo"_s, QByteArrayLiteral("PNG")}}));
        target.toHtml();
        (void)target.documentLayout()->documentSize();
        for (const QUrl &url : std::as_const(target.requested))
            QCOMPARE(url.scheme(), u"cid"_s);
        QCOMPARE(target.resource(QTextDocument::ImageResource, QUrl(u"cid:logo"_s)).toByteArray(), QByteArrayLiteral("PNG"));

        RecordingDocument quoted;
        Message message;
        message.fromAddress = u"a@x"_s;
        message.bodyHTML = html;
        QVERIFY(ReplyPrefill::importHTML(quoted, ReplyPrefill::quotedHTML(message)));
        QCOMPARE(imageNames(quoted), QStringList{u"cid:logo"_s});
    }

    void mailtoLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("fields"); // to, cc, bcc, subject, body; "-" for none
        QTest::newRow("upper-case names, one cc token")
            << u"mailto:a@x?CC=b@x,c@x&SUBJECT=Hi&body=Yo"_s
            << QStringList{u"a@x"_s, u"b@x,c@x"_s, u"-"_s, u"Hi"_s, u"Yo"_s};
        QTest::newRow("empty subject empties it")
            << u"mailto:a@x?subject="_s << QStringList{u"a@x"_s, u"-"_s, u"-"_s, QString(), u"-"_s};
        QTest::newRow("empty path, empty cc") << u"mailto:?cc=&bcc=z@x"_s
                                              << QStringList{u"-"_s, u"-"_s, u"z@x"_s, u"-"_s, u"-"_s};
        QTest::newRow("repeated cc and bcc are all kept")
            << u"mailto:a@x?cc=b@x&bcc=d@x&cc=c@x&bcc=&bcc=e@x"_s
            << QStringList{u"a@x"_s, u"b@x,c@x"_s, u"d@x,e@x"_s, u"-"_s, u"-"_s};
        QTest::newRow("no header or file from the link")
            << u"mailto:a@x?subject=x%0D%0ABcc:evil@x&attach=/etc/passwd&attachment=file:///etc/passwd"_s
            << QStringList{u"a@x"_s, u"-"_s, u"-"_s, u"x\r\nBcc:evil@x"_s, u"-"_s};
        QTest::newRow("percent-encoded")
            << u"mailto:a%40x,b@x?subject=Hello%20there%26more"_s
            << QStringList{u"a@x,b@x"_s, u"-"_s, u"-"_s, u"Hello there&more"_s, u"-"_s};
    }
    void mailtoLinks()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, fields);
        const auto parsed = ReplyPrefill::parseMailto(QUrl(link));
        QVERIFY(parsed);
        const auto shown = [](const std::optional<QString> &value) { return value ? *value : u"-"_s; };
        QCOMPARE((QStringList{shown(parsed->to), shown(parsed->cc), shown(parsed->bcc), shown(parsed->subject),
                              shown(parsed->body)}),
                 fields);
    }

    void forwardedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << u"report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("parent steps") << u"../../x.pdf"_s << u"x.pdf"_s;
        QTest::newRow("absolute") << u"/etc/passwd"_s << u"passwd"_s;
        QTest::newRow("backslashes") << u"..\\..\\win.ini"_s << u"win.ini"_s;
        QTest::newRow("only dots") << u".."_s << u"attachment"_s;
        QTest::newRow("control and NUL") << u"a\u0000b\nc\u202E.txt"_s << u"abc.txt"_s;
        QTest::newRow("hidden") << u".bashrc"_s << u"bashrc"_s;
    }
    void forwardedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(ReplyPrefill::safeFileName(name), safe);
        const QString uuid = u"0F6C2B0E-1D5E-4E4A-9C1B-2A3B4C5D6E7F"_s;
        QCOMPARE(ReplyPrefill::forwardedCopyName(uuid, name), u"orvane-forward-"_s + uuid + u"-"_s + safe);
    }

    void longNamesKeepTheirExtension()
    {
        const QString safe = ReplyPrefill::safeFileName(QString(300, u'a') + u".pdf"_s);
        QCOMPARE(safe.size(), 120);
        QVERIFY(safe.endsWith(u".pdf"_s));
    }

    void forwardedCopyIsPrivateAndInside()
    {
        test::TestEnvironment env;
        const QString folder = env.root() + u"/forward"_s;
        QString error;
        const auto path = ReplyPrefill::writeForwardedCopy(folder, u"orvane-forward-U-x.pdf"_s, "bytes", &error);
        QVERIFY2(path, qPrintable(error));
        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QCOMPARE(QFileInfo(*path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        // A name that still leads out is refused, whoever built it.
        QVERIFY(!ReplyPrefill::writeForwardedCopy(folder, u"../escape.pdf"_s, "bytes", &error));
        QVERIFY(!QFileInfo::exists(env.root() + u"/escape.pdf"_s));
    }

    void placeholders_data()
    {
        QTest::addColumn<QList<RecipientToken>>("to");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QList<RecipientToken> ann{{u"ann@x"_s, u"Ann"_s, u"ann@x"_s}};
        const QList<RecipientToken> nameless{{u"bob@x"_s, QString(), u"bob@x"_s}};
        const QList<RecipientToken> tricky{{u"t@x"_s, u"{{email}}"_s, u"t@x"_s}};
        const QList<RecipientToken> early{{u"t@x"_s, u"{{name}}"_s, u"t@x"_s}};
        QTest::newRow("signature and sender are the display name")
            << ann << true << u"{{signature}}/{{sender}}/{{email}}"_s << u"Me Myself/Me Myself/me@x"_s;
        QTest::newRow("no account empties its three")
            << ann << false << u"[{{sender}}{{signature}}{{email}}] {{name}}"_s << u"[] Ann"_s;
        QTest::newRow("name falls back to the address") << nameless << true << u"Hi {{name}}"_s << u"Hi bob@x"_s;
        QTest::newRow("no To recipient") << QList<RecipientToken>{} << true << u"Hi {{name}}!"_s << u"Hi !"_s;
        QTest::newRow("a later marker in a value is replaced again")
            << tricky << true << u"Dear {{name}}"_s << u"Dear me@x"_s;
        QTest::newRow("an earlier marker in a value is not") << early << true << u"{{name}}"_s << u"{{name}}"_s;
        QTest::newRow("other and misspelt markers stay")
            << ann << true << u"{{first_name}} {{ name }} {{Name}}"_s << u"{{first_name}} {{ name }} {{Name}}"_s;
    }
    void placeholders()
    {
        QFETCH(QList<RecipientToken>, to);
        QFETCH(bool, withAccount);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Account account;
        account.displayName = u"Me Myself"_s;
        account.email = u"me@x"_s;
        const auto values = ComposeText::placeholders(to, withAccount ? &account : nullptr, QDate(2026, 3, 4),
                                                      QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(ComposeText::fillPlaceholders(text, values), expected);
        QCOMPARE(ComposeText::fillPlaceholders(u"{{date}}"_s, values), u"Wednesday, March 4, 2026"_s);
    }
};

ORVANE_TEST_CLASS(ReplyPrefillTests)
#include "ReplyPrefillTests.moc"
