#include "RoutesFixture.h"
#include "TestRegistry.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The draft routes over the store: the rows they write, the list, the
// refusals, and that they stay local.
class RESTDraftsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    QString message(const CurlReply &reply) { return jsonObject(reply).value(u"message"_s).toString(); }
    QList<Message> drafts() { return m_routes->messages(u"isDraft = 1"_s); }

    Message storedDraft(const QString &id, const QDateTime &date)
    {
        Message draft = routesMessage(id, u"acct"_s, u"Old"_s);
        draft.isDraft = true;
        draft.isInbox = false;
        draft.folderPath = std::nullopt;
        draft.date = date;
        return draft;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void init() { m_routes->clearMail(); }

    void aNewDraftKeepsItsBodyWhereIsHTMLSays_data()
    {
        QTest::addColumn<QByteArray>("isHTML");
        QTest::addColumn<bool>("asHTML");
        QTest::newRow("true") << QByteArray(R"(,"isHTML":true)") << true;
        QTest::newRow("false") << QByteArray(R"(,"isHTML":false)") << false;
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("null") << QByteArray(R"(,"isHTML":null)") << false;
    }
    void aNewDraftKeepsItsBodyWhereIsHTMLSays()
    {
        QFETCH(QByteArray, isHTML);
        QFETCH(bool, asHTML);
        const CurlReply reply =
            m_routes->call("POST", u"/api/drafts"_s, R"({"accountID":"acct","body":"<b>Hi</b>")" + isHTML + "}");
        QCOMPARE(reply.status, 200);
        QCOMPARE(jsonObject(reply), (QJsonObject{{u"success"_s, true}, {u"message"_s, u"Draft created"_s}}));
        const QList<Message> stored = drafts();
        QCOMPARE(stored.size(), 1);
        const Message &draft = stored.first();
        QCOMPARE(draft.bodyHTML, asHTML ? std::optional(u"<b>Hi</b>"_s) : std::nullopt);
        QCOMPARE(draft.bodyText, asHTML ? std::nullopt : std::optional(u"<b>Hi</b>"_s));
        // Nothing given but the account: empty lists, no subject, and the
        // account's own address.
        QVERIFY(draft.toAddresses.isEmpty() && draft.ccAddresses.isEmpty() && draft.bccAddresses.isEmpty());
        QCOMPARE(draft.subject, std::nullopt);
        QCOMPARE(draft.fromAddress, u"me@example.org"_s);
        QCOMPARE(draft.fromName, u"acct Name"_s);
        // In the account's Drafts, as the tool server's drafts are.
        QCOMPARE(draft.folderPath, std::optional<QString>(u"Drafts"_s));
        QVERIFY(!draft.isInbox && !draft.isRead && !draft.outboxStatus);
        QVERIFY(m_routes->posted.isEmpty());
    }

    void aNewDraftIsListedFirstAndNeverCountsAsUnread()
    {
        m_routes->insert(storedDraft(u"OLD"_s, QDateTime(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC)));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QCOMPARE(m_routes->call("POST", u"/api/drafts"_s,
                                R"({"accountID":"acct","subject":"New","to":["a@x.org"," a@x.org"]})")
                     .status,
                 200);
        const QJsonArray list = jsonArray(m_routes->get(u"/api/drafts"_s));
        QCOMPARE(list.size(), 2);
        const QJsonObject first = list.at(0).toObject();
        QCOMPARE(first.value(u"subject"_s).toString(), u"New"_s);
        // Addresses as sent, unchecked and untrimmed.
        QCOMPARE(first.value(u"toAddresses"_s).toArray(), (QJsonArray{u"a@x.org"_s, u" a@x.org"_s}));
        QVERIFY(!first.contains(u"snippet"_s));
        const QDateTime date = QDateTime::fromString(first.value(u"date"_s).toString(), Qt::ISODateWithMs);
        QVERIFY(date >= before && date <= QDateTime::currentDateTimeUtc());
        QCOMPARE(list.at(1).toObject().value(u"id"_s).toString(), u"OLD"_s);
        QCOMPARE(list.at(1).toObject().value(u"toAddresses"_s).toArray(), (QJsonArray{u"me@example.org"_s}));

        QCOMPARE(jsonArray(m_routes->get(u"/api/drafts?account=other"_s)).size(), 0);
        QCOMPARE(jsonArray(m_routes->get(u"/api/drafts?account=acct"_s)).size(), 2);
        const QJsonArray unread = jsonArray(m_routes->get(u"/api/unread"_s));
        QCOMPARE(unread.first().toObject().value(u"unreadCount"_s).toInteger(), 0);
    }

    void anUnknownAccountInsertsNothing()
    {
        const CurlReply reply = m_routes->call("POST", u"/api/drafts"_s, R"({"accountID":"X"})");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reason(reply), u"Unknown accountID: X"_s);
        QCOMPARE(m_routes->call("POST", u"/api/drafts"_s, R"({"accountID":"a/b"})").status, 400);
        QVERIFY(m_routes->messages({}).isEmpty());
    }

    void theListStopsAtAHundredAndKeepsTrashedDrafts()
    {
        const QDateTime start(QDate(2029, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 101; ++i) {
            Message draft = storedDraft(u"D%1"_s.arg(i, 3, 10, QChar(u'0')), start.addSecs(i));
            draft.isTrashed = i == 100;
            m_routes->insert(draft);
        }
        const QJsonArray list = jsonArray(m_routes->get(u"/api/drafts"_s));
        QCOMPARE(list.size(), 100);
        QCOMPARE(list.first().toObject().value(u"id"_s).toString(), u"D100"_s);
        QCOMPARE(list.last().toObject().value(u"id"_s).toString(), u"D001"_s);
    }

    void anUpdateChangesWhatItIsGivenAndNothingElse()
    {
        Message draft = storedDraft(u"DR"_s, QDateTime(QDate(2030, 2, 1), QTime(8, 0), Qt::UTC));
        draft.bodyHTML = u"<p>kept</p>"_s;
        draft.snippet = u"snip"_s;
        m_routes->insert(draft);

        const CurlReply reply = m_routes->call("PUT", u"/api/drafts/DR"_s,
                                               R"({"accountID":"ignored","body":"plain","cc":["c@x.org"]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(message(reply), u"Draft updated"_s);
        Message expected = draft;
        expected.bodyText = u"plain"_s;
        expected.ccAddresses = {u"c@x.org"_s};
        QVERIFY(sameRow(*m_routes->message(u"DR"_s), expected));

        // isHTML without a body changes nothing; with one the HTML goes in
        // and the text stays.
        QCOMPARE(m_routes->call("PUT", u"/api/drafts/DR"_s, R"({"accountID":"acct","isHTML":true})").status, 200);
        QVERIFY(sameRow(*m_routes->message(u"DR"_s), expected));
        QCOMPARE(m_routes->call("PUT", u"/api/drafts/DR"_s,
                                R"({"accountID":"acct","isHTML":true,"body":"<i>new</i>","subject":"S","to":[]})")
                     .status,
                 200);
        expected.bodyHTML = u"<i>new</i>"_s;
        expected.subject = u"S"_s;
        expected.toAddresses = {};
        QVERIFY(sameRow(*m_routes->message(u"DR"_s), expected));
        QVERIFY(m_routes->posted.isEmpty());
    }

    void updateAndDeleteRefuseWhatIsNoDraft()
    {
        const Message mail = routesMessage(u"MAIL"_s, u"acct"_s, u"Inbox mail"_s);
        m_routes->insert(mail);
        for (const QByteArray &method : {QByteArray("PUT"), QByteArray("DELETE")}) {
            const QByteArray body = method == "PUT" ? R"({"accountID":"acct","subject":"x"})" : "";
            const CurlReply notDraft = m_routes->call(method, u"/api/drafts/MAIL"_s, body);
            QCOMPARE(notDraft.status, 400);
            QCOMPARE(reason(notDraft), u"Message is not a draft"_s);
            const CurlReply missing = m_routes->call(method, u"/api/drafts/NOPE"_s, body);
            QCOMPARE(missing.status, 404);
            QCOMPARE(reason(missing), u"Draft not found: NOPE"_s);
        }
        QVERIFY(sameRow(*m_routes->message(u"MAIL"_s), mail));

        // accountID is required by the body's decoding though never used.
        const CurlReply noAccount = m_routes->call("PUT", u"/api/drafts/MAIL"_s, R"({"subject":"x"})");
        QCOMPARE(noAccount.status, 400);
        QCOMPARE(reason(noAccount), u"Missing required field: 'accountID'"_s);
        QCOMPARE(reason(m_routes->call("DELETE", u"/api/drafts/%20"_s)), u"Missing draft ID"_s);
    }

    void aDraftDeletedTwiceIsThenNotFound()
    {
        m_routes->insert(storedDraft(u"GONE"_s, QDateTime::currentDateTimeUtc()));
        const CurlReply first = m_routes->call("DELETE", u"/api/drafts/GONE"_s);
        QCOMPARE(first.status, 200);
        QCOMPARE(message(first), u"Draft deleted"_s);
        const CurlReply second = m_routes->call("DELETE", u"/api/drafts/GONE"_s);
        QCOMPARE(second.status, 404);
        QCOMPARE(reason(second), u"Draft not found: GONE"_s);
        QVERIFY(!m_routes->message(u"GONE"_s));
    }
};

ORVANE_TEST_CLASS(RESTDraftsTests)
#include "RESTDraftsTests.moc"
