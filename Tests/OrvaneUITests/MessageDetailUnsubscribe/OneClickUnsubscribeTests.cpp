/*
 * Drives one-click unsubscribing from a shown message to real HTTPS requests, then compares the
 * banner's result text, the URLs handed to the link opener and what the list server recorded. Both
 * servers start once for the suite, while settings, services and view model are rebuilt for each
 * test function or data row. A test calls show() to load a message with a given header, then
 * unsubscribe() to start the request and wait for its end. After each test, cleanup() also checks
 * that the loopback server saw no events.
 */
#include "../MessageDetail/FakeMessageDetailServices.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QJsonArray answer(int status, QJsonObject headers = {})
{
    return QJsonArray{QJsonObject{{u"status"_s, status}, {u"headers"_s, headers}}};
}

} // namespace

// Runs in its own network namespace (private-network.sh): "list.example.test"
// is 198.51.100.7, public there, and "evil.example.test" is 127.0.0.1, where
// a second server waits for requests that must never come.
class OneClickUnsubscribeTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;
    HttpsFakeServer m_list;
    HttpsFakeServer m_loopback;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeMessageDetailServices> services;
    // Declared after the settings and services, so it is destroyed before them. cleanup() drops it
    // sooner still, before the next init() replaces the settings it was built on.
    std::unique_ptr<MessageDetailViewModel> vm;
    QList<QUrl> opened;
    // Keeps counting across tests, so a second show() in one test selects a new id (m1, then m2)
    // instead of the one already selected.
    int shown = 0;

    // Shows a new message with that List-Unsubscribe header.
    void show(const QString &header)
    {
        const QString id = u"m%1"_s.arg(++shown);
        Message m;
        m.id = id;
        m.accountID = u"acc"_s;
        m.fromAddress = u"news@list.example.test"_s;
        m.bodyHTML = u"<p>News</p>"_s;
        m.listUnsubscribeHeader = header;
        services->messages.insert(id, m);
        // The spy exists before the selection changes, so a signal emitted during the call itself
        // is counted too.
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        vm->setSelectedMessageIDs({id});
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(vm->banners()->hasUnsubscribe());
    }
    QString listURL(const QString &path) const
    {
        return u"https://list.example.test:%1%2"_s.arg(m_list.port()).arg(path);
    }
    // Matches the whole request target. The server lives for the whole suite, so each path belongs
    // to one test or data row, which keeps a count of 1 unambiguous.
    QList<QJsonObject> requestsTo(const QString &path) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &request : m_list.requests()) {
            if (request.value(u"target"_s).toString() == path)
                found.append(request);
        }
        return found;
    }
    void unsubscribe()
    {
        vm->banners()->startUnsubscribe();
        // Twice the 15000 ms request limit, so the stalled request can run out by itself before
        // this wait fails.
        QTRY_VERIFY_WITH_TIMEOUT(!vm->banners()->isUnsubscribing(), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QHostInfo list = QHostInfo::fromName(u"list.example.test"_s);
        QVERIFY2(!list.addresses().isEmpty() && list.addresses().first() == QHostAddress(u"198.51.100.7"_s),
                 "run through ctest: the suite needs its private network (private-network.sh)");
        env = std::make_unique<TestEnvironment>();
        QString error;
        // Started before the list server, because its port goes into the redirect's Location
        // header.
        QVERIFY2(m_loopback.start(QJsonObject{{u"/trap"_s, answer(200)}}, &error,
                                  {u"--name"_s, u"evil.example.test"_s}),
                 qPrintable(error));
        const QJsonObject toLoopback{{u"Location"_s, u"https://127.0.0.1:%1/trap"_s.arg(m_loopback.port())}};
        const QJsonObject routes{
            {u"/ok"_s, answer(204)},
            {u"/400"_s, answer(400)},
            {u"/500"_s, answer(500)},
            {u"/redirect"_s, answer(302, toLoopback)},
            {u"/stall"_s, QJsonArray{QJsonObject{{u"stall"_s, true}}}},
        };
        QVERIFY2(m_list.start(routes, &error,
                              {u"--bind"_s, u"198.51.100.7"_s, u"--name"_s, u"list.example.test"_s}),
                 qPrintable(error));
    }
    void init()
    {
        defaults = std::make_unique<UserDefaults>(u"test.oneClickUnsubscribe"_s);
        defaults->set(u"general.markAsReadDelay"_s, 600);
        services = std::make_shared<FakeMessageDetailServices>();
        services->unsubscribeTLS.addCaCertificates(m_list.caCertificates());
        // With this authority added as well, an unknown issuer cannot be the reason the loopback
        // server stays quiet.
        services->unsubscribeTLS.addCaCertificates(m_loopback.caCertificates());
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        opened.clear();
        LinkHandler::setOpener([this](const QUrl &url) { opened.append(url); });
    }
    void cleanup()
    {
        // Detached work must end first: a late task could still call the opener, or reach the
        // loopback server after its events were counted.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        LinkHandler::setOpener(nullptr);
        vm.reset();
        // Nothing ever reaches the server in the user's own network.
        QCOMPARE(m_loopback.events().size(), 0);
    }

    void acceptedRequestUnsubscribes()
    {
        // The mailto link comes first, yet the https link is the one used: nothing is opened and
        // one POST arrives.
        show(u"<mailto:leave@list.example.test>, <%1>"_s.arg(listURL(u"/ok"_s)));
        unsubscribe();
        QCOMPARE(vm->banners()->unsubscribeResultText(), u"Unsubscribed"_s);
        QVERIFY(opened.isEmpty());
        const QList<QJsonObject> posts = requestsTo(u"/ok"_s);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].value(u"method"_s).toString(), u"POST"_s);
        const QString body = posts[0].value(u"body"_s).toString();
        QCOMPARE(body, u"List-Unsubscribe=One-Click"_s);
        // "List-Unsubscribe=" is 17 bytes and "One-Click" 9, so a trailing line break would
        // already fail here.
        QCOMPARE(body.toUtf8().size(), 26);
        const QJsonObject headers = posts[0].value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"list-unsubscribe"_s).toString(), u"List-Unsubscribe=One-Click"_s);
        QCOMPARE(headers.value(u"content-type"_s).toString(), u"application/x-www-form-urlencoded"_s);
        QCOMPARE(headers.value(u"host"_s).toString(), u"list.example.test:%1"_s.arg(m_list.port()));
        QVERIFY(!headers.contains(u"cookie"_s));
        QVERIFY(!headers.contains(u"authorization"_s));
    }

    void otherAnswersOpenThePage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("400") << u"/400"_s;
        QTest::newRow("500") << u"/500"_s;
        // The redirect must not be followed: the page opened is the original list URL, not the
        // Location target.
        QTest::newRow("302 into loopback") << u"/redirect"_s;
    }
    void otherAnswersOpenThePage()
    {
        QFETCH(QString, path);
        show(u"<%1>"_s.arg(listURL(path)));
        unsubscribe();
        QCOMPARE(vm->banners()->unsubscribeResultText(), u"Opened in browser"_s);
        QCOMPARE(opened, QList<QUrl>{QUrl(listURL(path))});
        QCOMPARE(requestsTo(path).size(), 1);
    }

    void stalledServerOpensThePageAfterTheTimeOut()
    {
        // Pins the value the bounds rest on: 15000 less 5 % is 14250, the shortest run accepted
        // below.
        QCOMPARE(services->unsubscribeTimeout, std::chrono::milliseconds(15000));
        show(u"<%1>"_s.arg(listURL(u"/stall"_s)));
        // Created after show(), so entries logged while the message loads are not counted.
        LogRecorder log;
        QElapsedTimer clock;
        clock.start();
        unsubscribe();
        // The session's limit is a coarse timer, which may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 14250, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(vm->banners()->unsubscribeResultText(), u"Opened in browser"_s);
        QCOMPARE(opened, QList<QUrl>{QUrl(listURL(u"/stall"_s))});
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetailView+Banners"_s,
                             u"Unhandled error in MessageDetailView+Banners: "_s),
                 1);
    }

    // A name that resolves into the user's own network is never contacted,
    // and counts as no https target at all.
    void nameResolvingToLoopbackIsRefused()
    {
        const QString evil = u"https://evil.example.test:%1/trap"_s.arg(m_loopback.port());
        show(u"<%1>, <mailto:leave@list.example.test>"_s.arg(evil));
        unsubscribe();
        // With the https link refused, the mailto link after it is opened instead.
        QCOMPARE(opened, QList<QUrl>{QUrl(u"mailto:leave@list.example.test"_s)});
        QCOMPARE(vm->banners()->unsubscribeResultText(), u"Opened in browser"_s);

        // Without this, the mailto link from the first round would fail the isEmpty() check below.
        opened.clear();
        show(u"<%1>"_s.arg(evil));
        unsubscribe();
        // Unlike a link answered with 400 or 500, a refused one is not opened in the browser
        // either.
        QVERIFY(opened.isEmpty());
        QCOMPARE(vm->banners()->unsubscribeResultText(), u"No unsubscribe link found"_s);
    }
};

ORVANE_TEST_CLASS(OneClickUnsubscribeTests)
#include "OneClickUnsubscribeTests.moc"
