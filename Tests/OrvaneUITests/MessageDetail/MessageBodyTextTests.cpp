/*
 * Checks the text helpers of MessageBodyText: plain text to HTML, snippet cleaning, the synthetic
 * raw source, the load-failure paragraph and the search for read-receipt markers. Where a slot has
 * a partner ending in _data, Qt Test runs it once per row and QFETCH reads that row's columns by
 * name. The helpers are called on the class itself and the tests share no state, so their order
 * does not matter. Most expectations are whole strings, so a changed space or tag fails a row.
 */
#include "TestRegistry.h"

#include "OrvaneData/Records/Message.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace Qt::StringLiterals;

class MessageBodyTextTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plainTextToHTML_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("empty") << u""_s << u"<p></p>"_s;
        // The & of the input must be escaped before < and >, or in the same pass; done afterwards
        // it would turn &lt; into &amp;lt;.
        QTest::newRow("escapes before linking")
            << u"a < b & c > d"_s << u"<p>a &lt; b &amp; c &gt; d</p>"_s;
        QTest::newRow("quotes kept") << u"say \"hi\" it's"_s << u"<p>say \"hi\" it's</p>"_s;
        // The link has to run across the escaped &amp; and stop at the space, and the escaped form
        // stands both in href and in the visible text.
        QTest::newRow("web address with &")
            << u"see https://x.org/a?b=1&c=2 now"_s
            << u"<p>see <a href=\"https://x.org/a?b=1&amp;c=2\">https://x.org/a?b=1&amp;c=2</a> now</p>"_s;
        QTest::newRow("address ends before parenthesis")
            << u"(http://x.org/p)"_s << u"<p>(<a href=\"http://x.org/p\">http://x.org/p</a>)</p>"_s;
        QTest::newRow("upper-case scheme not linked") << u"HTTP://X.ORG"_s << u"<p>HTTP://X.ORG</p>"_s;
        // The + and the dots inside belong to the address, but the full stop that ends the
        // sentence stays outside the link.
        QTest::newRow("e-mail address")
            << u"mail ann.lee+x@mail.example.com."_s
            << u"<p>mail <a href=\"mailto:ann.lee+x@mail.example.com\">ann.lee+x@mail.example.com</a>.</p>"_s;
        // An address inside a linked web address stays part of that one link.
        QTest::newRow("address inside a link")
            << u"https://x.org/u/bob@x.org/page and bob@x.org"_s
            << u"<p><a href=\"https://x.org/u/bob@x.org/page\">https://x.org/u/bob@x.org/page</a> and "
               u"<a href=\"mailto:bob@x.org\">bob@x.org</a></p>"_s;
        // A blank line starts a new paragraph and a single \n becomes <br>. The \r of
        // "three\r\nfour" is kept in front of the break.
        QTest::newRow("paragraphs and breaks")
            << u"one\ntwo\n\nthree\r\nfour"_s << u"<p>one<br>two</p><p>three\r<br>four</p>"_s;
        QTest::newRow("markup in text stays text")
            << u"<script>alert(1)</script>"_s << u"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"_s;
    }
    void plainTextToHTML()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(MessageBodyText::plainTextToHTML(text), html);
    }

    void cleanSnippet_data()
    {
        QTest::addColumn<std::optional<QString>>("snippet");
        QTest::addColumn<std::optional<QString>>("clean");
        QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(u""_s) << std::optional<QString>();
        // A boundary line and two MIME headers: once they are dropped nothing is left, and the
        // result is absent, not an empty string.
        QTest::newRow("only MIME debris")
            << std::optional<QString>(u"--b1\nContent-Type: text/plain; charset=utf-8\nMIME-Version: 1.0"_s)
            << std::optional<QString>();
        // The boundary is recognised behind its leading spaces. Of the two spaces in the result,
        // one joins the lines and the other is the one that " see you " begins with; the outer tab
        // and the last space are trimmed.
        QTest::newRow("debris dropped, text joined")
            << std::optional<QString>(u"  --=_part\n\tHello there,\r\nContent-Transfer-Encoding: 7bit\n see you "_s)
            << std::optional<QString>(u"Hello there,  see you"_s);
        // Ten characters is the shortest text kept: nine give an absent result, ten pass
        // unchanged.
        QTest::newRow("nine characters") << std::optional<QString>(u"123456789"_s) << std::optional<QString>();
        QTest::newRow("ten characters")
            << std::optional<QString>(u"1234567890"_s) << std::optional<QString>(u"1234567890"_s);
        QTest::newRow("markers are case-sensitive")
            << std::optional<QString>(u"content-type: is fine here"_s)
            << std::optional<QString>(u"content-type: is fine here"_s);
    }
    void cleanSnippet()
    {
        QFETCH(std::optional<QString>, snippet);
        QFETCH(std::optional<QString>, clean);
        QCOMPARE(MessageBodyText::cleanSnippet(snippet), clean);
    }

    void syntheticSourceAndFailureText()
    {
        // No sender name, message ID or CC is set: hence the two spaces after "From:", the word
        // "unknown" and the lack of a CC line.
        Message m;
        m.fromAddress = u"a@x.org"_s;
        m.toAddresses = {u"b@x.org"_s, u"c@x.org"_s};
        m.subject = u"Hi"_s;
        // The zone is fixed to UTC so that the expected +0000 does not depend on the machine.
        m.date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
        m.labels = {u"INBOX"_s};
        m.bodyHTML = u"<b>x</b>"_s;
        QCOMPARE(MessageBodyText::syntheticRawSource(m),
                 u"Message-ID: unknown\nFrom:  <a@x.org>\nTo: b@x.org, c@x.org\nSubject: Hi\n"
                 u"Date: 2026-03-04 05:06:07 +0000\nLabels: INBOX\n\n---\n\n<b>x</b>"_s);
        m.ccAddresses = {u"d@x.org"_s};
        // The HTML body is still set, so the ending checked below shows that plain text wins when
        // both are there.
        m.bodyText = u"plain"_s;
        QVERIFY(MessageBodyText::syntheticRawSource(m).contains(u"\nCC: d@x.org\n"_s));
        QVERIFY(MessageBodyText::syntheticRawSource(m).endsWith(u"\n---\n\nplain"_s));

        QCOMPARE(MessageBodyText::loadFailureHTML(u"bad <row> & more"_s),
                 u"<p>Failed to load message: bad &lt;row&gt; &amp; more</p>"_s);
    }

    void readReceiptRequest()
    {
        // The marker may be in either argument and in either case, but it must be complete:
        // "return-receipt" without "-To" does not count.
        QVERIFY(MessageBodyText::hasReadReceiptRequest(u"<p>Return-Receipt-To: a@b</p>"_s, u""_s));
        QVERIFY(MessageBodyText::hasReadReceiptRequest(u""_s, u"DISPOSITION-NOTIFICATION-TO: x"_s));
        QVERIFY(!MessageBodyText::hasReadReceiptRequest(u"receipt"_s, u"return-receipt"_s));
        // Only ASCII letters match in either case: a long s is not an "s",
        // and a near miss before the real marker does not hide it.
        QVERIFY(!MessageBodyText::hasReadReceiptRequest(u"Disposition-Notification-To: a@b"_s.replace(u's', u'\u017f'), u""_s));
        // The replace applies to the first literal only, because the second is appended to its
        // result. The text thus holds the altered marker first and the intact one after it.
        QVERIFY(MessageBodyText::hasReadReceiptRequest(u"disposition-notification-to: a@b"_s.replace(u's', u'\u017f')
                                                           + u" then Disposition-Notification-To: c@d"_s,
                                                       u""_s));
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a source
// file, not in a header.
ORVANE_TEST_CLASS(MessageBodyTextTests)
#include "MessageBodyTextTests.moc"
