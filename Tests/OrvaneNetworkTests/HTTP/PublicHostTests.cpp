/*
 * These tests check the rules that keep requests away from private and local hosts. isPrivateHost
 * judges a host by its text or parsed address, resolvePublicAddress turns a host into an address
 * or refuses it with nullopt, and pinnedToAddress rewrites a request to go to such an address
 * while keeping the original name for the server and its certificate.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/HTTP/PublicHost.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class PublicHostTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void privateHosts_data()
    {
        // Each host serves as its own row name, so a failure names the address concerned.
        // "10.example.com" is refused although it is a name, since it begins like a 10.x address.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("refused");
        // The text rule, then what only the parsed address shows.
        for (const char *host :
             {"LocalHost", "127.0.0.1", "::1", "10.1.2.3", "10.example.com", "192.168.1.10", "172.16.0.1",
              "172.31.255.255", "127.9.9.9", "127.0.0.2", "0.0.0.0", "0.1.2.3", "::", "169.254.1.1", "100.64.0.1",
              "100.127.255.254", "224.0.0.1", "255.255.255.255", "ff02::1", "fc00::1", "fd12::1", "fe80::1",
              "febf::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:100.64.0.1", "0:0:0:0:0:0:0:1", "[::1]",
              "[::ffff:127.0.0.1]"})
            QTest::newRow(host) << QString::fromLatin1(host) << true;
        for (const char *host : {"172.15.0.1", "172.32.0.1", "172.example.com", "100.63.255.255", "100.128.0.1",
                                 "8.8.8.8", "198.51.100.7", "example.com", "fcdn.example", "2001:db8::1",
                                 "::ffff:8.8.8.8"})
            QTest::newRow(host) << QString::fromLatin1(host) << false;
    }
    void privateHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, refused);
        QCOMPARE(net::isPrivateHost(host), refused);
    }

    void literalsNeedNoLookup()
    {
        QCOMPARE(ORV_AWAIT(net::resolvePublicAddress(u"198.51.100.7"_s)), QHostAddress(u"198.51.100.7"_s));
        // The brackets a url puts round an IPv6 address are accepted on input and are not part of
        // the result.
        QCOMPARE(ORV_AWAIT(net::resolvePublicAddress(u"[2001:db8::1]"_s)), QHostAddress(u"2001:db8::1"_s));
        for (const QString &host : {u"localhost"_s, u"[::ffff:127.0.0.1]"_s, u""_s, u"100.64.1.1"_s})
            QCOMPARE(ORV_AWAIT(net::resolvePublicAddress(host)), std::nullopt);
        // Loopback spelt as a number the text rule cannot read is still
        // loopback, whether the address parser or the resolver reads it.
        for (const QString &host : {u"127.1"_s, u"2130706433"_s, u"0x7f000001"_s, u"localhost."_s})
            QCOMPARE(ORV_AWAIT(net::resolvePublicAddress(host)), std::nullopt);
        // A name that does not resolve is refused, not let through.
        QCOMPARE(ORV_AWAIT(net::resolvePublicAddress(u"nowhere.invalid"_s)), std::nullopt);
    }

    void aPinnedRequestKeepsTheName()
    {
        QNetworkRequest request(QUrl(u"https://list.example.test:8443/u?x=1"_s));
        const QNetworkRequest pinned = net::pinnedToAddress(request, QHostAddress(u"198.51.100.7"_s));
        // Only the host changes; scheme, port, path and query stay.
        QCOMPARE(pinned.url(), QUrl(u"https://198.51.100.7:8443/u?x=1"_s));
        // The Host header carries the port because 8443 is not the https default; the second
        // request below has no port and gets the bare name.
        QCOMPARE(pinned.rawHeader("Host"), "list.example.test:8443"_ba);
        // The url now holds an address, so the certificate must be checked against the name set
        // here. Without it TLS would compare the certificate with 198.51.100.7.
        QCOMPARE(pinned.peerVerifyName(), u"list.example.test"_s);
        const QNetworkRequest v6 = net::pinnedToAddress(QNetworkRequest(QUrl(u"https://list.example.test/u"_s)),
                                                        QHostAddress(u"2001:db8::1"_s));
        QCOMPARE(v6.url(), QUrl(u"https://[2001:db8::1]/u"_s));
        QCOMPARE(v6.rawHeader("Host"), "list.example.test"_ba);
    }
};

ORVANE_TEST_CLASS(PublicHostTests)
#include "PublicHostTests.moc"
