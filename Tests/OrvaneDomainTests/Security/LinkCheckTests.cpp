#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QStringList issueNames(const QList<LinkSafetyResult::LinkIssue> &issues)
{
    QStringList names;
    for (const LinkSafetyResult::LinkIssue issue : issues)
        names.append(toString(issue));
    return names;
}

} // namespace

// The verdict on single links, and the links the scan finds in content.
class LinkCheckTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checkLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("issues");
        QTest::newRow("https to an ordinary host") << u"https://www.example.com/news/today"_s << QStringList();
        QTest::newRow("http to account settings")
            << u"http://www.example.com/Account/Settings"_s << QStringList{u"nonHTTPS"_s, u"suspiciousPath"_s};
        QTest::newRow("a fragment within a path word") << u"https://example.com/updates"_s
                                                       << QStringList{u"suspiciousPath"_s};
        QTest::newRow("percent-encoded path") << u"https://example.com/%4Cogin"_s << QStringList{u"suspiciousPath"_s};
        QTest::newRow("a word in the query does not count") << u"https://example.com/news?next=/login#/verify"_s
                                                             << QStringList();
        QTest::newRow("scheme in capitals") << u"HTTP://example.com/"_s << QStringList{u"nonHTTPS"_s};
        QTest::newRow("four numbers") << u"https://1.2.3.4/x"_s << QStringList{u"ipAddress"_s};
        QTest::newRow("bracketed IPv6") << u"https://[::1]/x"_s << QStringList();
        QTest::newRow("mailto") << u"mailto:someone@example.com"_s << QStringList();
        QTest::newRow("relative") << u"/docs/guide.html"_s << QStringList();
        QTest::newRow("fragment") << u"#top"_s << QStringList();
        // Without a host, nothing says where these lead.
        QTest::newRow("a script") << u"javascript:alert(document.cookie)"_s << QStringList{u"ipAddress"_s};
        QTest::newRow("a script in capitals") << u"JavaScript:alert(1)"_s << QStringList{u"ipAddress"_s};
        QTest::newRow("data") << u"data:text/html;base64,PHNjcmlwdD4="_s << QStringList{u"ipAddress"_s};
        QTest::newRow("a local file") << u"file:///etc/passwd"_s << QStringList{u"ipAddress"_s};
        QTest::newRow("a shortener") << u"https://bit.ly/3abc"_s << QStringList{u"shortenedURL"_s};
        QTest::newRow("a shortener with its closing dot") << u"https://bit.ly./3abc"_s
                                                           << QStringList{u"shortenedURL"_s};
        QTest::newRow("a subdomain of a shortener") << u"https://www.bit.ly/3abc"_s << QStringList();
        QTest::newRow("a blocked host") << u"https://phish.example/x"_s << QStringList{u"knownPhishing"_s};
        QTest::newRow("a blocked host in capitals") << u"https://PHISH.example/x"_s << QStringList{u"knownPhishing"_s};
        QTest::newRow("a blocked host with its closing dot") << u"https://phish.example./x"_s
                                                             << QStringList{u"knownPhishing"_s};
        QTest::newRow("a subdomain of a blocked host") << u"https://www.phish.example/x"_s << QStringList();
        QTest::newRow("Latin with a Cyrillic a")
            << u"https://p\u0430ypal.com/"_s << QStringList{u"homoglyphDomain"_s, u"homoglyphDomain"_s};
        QTest::newRow("Latin with a capital Cyrillic letter")
            << u"https://ex\u0416mple.com/"_s << QStringList{u"homoglyphDomain"_s, u"homoglyphDomain"_s};
        QTest::newRow("Cyrillic letters without look-alikes beside a Latin ending") << u"https://\u0434\u0436\u0431.com/"_s << QStringList{
                                                             u"homoglyphDomain"_s, u"homoglyphDomain"_s};
        QTest::newRow("no parse") << u"http://exa mple.com/"_s << QStringList{u"suspiciousPath"_s};
        QTest::newRow("no parse, with a look-alike") << u"http://p\u0430y pal.com/"_s
                                                     << QStringList{u"homoglyphDomain"_s};
    }
    void checkLink()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, issues);
        SecuritySentinel sentinel(DatabaseManager::shared());
        sentinel.addBlockedDomains({u"phish.example"_s});
        const LinkSafetyResult result = sentinel.checkLink(link);
        QCOMPARE(result.url, link);
        QCOMPARE(issueNames(result.issues), issues);
        QCOMPARE(result.isSafe, issues.isEmpty());
    }

    void linksInContent_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("threats");
        QTest::newRow("single quotes and spaces around =")
            << u"<a href = 'http://a.example/'>a</a>"_s
            << QStringList{u"warning|URL: http://a.example/, Issues: nonHTTPS"_s};
        QTest::newRow("attribute in capitals, unquoted value")
            << u"<a HREF=\"http://a.example/\">a</a><a href=http://b.example/>b</a>"_s << QStringList();
        QTest::newRow("a blocked host is critical, each occurrence counts")
            << u"<a href=\"https://phish.example/\">1</a> <a href=\"https://ok.example/\">2</a> "
               "<a href=\"https://phish.example/\">3</a>"_s
            << QStringList{u"critical|URL: https://phish.example/, Issues: knownPhishing"_s,
                           u"critical|URL: https://phish.example/, Issues: knownPhishing"_s};
        QTest::newRow("bare addresses in text are not links")
            << u"Visit http://1.2.3.4/login today"_s << QStringList();
        QTest::newRow("entities stay as written")
            << u"<a href=\"http://a.example/?a=1&amp;b=2\">x</a>"_s
            << QStringList{u"warning|URL: http://a.example/?a=1&amp;b=2, Issues: nonHTTPS"_s};
    }
    void linksInContent()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, threats);
        SecuritySentinel sentinel(DatabaseManager::shared());
        sentinel.addBlockedDomains({u"phish.example"_s});
        MessageEnvelope envelope;
        envelope.id = u"M1"_s;
        envelope.fromAddress = u"ann@ok.example"_s;
        MessageBody body;
        body.textBody = html;
        QStringList found;
        for (const SecurityThreat &t : sentinel.scan(envelope, body)) {
            QVERIFY(t.type == SecurityThreat::ThreatType::suspiciousLink);
            QCOMPARE(t.description, u"Suspicious link detected"_s);
            found.append(toString(t.severity) + u"|"_s + t.detail.value_or(QString()));
        }
        QCOMPARE(found, threats);
    }
};

ORVANE_TEST_CLASS(LinkCheckTests)
#include "LinkCheckTests.moc"
