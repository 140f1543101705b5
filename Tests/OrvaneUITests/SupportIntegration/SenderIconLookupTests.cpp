#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageList/SenderAvatarProvider.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickImageResponse>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <thread>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Tests/Fixtures/servers/logo_server.py: one HTTPS stub standing in for all
// three services, answering each request target with a chosen kind of answer
// and logging every target it is asked for.
class LogoServer : public FixtureServer {
public:
    bool start(const QJsonObject &answers, const QString &fallback, QString *error)
    {
        return FixtureServer::start(u"logo_server.py"_s,
                                    {u"--answers"_s, QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact)),
                                     u"--default"_s, fallback},
                                    error);
    }
    QString authority() const { return u"localhost:%1"_s.arg(info().value(u"port"_s).toInt()); }
    QStringList requests() const
    {
        QFile file(info().value(u"requests"_s).toString());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The targets from `from` on, a request the network layer sent again by
    // itself (on a connection the server had let go) counted once.
    QStringList distinctRequests(qsizetype from = 0) const
    {
        QStringList asked = requests().mid(from);
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        return asked;
    }
};

} // namespace

// Logo lookups over real HTTPS against the local stub: the order of the
// requests, what each kind of answer means, the negative cache and its
// expiry, one lookup per domain, and lookups that are cancelled or time out.
class SenderIconLookupTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LogoServer> m_server;
    std::shared_ptr<SenderIconCache> m_cache;
    QDateTime m_now = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

    void startServer(const QJsonObject &answers, const QString &fallback = u"404"_s)
    {
        m_server = std::make_unique<LogoServer>();
        QString error;
        QVERIFY2(m_server->start(answers, fallback, &error), qPrintable(error));
        UserDefaults &defaults = UserDefaults::standard();
        for (const QString &key :
             {SenderIconCache::logoHostKey(), SenderIconCache::faviconHostKey(), SenderIconCache::iconHostKey()})
            defaults.set(key, m_server->authority());
        m_cache = std::make_shared<SenderIconCache>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_server->caCertificates());
        m_cache->setTlsConfiguration(tls);
        m_cache->setNow([this] { return m_now; });
    }

    std::optional<QImage> lookUp(const QString &address)
    {
        return awaitTask(m_cache->senderIcon(address));
    }

private slots:
    void cleanup()
    {
        if (m_cache)
            m_cache->cancelAll();
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QTRY_COMPARE(m_cache ? m_cache->lookupsInFlight() : 0, 0);
        m_cache.reset();
        m_server.reset();
        UserDefaults::standard().remove(SenderIconCache::senderLogosDefaultsKey());
    }

    // Nothing found: two candidates with both services, then the icon
    // service for the registrable domain; the miss is remembered for 900 s,
    // and the first lookup after that asks again.
    void missesWalkEveryServiceAndAreRememberedFor900Seconds()
    {
        startServer({});
        QVERIFY(!lookUp(u"a@w.x.example.com"_s));
        const QStringList expected{
            u"/w.x.example.com?size=128"_s, u"/s2/favicons?domain=w.x.example.com&sz=128"_s,
            u"/example.com?size=128"_s,     u"/s2/favicons?domain=example.com&sz=128"_s,
            u"/ip3/example.com.ico"_s,
        };
        QCOMPARE(m_server->distinctRequests(), expected);
        const qsizetype asked = m_server->requests().size();

        m_now = m_now.addSecs(899);
        QVERIFY(!lookUp(u"B@W.X.Example.com"_s));
        QCOMPARE(m_server->requests().size(), asked);

        m_now = m_now.addSecs(1);
        QVERIFY(!lookUp(u"a@w.x.example.com"_s));
        QCOMPARE(m_server->distinctRequests(asked), expected);
    }

    // Free mail, hostile domains and the switch turned off ask nothing.
    void someAddressesAreNeverLookedUp()
    {
        startServer({}, u"png"_s);
        QVERIFY(lookUp(u"someone@example.org"_s));
        const int asked = int(m_server->requests().size());
        QCOMPARE(asked, 1);
        for (const QString &address : {u"friend@gmail.com"_s, u"x@evil.example/a?b#"_s, u"x@evil.example:1/x"_s,
                                       u"no-at-sign"_s, u"a@b@example.org"_s})
            QVERIFY2(!lookUp(address), qPrintable(address));
        UserDefaults::standard().set(SenderIconCache::senderLogosDefaultsKey(), false);
        // Not even a logo already found is handed out while the switch is off.
        QVERIFY(!lookUp(u"someone@example.org"_s));
        QVERIFY(!lookUp(u"a@other.example"_s));
        QCOMPARE(m_server->requests().size(), asked);
    }

    // What each answer means: a 50-byte body, a body that is no image, 404,
    // 500 and a dropped connection move on; the first real image ends the
    // search, and is then answered from memory.
    void answersThatAreNoImageMoveOn()
    {
        startServer({
            {u"/shop.example.com?size=128"_s, u"tiny"_s},
            {u"/s2/favicons?domain=shop.example.com&sz=128"_s, u"junk"_s},
            {u"/example.com?size=128"_s, u"500"_s},
            {u"/s2/favicons?domain=example.com&sz=128"_s, u"drop"_s},
            {u"/ip3/example.com.ico"_s, u"png"_s},
        });
        LogRecorder log;
        const std::optional<QImage> image = lookUp(u"a@shop.example.com"_s);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(16, 16));
        const QStringList asked = m_server->distinctRequests();
        QCOMPARE(asked.size(), 5);
        QCOMPARE(asked.last(), u"/ip3/example.com.ico"_s);
        // Only the transport failure is logged, and as the everyday miss it
        // is offline: at debug level, never as an error.
        QCOMPARE(log.count(u"Sender logo lookup failed: "_s, QtDebugMsg), 1);
        QCOMPARE(log.count(u"Unhandled error"_s), 0);

        const qsizetype before = m_server->requests().size();
        QVERIFY(lookUp(u"b@shop.example.com"_s));
        QCOMPARE(m_server->requests().size(), before);
    }

    // Two rows asking for a new domain at once cause one sequence of
    // requests, and both get the image.
    void oneLookupPerDomain()
    {
        startServer({{u"/s2/favicons?domain=team.example&sz=128"_s, u"png"_s}});
        auto first = std::make_shared<std::optional<QImage>>();
        auto second = std::make_shared<std::optional<QImage>>();
        auto run = [](SenderIconCache *cache, QString address,
                      std::shared_ptr<std::optional<QImage>> out) -> orvane::Task<> {
            *out = co_await cache->senderIcon(address);
        };
        orvane::detach(run(m_cache.get(), u"a@team.example"_s, first), u"first"_s);
        orvane::detach(run(m_cache.get(), u"b@team.example"_s, second), u"second"_s);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(*first && *second);
        QCOMPARE((*first)->size(), QSize(16, 16));
        QCOMPARE(m_server->distinctRequests(),
                 (QStringList{u"/team.example?size=128"_s, u"/s2/favicons?domain=team.example&sz=128"_s}));
    }

    // A lookup cancelled with its row leaves nothing behind: the next one
    // asks the services again. A slow service ends in the time-out.
    void cancelledAndTimedOutLookups()
    {
        startServer({{u"/slow.example?size=128"_s, u"slow"_s}});
        CancellationToken token;
        auto result = std::make_shared<std::optional<QImage>>(QImage(1, 1, QImage::Format_RGB32));
        auto run = [](SenderIconCache *cache, CancellationToken t,
                      std::shared_ptr<std::optional<QImage>> out) -> orvane::Task<> {
            *out = co_await cache->senderIcon(u"a@slow.example"_s, t);
        };
        orvane::detach(run(m_cache.get(), token, result), u"cancelled"_s);
        QTRY_COMPARE(m_server->requests().size(), 1);
        token.cancel();
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(!*result);
        QCOMPARE(m_cache->lookupsInFlight(), 0);

        // Not negative-cached: asked again, this time to its time-out.
        m_cache->setLimits({1s, 512 * 1024});
        LogRecorder log;
        QVERIFY(!lookUp(u"b@slow.example"_s));
        QCOMPARE(m_server->distinctRequests(),
                 (QStringList{u"/slow.example?size=128"_s, u"/s2/favicons?domain=slow.example&sz=128"_s,
                              u"/ip3/slow.example.ico"_s}));
        QCOMPARE(log.count(u"Sender logo lookup failed: The request timed out."_s, QtDebugMsg), 1);
    }

    // Qt cancels an image it no longer needs from its image reader's thread;
    // the lookup and its network reply belong to the main thread and must
    // be ended there.
    void anAvatarCancelledFromTheReaderThreadEndsOnTheMainThread()
    {
        startServer({{u"/slow.example?size=128"_s, u"slow"_s}});
        QTest::failOnWarning(QRegularExpression(u"another thread"_s));

        SenderAvatarProvider provider(m_cache);
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(u"a%40slow.example"_s, QSize()));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QTRY_COMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_cache->lookupsInFlight(), 1);
        std::thread reader([&response] { response->cancel(); });
        reader.join();
        QTRY_COMPARE(m_cache->lookupsInFlight(), 0);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(finished.count(), 1);
    }
};

ORVANE_TEST_CLASS(SenderIconLookupTests)
#include "SenderIconLookupTests.moc"
