/*
 * Drives SubscriptionTracker's unsubscribe task end to end against two local HTTPS servers, one on
 * a public address and one on loopback. setUpClass() starts both servers, then seed() builds the
 * tracker with TLS settings that accept their certificates. A test puts one sender in the tracker
 * with track(), waits for unsubscribe(), and compares the result with the stored status and with
 * the requests the servers recorded. Nothing here clears those records between tests, so the
 * counts depend on test order, on a path no other test uses, or on a size taken beforehand.
 */
#include "HttpsFakeServer.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Method = UnsubscribeResult::UnsubscribeMethod;

// Each status becomes an object of its own: statuses({500}) gives [{"status": 500}]. That is the
// same shape as the /redirect route below, which is written by hand because it also needs headers.
QJsonArray statuses(std::initializer_list<int> list)
{
    QJsonArray answers;
    for (const int status : list)
        answers.append(QJsonObject{{u"status"_s, status}});
    return answers;
}

} // namespace

// Runs in its own network namespace (private-network.sh): "list.example.test"
// is 198.51.100.7, a public address there, and "evil.example.test" is
// 127.0.0.1, where a second server waits for requests that must never come.
class UnsubscribeTests : public RepositoryTestCase {
    Q_OBJECT

    HttpsFakeServer m_list;
    // Started before m_list, because its port is part of the Location header that m_list's
    // /redirect route sends.
    HttpsFakeServer m_loopback;
    // Built in seed() rather than in place, since its TLS settings need the certificates of both
    // running servers.
    std::shared_ptr<SubscriptionTracker> m_tracker;

    // Reads the port at each call, so it is of use only once setUpClass() has started the server.
    // An empty path gives the bare origin, which outcomes() puts in place of LIST:.
    QString listURL(const QString &path) const
    {
        return u"https://list.example.test:%1%2"_s.arg(m_list.port()).arg(path);
    }
    QString loopbackURL(const QString &host, const QString &path) const
    {
        return u"https://%1:%2%3"_s.arg(host).arg(m_loopback.port()).arg(path);
    }

    // A tracked sender with the given header and link; answers its id.
    QString track(const QString &email, std::optional<QString> header, std::optional<QString> link)
    {
        DetectedSubscription s;
        // Derived from the address, so tracking the same email twice gives the same id, as the
        // rows of outcomes() do.
        s.id = email.toUpper();
        s.accountID = u"acct"_s;
        s.senderEmail = email;
        s.senderDomain = u"list.example.test"_s;
        s.firstSeenDate = s.lastReceivedDate = s.updatedAt = QDateTime::currentDateTimeUtc();
        s.messageCount = 6;
        // std::nullopt means the sender has no such header or link at all, which differs from one
        // that is present but empty.
        s.listUnsubscribeHeader = std::move(header);
        s.unsubscribeLink = std::move(link);
        // The sender goes straight into the tracker and no table row is written here, which is why
        // outcomes() has to cope with a missing row.
        m_tracker->loadSubscriptions({s});
        return s.id;
    }
    // Blocks until the task has finished, so the servers' records and the table can be read on the
    // next line.
    UnsubscribeResult unsubscribe(const QString &id) { return awaitTask(m_tracker->unsubscribe(id)); }
    QList<QJsonObject> requestsTo(const QString &path) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &request : m_list.requests()) {
            // The target is compared whole, so a query string or a trailing slash would make a
            // request count as a different path.
            if (request.value(u"target"_s).toString() == path)
                found.append(request);
        }
        return found;
    }
    // A failing QCOMPARE returns from this helper only, not from the calling test, so call it as
    // the last step.
    void verifyLoopbackUntouched() const { QCOMPARE(m_loopback.events().size(), 0); }

protected:
    void setUpClass() override
    {
        const QHostInfo list = QHostInfo::fromName(u"list.example.test"_s);
        // The lookup yields an empty list when the name is unknown, so emptiness is tested before
        // first(). Outside the private network the later failures would look like faults of the
        // tracker; this stops with the real cause.
        QVERIFY2(!list.addresses().isEmpty() && list.addresses().first() == QHostAddress(u"198.51.100.7"_s),
                 "run through ctest: the suite needs its private network (private-network.sh)");
        QString error;
        // The trap answers 200, so a request that did get through would also turn up as a
        // successful unsubscribe, not merely as an event.
        QVERIFY2(m_loopback.start(QJsonObject{{u"/trap"_s, statuses({200})}}, &error,
                                  {u"--name"_s, u"evil.example.test"_s}),
                 qPrintable(error));
        const QJsonObject toLoopback{{u"Location"_s, loopbackURL(u"127.0.0.1"_s, u"/trap"_s)}};
        // /399 and /400 sit on either side of the limit between success and failure.
        const QJsonObject routes{
            {u"/fail"_s, statuses({500})},
            {u"/ok"_s, statuses({200})},
            {u"/399"_s, statuses({399})},
            {u"/400"_s, statuses({400})},
            {u"/redirect"_s, QJsonArray{QJsonObject{{u"status"_s, 302}, {u"headers"_s, toLoopback}}}},
        };
        QVERIFY2(m_list.start(routes, &error,
                              {u"--bind"_s, u"198.51.100.7"_s, u"--name"_s, u"list.example.test"_s}),
                 qPrintable(error));
    }
    void seed() override
    {
        db->addAccount(u"acct"_s);
        // Starts from the default configuration and adds to it. The loopback server's certificate
        // is accepted too; otherwise a failed handshake could keep the trap quiet and the loopback
        // test would pass for the wrong reason.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_list.caCertificates());
        tls.addCaCertificates(m_loopback.caCertificates());
        m_tracker =
            std::make_shared<SubscriptionTracker>(DatabaseManager::shared(), SubscriptionTracker::Services{.tls = tls});
    }

private Q_SLOTS:
    void theOneClickRequestGoesToTheHttpsTargets()
    {
        // Three targets in one header: the mailto one is passed over, /fail answers 500, and so
        // /ok is tried next. The tab before the last target checks that folding white space
        // between entries is tolerated.
        const QString id = track(u"news@list.example.test"_s,
                                 u"<mailto:leave@list.example.test>, <https://list.example.test:%1/fail>,\t"
                                 "<https://list.example.test:%1/ok>"_s.arg(m_list.port()),
                                 std::nullopt);
        const UnsubscribeResult result = unsubscribe(id);
        QCOMPARE(result, (UnsubscribeResult{id, Method::listUnsubscribeHeader, true, std::nullopt}));
        // Exactly one request, so a failed target is not retried. The rows of outcomes() also call
        // /fail and /ok, so this test has to stay ahead of it.
        QCOMPARE(requestsTo(u"/fail"_s).size(), 1);
        const QList<QJsonObject> posts = requestsTo(u"/ok"_s);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(posts[0].value(u"body"_s).toString(), u"List-Unsubscribe=One-Click"_s);
        const QJsonObject headers = posts[0].value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"content-type"_s).toString(), u"application/x-www-form-urlencoded"_s);
        QCOMPARE(headers.value(u"user-agent"_s).toString(), u"Orvane/1.0"_s);
        // The port belongs in the host header because it is not the default one for https.
        QCOMPARE(headers.value(u"host"_s).toString(), u"list.example.test:%1"_s.arg(m_list.port()));
        // In the table at once, not with the sender's next message.
        QCOMPARE(db->row(u"SELECT status FROM subscriptions WHERE id = ?"_s, {id})->text(u"status"_s),
                 u"unsubscribed"_s);
        // The tracker's own list has to agree with the table checked above.
        QCOMPARE(m_tracker->subscriptions(SubscriptionStatus::unsubscribed).size(), 1);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("header"); // empty: none
        QTest::addColumn<QString>("link");   // empty: none
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("error");
        const int manual = int(Method::manual);
        // The private address is no usable target and there is no link to offer, so the message
        // names none. The next row has a link that is not fetched but is handed to the user to
        // visit.
        QTest::newRow("private target only") << u"<https://192.168.1.10/u>"_s << QString() << manual << false
                                             << u"No unsubscribe mechanism found"_s;
        QTest::newRow("http link") << QString() << u"http://list.example.test/u"_s << manual << false
                                   << u"Automatic unsubscribe failed. Visit: http://list.example.test/u"_s;
        QTest::newRow("399 succeeds") << QString() << u"LIST:/399"_s << int(Method::unsubscribeLink) << true
                                      << QString();
        QTest::newRow("400 fails") << QString() << u"LIST:/400"_s << manual << false
                                   << u"Automatic unsubscribe failed. Visit: LIST:/400"_s;
        // The method reported is the one that worked, not the first one tried.
        QTest::newRow("failed header, working link")
            << u"<https://list.example.test:PORT/fail>"_s << u"LIST:/ok"_s << int(Method::unsubscribeLink) << true
            << QString();
        // Both URLs would answer with a success, so the reported method is what tells that the
        // link was used. The same upper-case scheme is accepted there.
        QTest::newRow("upper-case header scheme skipped, link visited")
            << u"<HTTPS://list.example.test:PORT/ok>"_s << u"HTTPS://list.example.test:PORT/399"_s
            << int(Method::unsubscribeLink) << true << QString();
    }
    void outcomes()
    {
        QFETCH(QString, header);
        QFETCH(QString, link);
        QFETCH(int, method);
        QFETCH(bool, success);
        QFETCH(QString, error);
        // Takes the text by value because replace() edits it in place.
        const auto resolve = [this](QString text) {
            return text.replace(u"LIST:"_s, listURL(QString())).replace(u"PORT"_s, QString::number(m_list.port()));
        };
        const qsizetype before = m_list.requests().size();
        const QString id = track(u"shop@list.example.test"_s,
                                 header.isEmpty() ? std::nullopt : std::optional(resolve(header)),
                                 link.isEmpty() ? std::nullopt : std::optional(resolve(link)));
        const UnsubscribeResult result = unsubscribe(id);
        QCOMPARE(int(result.method), method);
        QCOMPARE(result.success, success);
        QCOMPARE(result.error, error.isEmpty() ? std::nullopt : std::optional(resolve(error)));
        // These rows have no target that may be contacted, so the server must not have seen
        // anything new.
        if (header.contains(u"192.168"_s) || link.startsWith(u"http:"_s))
            QCOMPARE(m_list.requests().size(), before);
        // A missing row and a null status both read as active. The rows share one id, so a failing
        // row after a successful one also relies on the earlier status not being carried over.
        const QString status = db->row(u"SELECT status FROM subscriptions WHERE id = ?"_s, {id})
                                   .value_or(Row())
                                   .optionalText(u"status"_s, MissingColumn::ReadsAsNull)
                                   .value_or(u"active"_s);
        QCOMPARE(status, success ? u"unsubscribed"_s : u"active"_s);
    }

    void anUnknownIdSendsNothing()
    {
        const qsizetype before = m_list.requests().size();
        QCOMPARE(unsubscribe(u"NO-SUCH-ID"_s),
                 (UnsubscribeResult{u"NO-SUCH-ID"_s, Method::manual, false, u"Subscription not found"_s}));
        QCOMPARE(m_list.requests().size(), before);
    }

    void nothingReachesLoopback()
    {
        // A name that resolves to loopback, as a header target and a link.
        const QString id = track(u"evil@list.example.test"_s,
                                 u"<%1>"_s.arg(loopbackURL(u"evil.example.test"_s, u"/trap"_s)),
                                 loopbackURL(u"evil.example.test"_s, u"/trap"_s));
        // The URL text gives no hint of loopback; only the resolved address does. Header and link
        // both lead there, so neither way may succeed.
        QCOMPARE(unsubscribe(id).success, false);
        // A public target whose answer points at loopback: the 3xx is the
        // answer, and it is not followed.
        const QString redirected = track(u"moved@list.example.test"_s, u"<%1>"_s.arg(listURL(u"/redirect"_s)),
                                         std::nullopt);
        // 302 lies below 400 and therefore counts as success, even though the redirect's
        // destination is never contacted.
        QCOMPARE(unsubscribe(redirected).success, true);
        QCOMPARE(requestsTo(u"/redirect"_s).size(), 1);
        verifyLoopbackUntouched();
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in a source file.
ORVANE_TEST_CLASS(UnsubscribeTests)
#include "UnsubscribeTests.moc"
