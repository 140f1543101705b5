/*
 * Feeds plain strings to SenderIconCache's static functions and compares the answers, with an
 * empty string in the tables standing for no answer. The last slot builds a real cache and checks
 * the URLs it would ask, in order, without sending them. The three service hosts come from the
 * process-wide UserDefaults, so that slot sets them before it creates the cache and removes them
 * when done.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QTest>
#include <QUrlQuery>

using namespace orvane;
using namespace Qt::StringLiterals;

// The icon cache's reading of addresses: which domain a lookup is for (or
// none), the registrable domain it falls back to, and the requests built
// from them. The lookups themselves run against a local HTTPS stub in the
// integration suite.
class SenderIconCacheTests : public QObject {
    Q_OBJECT

private slots:
    void senderDomain_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain"); // "" for none

        QTest::newRow("plain") << u"ann@example.com"_s << u"example.com"_s;
        QTest::newRow("letter case") << u"Ann@News.Example.CO.UK"_s << u"news.example.co.uk"_s;
        // The host is turned into its ASCII form, so the domain that goes into a request holds no
        // raw Unicode.
        QTest::newRow("IDN to ACE") << u"a@bücher.example"_s << u"xn--bcher-kva.example"_s;
        QTest::newRow("hyphens inside") << u"a@my-shop.example"_s << u"my-shop.example"_s;
        QTest::newRow("no @") << u"example.com"_s << QString();
        // Exactly one @ is accepted. With two, it would be unclear which part is the domain, so
        // nothing is looked up.
        QTest::newRow("two @") << u"a@b@example.com"_s << QString();
        QTest::newRow("nothing after @") << u"a@"_s << QString();
        // Split at @ without the empty pieces, this leaves only example.com, which is then refused
        // just like the row with no @.
        QTest::newRow("empty pieces dropped") << u"@@example.com"_s << QString();
        // The domain later becomes a URL path segment and a query value, so a character with a
        // meaning of its own in a URL (slash, question mark, colon, percent, backslash) refuses
        // the whole address instead of being cut off or escaped.
        QTest::newRow("path and query") << u"x@evil.example/a?b#"_s << QString();
        QTest::newRow("port") << u"x@evil.example:8443"_s << QString();
        QTest::newRow("userinfo") << u"x@user:pw@evil.example"_s << QString();
        QTest::newRow("space") << u"x@evil example.com"_s << QString();
        QTest::newRow("percent") << u"x@evil%2fexample.com"_s << QString();
        QTest::newRow("backslash") << u"x@evil.example\\a"_s << QString();
        // A domain needs at least two labels, which keeps local host names out of requests to
        // outside services.
        QTest::newRow("single label") << u"root@localhost"_s << QString();
        // Its four parts are well-formed as labels, so an address literal has to be refused for
        // being one.
        QTest::newRow("address literal") << u"a@127.0.0.1"_s << QString();
        QTest::newRow("leading hyphen") << u"a@-bad.example"_s << QString();
        QTest::newRow("empty label") << u"a@bad..example"_s << QString();
        // DNS allows at most 63 characters in a label: 64 is refused here, and the next row shows
        // that 63 still passes unchanged.
        QTest::newRow("label of 64") << u"a@"_s + QString(64, u'a') + u".example"_s << QString();
        QTest::newRow("label of 63") << u"a@"_s + QString(63, u'a') + u".example"_s
                                     << QString(63, u'a') + u".example"_s;
    }

    void senderDomain()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        QCOMPARE(SenderIconCache::senderDomain(address).value_or(QString()), domain);
    }

    void baseDomain_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("base"); // "" for none

        // The fallback goes straight to the registrable domain; b.example.com in between is not
        // tried.
        QTest::newRow("four labels") << u"a.b.example.com"_s << u"example.com"_s;
        // co.uk is itself a public suffix, so three labels are kept. Taking the last two would
        // give co.uk, which belongs to no single sender.
        QTest::newRow("two-part suffix") << u"news.example.co.uk"_s << u"example.co.uk"_s;
        // None means there is nothing shorter to fall back to, so the same domain is not asked for
        // twice.
        QTest::newRow("already registrable") << u"example.com"_s << QString();
        QTest::newRow("registrable under co.uk") << u"example.co.uk"_s << QString();
        QTest::newRow("a public suffix") << u"co.uk"_s << QString();
    }

    void baseDomain()
    {
        QFETCH(QString, domain);
        QFETCH(QString, base);
        QCOMPARE(SenderIconCache::baseDomain(domain).value_or(QString()), base);
    }

    void freeMailDomains_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("freeMail");
        for (const char *d : {"gmail.com", "yahoo.com", "outlook.com", "hotmail.com", "live.com", "icloud.com",
                              "me.com", "mac.com", "aol.com", "proton.me", "protonmail.com"})
            QTest::newRow(d) << QString::fromLatin1(d) << true;
        QTest::newRow("a company") << u"example.com"_s << false;
        // The match is on the whole domain, not on its ending, so a subdomain does not count as
        // free mail.
        QTest::newRow("a subdomain of one") << u"mail.gmail.com"_s << false;
    }

    void freeMailDomains()
    {
        QFETCH(QString, domain);
        QFETCH(bool, freeMail);
        QCOMPARE(SenderIconCache::isFreeMailDomain(domain), freeMail);
    }

    // Two candidates with two services each, then the icon service for the
    // registrable domain; hosts from the settings, query keys as the
    // services name them.
    void requestsInOrder()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // A host setting may carry a port, which must reach the URL as written.
        defaults.set(SenderIconCache::logoHostKey(), u"logo.test:4431"_s);
        defaults.set(SenderIconCache::faviconHostKey(), u"fav.test"_s);
        defaults.set(SenderIconCache::iconHostKey(), u"icon.test"_s);
        SenderIconCache cache;
        const QList<QUrl> urls = cache.requestURLs(u"w.x.example.com"_s);
        QStringList texts;
        for (const QUrl &url : urls)
            texts.append(url.toString(QUrl::FullyEncoded));
        // The domain sits in the path for the logo and icon services but in the query for the
        // favicon one. Both services are asked about the full domain before either is asked about
        // example.com.
        QCOMPARE(texts, (QStringList{
                            u"https://logo.test:4431/w.x.example.com?size=128"_s,
                            u"https://fav.test/s2/favicons?domain=w.x.example.com&sz=128"_s,
                            u"https://logo.test:4431/example.com?size=128"_s,
                            u"https://fav.test/s2/favicons?domain=example.com&sz=128"_s,
                            u"https://icon.test/ip3/example.com.ico"_s,
                        }));
        // A registrable domain asks three times, the icon for itself.
        QCOMPARE(cache.requestURLs(u"example.com"_s).size(), 3);
        // With no shorter domain there is one candidate: two services plus the icon service make
        // three requests.
        QCOMPARE(cache.requestURLs(u"example.com"_s).last().path(), u"/ip3/example.com.ico"_s);
        // The defaults outlive this test, so the keys are removed to keep later tests from finding
        // these hosts.
        for (const QString &key :
             {SenderIconCache::logoHostKey(), SenderIconCache::faviconHostKey(), SenderIconCache::iconHostKey()})
            defaults.remove(key);
    }
};

ORVANE_TEST_CLASS(SenderIconCacheTests)
#include "SenderIconCacheTests.moc"
