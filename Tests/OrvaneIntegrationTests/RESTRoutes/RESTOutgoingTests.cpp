#include "RoutesFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Send, reply and forward: checks, the queued rows and what they carry.
class RESTOutgoingTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    QList<Message> queued() { return m_routes->messages(u"folderPath = 'Outbox'"_s); }

    QJsonObject sendBody(const QJsonObject &extra = {})
    {
        QJsonObject body{{u"accountID"_s, u"acct"_s}, {u"to"_s, QJsonArray{u"you@example.com"_s}},
                         {u"subject"_s, u"Plans"_s}, {u"body"_s, u"See you"_s}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        return body;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void init() { m_routes->clearMail(); }

    void aSentMessageIsQueuedForTheOutboxToSend()
    {
        const CurlReply reply = m_routes->call("POST", u"/api/messages/send"_s,
                                               jsonText(sendBody({{u"cc"_s, QJsonArray{u"c@example.com"_s}},
                                                                  {u"isHTML"_s, true},
                                                                  {u"from"_s, u""_s}})));
        QCOMPARE(reply.status, 200);
        QCOMPARE(jsonObject(reply), (QJsonObject{{u"success"_s, true}, {u"message"_s, u"Message queued for sending"_s}}));
        const QList<Message> rows = queued();
        QCOMPARE(rows.size(), 1);
        const Message &row = rows.first();
        QVERIFY(row.outboxStatus == OutboxStatus::sending);
        QCOMPARE(row.accountID, u"acct"_s);
        QCOMPARE(row.fromAddress, u"me@example.org"_s);
        QCOMPARE(row.fromName, u"acct Name"_s);
        QCOMPARE(row.toAddresses, QStringList{u"you@example.com"_s});
        QCOMPARE(row.ccAddresses, QStringList{u"c@example.com"_s});
        QCOMPARE(row.subject, u"Plans"_s);
        QCOMPARE(row.bodyHTML, u"See you"_s);
        QCOMPARE(row.bodyText.value_or(u"-"_s), QString());
        QVERIFY(row.isRead);
    }

    void badSendRequestsAreRefusedInOrder_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no recipient before the account")
            << jsonText(sendBody({{u"to"_s, QJsonArray()}, {u"accountID"_s, u"ghost"_s}})) << 400
            << u"At least one recipient is required"_s;
        QTest::newRow("unknown account") << jsonText(sendBody({{u"accountID"_s, u"X"_s}})) << 400
                                         << u"Unknown accountID: X"_s;
        QTest::newRow("bad account id") << jsonText(sendBody({{u"accountID"_s, u"a/b"_s}})) << 400
                                        << u"Invalid accountID"_s;
        QTest::newRow("from in other case") << jsonText(sendBody({{u"from"_s, u"Me@example.org"_s}})) << 400
                                            << u"from must match the account email for the supplied accountID"_s;
    }
    void badSendRequestsAreRefusedInOrder()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const CurlReply reply = m_routes->call("POST", u"/api/messages/send"_s, body);
        QCOMPARE(reply.status, status);
        QCOMPARE(orvane::test::reason(reply), reason);
        QVERIFY(queued().isEmpty());
    }

    // What the outbox could never send is refused, not answered as queued.
    void recipientsTheOutboxCannotSendAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        const QString send = u"/api/messages/send"_s;
        const QString reply = u"/api/messages/SRC/reply"_s;
        const QString forward = u"/api/messages/SRC/forward"_s;
        QTest::newRow("send: a name with the address")
            << send << jsonText(sendBody({{u"to"_s, QJsonArray{u"Bob <bob@example.com>"_s}}}))
            << u"Not an email address in to: Bob <bob@example.com>"_s;
        QTest::newRow("send: a line break in an address")
            << send << jsonText(sendBody({{u"to"_s, QJsonArray{u"a@example.com"_s, u"b@example.com\r\nBcc: e@x.io"_s}}}))
            << u"Not an email address in to: b@example.com\r\nBcc: e@x.io"_s;
        QTest::newRow("send: an empty copy") << send << jsonText(sendBody({{u"cc"_s, QJsonArray{u""_s}}}))
                                             << u"Not an email address in cc: "_s;
        QTest::newRow("reply: a blind copy that is no address")
            << reply << jsonText({{u"body"_s, u"x"_s}, {u"bcc"_s, QJsonArray{u"nobody"_s}}})
            << u"Not an email address in bcc: nobody"_s;
        QTest::newRow("forward: nobody at all") << forward << jsonText(sendBody({{u"to"_s, QJsonArray()}}))
                                                << u"At least one recipient is required"_s;
        QTest::newRow("forward: an address with a space")
            << forward << jsonText(sendBody({{u"to"_s, QJsonArray{u"a b@example.com"_s}}}))
            << u"Not an email address in to: a b@example.com"_s;
    }
    void recipientsTheOutboxCannotSendAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        m_routes->insert(routesMessage(u"SRC"_s, u"acct"_s, u"Lunch"_s));
        const CurlReply reply = m_routes->call("POST", path, body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(orvane::test::reason(reply), reason);
        QVERIFY(queued().isEmpty());
    }

    void aReplyAnswersTheRightPeopleInItsThread()
    {
        // S wrote to [M, S, B] with a copy to C; M is the account's own.
        Message source = routesMessage(u"SRC"_s, u"acct"_s, u"Lunch"_s);
        source.fromAddress = u"s@example.com"_s;
        source.toAddresses = {u"me@example.org"_s, u"s@example.com"_s, u"b@example.com"_s};
        source.ccAddresses = {u"c@example.com"_s};
        source.messageIDRfc5322 = u"<parent@example.com>"_s;
        source.threadID = u"T-7"_s;
        m_routes->insert(source);

        const CurlReply all = m_routes->call(
            "POST", u"/api/messages/SRC/reply"_s,
            jsonText({{u"body"_s, u"Yes"_s}, {u"replyAll"_s, true}, {u"cc"_s, QJsonArray{u"d@example.com"_s}}}));
        QCOMPARE(all.status, 200);
        QCOMPARE(jsonObject(all).value(u"message"_s).toString(), u"Reply queued for sending"_s);
        QCOMPARE(m_routes->call("POST", u"/api/messages/SRC/reply"_s,
                                jsonText({{u"body"_s, u"Only you"_s}, {u"cc"_s, QJsonArray{u"d@example.com"_s}}}))
                     .status,
                 200);

        QList<Message> rows = queued();
        QCOMPARE(rows.size(), 2);
        std::sort(rows.begin(), rows.end(), [](const Message &a, const Message &b) { return a.bodyText < b.bodyText; });
        const Message &plain = rows.at(0);
        const Message &everyone = rows.at(1);
        QCOMPARE(everyone.toAddresses, (QStringList{u"s@example.com"_s, u"me@example.org"_s, u"b@example.com"_s}));
        QCOMPARE(everyone.ccAddresses, (QStringList{u"c@example.com"_s, u"d@example.com"_s}));
        QCOMPARE(plain.toAddresses, QStringList{u"s@example.com"_s});
        QCOMPARE(plain.ccAddresses, QStringList{u"d@example.com"_s});
        for (const Message &row : rows) {
            QCOMPARE(row.subject, u"Re: Lunch"_s);
            QCOMPARE(row.inReplyTo, u"<parent@example.com>"_s);
            QCOMPARE(row.threadID, u"T-7"_s);
            QVERIFY(row.outboxStatus == OutboxStatus::sending);
        }
        // The source is only read.
        QVERIFY(sameRow(*m_routes->message(u"SRC"_s), source));
    }

    void subjectsGetTheirPrefixOnce_data()
    {
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("forward");
        QTest::newRow("plain") << std::optional<QString>(u"Lunch"_s) << u"Re: Lunch"_s << u"Fwd: Lunch"_s;
        QTest::newRow("a reply") << std::optional<QString>(u"Re: Lunch"_s) << u"Re: Lunch"_s << u"Fwd: Re: Lunch"_s;
        QTest::newRow("a forward") << std::optional<QString>(u"Fwd: Lunch"_s) << u"Re: Fwd: Lunch"_s
                                   << u"Fwd: Lunch"_s;
        QTest::newRow("other case") << std::optional<QString>(u"RE: Lunch"_s) << u"Re: RE: Lunch"_s
                                    << u"Fwd: RE: Lunch"_s;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << u"Re: "_s << u"Fwd: "_s;
        QTest::newRow("none") << std::optional<QString>() << QString() << QString();
    }
    void subjectsGetTheirPrefixOnce()
    {
        QFETCH(std::optional<QString>, subject);
        QFETCH(QString, reply);
        QFETCH(QString, forward);
        Message source = routesMessage(u"SRC"_s, u"acct"_s, QString());
        source.subject = subject;
        m_routes->insert(source);
        QCOMPARE(m_routes->call("POST", u"/api/messages/SRC/reply"_s, jsonText({{u"body"_s, u"r"_s}})).status, 200);
        QCOMPARE(m_routes->call("POST", u"/api/messages/SRC/forward"_s, jsonText(sendBody({{u"body"_s, u"f"_s}}))).status,
                 200);
        QStringList subjects;
        for (const Message &row : queued())
            subjects.append(row.bodyText.value_or(QString()).left(1) + u'|' + row.subject.value_or(QString()));
        subjects.sort();
        QCOMPARE(subjects, (QStringList{u"f|"_s + forward, u"r|"_s + reply}));
    }

    void aForwardJoinsTheSourceBody_data()
    {
        QTest::addColumn<std::optional<QString>>("sourceText");
        QTest::addColumn<std::optional<QString>>("sourceHTML");
        QTest::addColumn<bool>("isHTML");
        QTest::addColumn<QString>("expected");
        QTest::newRow("html source, text forward")
            << std::optional<QString>(u"plain"_s) << std::optional<QString>(u"<p>old</p>"_s) << false
            << u"Note<br><hr><b>Forwarded message:</b><br><p>old</p>"_s;
        QTest::newRow("html source, html forward")
            << std::optional<QString>() << std::optional<QString>(u"<p>old</p>"_s) << true
            << u"Note<br><hr><b>Forwarded message:</b><br><p>old</p>"_s;
        QTest::newRow("text source") << std::optional<QString>(u"old"_s) << std::optional<QString>() << false
                                     << u"Note\n\n--- Forwarded message ---\nold"_s;
        QTest::newRow("no body") << std::optional<QString>() << std::optional<QString>() << false
                                 << u"Note\n\n--- Forwarded message ---\n"_s;
    }
    void aForwardJoinsTheSourceBody()
    {
        QFETCH(std::optional<QString>, sourceText);
        QFETCH(std::optional<QString>, sourceHTML);
        QFETCH(bool, isHTML);
        QFETCH(QString, expected);
        Message source = routesMessage(u"SRC"_s, u"acct"_s, u"Report"_s);
        source.bodyText = sourceText;
        source.bodyHTML = sourceHTML;
        m_routes->insert(source);
        // The forward may go to copies alone.
        const CurlReply reply = m_routes->call(
            "POST", u"/api/messages/SRC/forward"_s,
            jsonText(sendBody({{u"body"_s, u"Note"_s},
                               {u"isHTML"_s, isHTML},
                               {u"to"_s, QJsonArray()},
                               {u"cc"_s, QJsonArray{u"c@example.com"_s}}})));
        QCOMPARE(reply.status, 200);
        QCOMPARE(jsonObject(reply).value(u"message"_s).toString(), u"Forward queued for sending"_s);
        const Message row = queued().first();
        QCOMPARE(isHTML ? row.bodyHTML.value_or(QString()) : row.bodyText.value_or(QString()), expected);
        QVERIFY(row.toAddresses.isEmpty());
        QVERIFY(!row.inReplyTo);
    }

    void replyAndForwardRefuseWhatTheyCannotAnswer()
    {
        Message orphan = routesMessage(u"ORPHAN"_s, u"acct"_s, u"Old"_s);
        m_routes->insert(orphan);
        QCOMPARE(reason(m_routes->call("POST", u"/api/messages/NOPE/reply"_s, jsonText({{u"body"_s, u"x"_s}}))),
                 u"Message not found: NOPE"_s);
        QCOMPARE(reason(m_routes->call("POST", u"/api/messages/ORPHAN/forward"_s,
                                       jsonText(sendBody({{u"from"_s, u"other@example.org"_s}})))),
                 u"from must match the account email for the supplied accountID"_s);
        // The literal "send" wins over the parameter, and does not fall back.
        QCOMPARE(m_routes->call("POST", u"/api/messages/send/reply"_s, jsonText({{u"body"_s, u"x"_s}})).status, 404);
        QVERIFY(queued().isEmpty());
    }

    void aMessageTheOutboxRefusesIsAFailureNotQueued()
    {
        // The account's policy blocks health information: nothing is
        // written, so nothing may be answered as queued.
        test::processOutbox().setPHIPAPolicyOverride(OutboxManager::PHIPAPolicy::block, u"acct"_s);
        const CurlReply reply = m_routes->call("POST", u"/api/messages/send"_s,
                                               jsonText(sendBody({{u"body"_s, u"Chart for MRN: 1234567 attached."_s}})));
        test::processOutbox().setPHIPAPolicyOverride(std::nullopt, u"acct"_s);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reason(reply), u"Something went wrong."_s);
        QVERIFY(queued().isEmpty());
        QCOMPARE(m_routes->call("POST", u"/api/messages/send"_s, jsonText(sendBody())).status, 200);
    }

    void bodyLimitsDifferBetweenSendAndReply()
    {
        m_routes->insert(routesMessage(u"SRC"_s, u"acct"_s, u"Big"_s));
        const QString big(2 * 1048576, u'x');
        QCOMPARE(m_routes->call("POST", u"/api/messages/send"_s, jsonText(sendBody({{u"body"_s, big}}))).status, 200);
        const CurlReply reply = m_routes->call("POST", u"/api/messages/SRC/reply"_s, jsonText({{u"body"_s, big}}));
        QCOMPARE(reply.status, 413);
        QCOMPARE(reason(reply), u"Request body exceeds 1048576 bytes"_s);
        QCOMPARE(queued().size(), 1);
    }
};

ORVANE_TEST_CLASS(RESTOutgoingTests)
#include "RESTOutgoingTests.moc"
