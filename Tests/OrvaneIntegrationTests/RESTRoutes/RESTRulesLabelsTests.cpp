#include "RoutesFixture.h"
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/Rule.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The rule and label routes: the rows they store, their lists, the
// refusals of the store and of the rule route's own decoding.
class RESTRulesLabelsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    QString message(const CurlReply &reply) { return jsonObject(reply).value(u"message"_s).toString(); }

    template<typename R>
    std::vector<R> rows()
    {
        return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) { return records::fetchAll<R>(db); }));
    }
    template<typename R>
    void insert(const R &row)
    {
        awaitTask(DatabaseManager::shared().write([row](DatabaseConnection &db) { records::insert(db, row); }));
    }

    // POST /api/rules with the given headers and body file, as curl sends it.
    CurlReply postRule(const QStringList &headers, const QByteArray &body)
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"rule.json"_s);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size())
            return {};
        out.close();
        QStringList arguments{u"-X"_s, u"POST"_s, u"-H"_s, u"Authorization: Bearer "_s + RoutesFixture::token()};
        for (const QString &header : headers)
            arguments << u"-H"_s << header;
        return runCurl(arguments << u"--data-binary"_s << u'@' + file << m_routes->url(u"/api/rules"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
        m_routes->insert(routesAccount(u"other"_s, u"other@example.org"_s, 1));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void init()
    {
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"DELETE FROM rules"_s);
            db.execute(u"DELETE FROM labels"_s);
        }));
    }

    void aCreatedRuleIsStoredTrimmedAndListed()
    {
        QCOMPARE(jsonArray(m_routes->get(u"/api/rules"_s)), QJsonArray());
        const CurlReply created = m_routes->call(
            "POST", u"/api/rules"_s,
            R"({"name":"  Receipts \n","conditions":[{"field":" subject ","operation":"contains","value":"x"}],)"
            R"("actions":[{"type":"archive"},{"type":"addLabel","value":" Paid "}]})");
        QCOMPARE(created.status, 200);
        QCOMPARE(jsonObject(created), (QJsonObject{{u"success"_s, true}, {u"message"_s, u"Rule created: Receipts"_s}}));
        const std::vector<Rule> stored = rows<Rule>();
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored.front().name, u"Receipts"_s);
        QCOMPARE(stored.front().conditions, uR"([{"field":"subject","operation":"contains","value":"x"}])"_s);
        QCOMPARE(stored.front().actions, uR"([{"type":"archive"},{"type":"addLabel","value":"Paid"}])"_s);
        QCOMPARE(stored.front().naturalLanguageDescription, std::nullopt);

        Rule urgent{.name = u"Urgent"_s, .priority = 5, .naturalLanguageDescription = u"Boss mail"_s};
        insert(urgent);
        const QJsonArray list = jsonArray(m_routes->get(u"/api/rules"_s));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toObject(), (QJsonObject{{u"id"_s, urgent.id}, {u"name"_s, u"Urgent"_s},
                                                     {u"isEnabled"_s, true}, {u"priority"_s, 5},
                                                     {u"description"_s, u"Boss mail"_s}}));
        const QJsonObject created0 = list.at(1).toObject();
        QCOMPARE(created0.value(u"id"_s).toString(), stored.front().id);
        QCOMPARE(created0.value(u"isEnabled"_s), QJsonValue(true));
        QCOMPARE(created0.value(u"priority"_s), QJsonValue(0));
        QVERIFY(!created0.contains(u"description"_s));
        QVERIFY(m_routes->posted.isEmpty());
    }

    void aRefusedRuleStoresNothing()
    {
        const CurlReply reply = m_routes->call(
            "POST", u"/api/rules"_s,
            R"({"name":"R","conditions":[{"field":"From","operation":"contains","value":"x"}],"actions":[{"type":"star"}]})");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reason(reply), u"Unsupported rule condition field: From"_s);
        QVERIFY(rows<Rule>().empty());
    }

    // The rule body is read by its content type with a generic decoder's
    // reasons, and is bounded only by the server's ceiling.
    void theRuleBodyIsDecodedByItsContentType_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reasonStart");
        const QStringList json{u"Content-Type: application/json"_s};
        const QByteArray valid = R"({"name":"R","conditions":[{"field":"from","operation":"exists","value":""}],)"
                                 R"("actions":[{"type":"notify"}]})";
        QTest::newRow("no content type") << QStringList{u"Content-Type:"_s} << valid << 415
                                         << u"Can't decode data without a content type"_s;
        QTest::newRow("form") << QStringList{u"Content-Type: text/plain"_s} << valid << 415
                              << u"Support for reading media type 'text/plain' has not been configured."_s;
        QTest::newRow("conditions an object")
            << json << QByteArray(R"({"name":"R","conditions":{},"actions":[]})") << 400
            << u"Value was not of type 'an array' at path 'conditions'. "_s;
        QTest::newRow("missing key") << json
                                     << QByteArray(R"({"name":"R","conditions":[{"field":"from","value":""}],"actions":[]})")
                                     << 400 << u"No such key 'operation' at path 'conditions.Index 0'. "_s;
        QTest::newRow("null name") << json << QByteArray(R"({"name":null,"conditions":[],"actions":[]})") << 400
                                   << u"No value found (expected type 'a string') at path 'name'. "_s;
        QTest::newRow("not JSON") << json << QByteArray("{") << 400 << u"Data corrupted at path ''. "_s;
        QTest::newRow("2 MiB") << json
                               << QByteArray(R"({"pad":")" + QByteArray(2 * 1048576, 'p') + R"(",)" + valid.mid(1))
                               << 200 << u"Rule created: R"_s;
    }
    void theRuleBodyIsDecodedByItsContentType()
    {
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, reasonStart);
        const CurlReply reply = postRule(headers, body);
        QCOMPARE(reply.status, status);
        const QString text = status == 200 ? message(reply) : reason(reply);
        QVERIFY2(text.startsWith(reasonStart), qPrintable(text));
        QCOMPARE(rows<Rule>().size(), size_t(status == 200 ? 1 : 0));
    }

    void aRuleDeletedTwiceIsThenNotFound()
    {
        Rule rule{.name = u"Old"_s};
        insert(rule);
        const CurlReply first = m_routes->call("DELETE", u"/api/rules/"_s + rule.id);
        QCOMPARE(first.status, 200);
        QCOMPARE(message(first), u"Rule deleted"_s);
        const CurlReply second = m_routes->call("DELETE", u"/api/rules/"_s + rule.id);
        QCOMPARE(second.status, 404);
        QCOMPARE(reason(second), u"Rule not found: "_s + rule.id);
        // Blanks pass the identifier check and are repeated as sent.
        const CurlReply blanks = m_routes->call("DELETE", u"/api/rules/%20x%20"_s);
        QCOMPARE(blanks.status, 404);
        QCOMPARE(reason(blanks), u"Rule not found:  x "_s);
        QCOMPARE(reason(m_routes->call("DELETE", u"/api/rules/a..b"_s)), u"Invalid rule ID"_s);
    }

    void labelsAreStoredAsSentAndListedByCodePoint()
    {
        QCOMPARE(jsonArray(m_routes->get(u"/api/labels"_s)), QJsonArray());
        for (const QByteArray &body : {QByteArray(R"({"accountID":"acct","name":"alpha","color":"not a colour"})"),
                                       QByteArray(R"({"accountID":"acct","name":"Zeta"})"),
                                       QByteArray(R"({"accountID":"acct","name":""})"),
                                       QByteArray(R"({"accountID":"acct","name":"  "})")}) {
            const CurlReply reply = m_routes->call("POST", u"/api/labels"_s, body);
            QCOMPARE(reply.status, 200);
            const QString name = QJsonDocument::fromJson(body).object().value(u"name"_s).toString();
            QCOMPARE(message(reply), u"Label created: "_s + name);
        }
        const QJsonArray list = jsonArray(m_routes->get(u"/api/labels"_s));
        QStringList names;
        for (const QJsonValue &label : list)
            names.append(label.toObject().value(u"name"_s).toString());
        QCOMPARE(names, (QStringList{u""_s, u"  "_s, u"Zeta"_s, u"alpha"_s}));
        const QJsonObject alpha = list.at(3).toObject();
        QCOMPARE(alpha.value(u"color"_s).toString(), u"not a colour"_s);
        QCOMPARE(alpha.value(u"accountID"_s).toString(), u"acct"_s);
        QCOMPARE(alpha.value(u"isSystem"_s), QJsonValue(false));
        QVERIFY(!list.at(2).toObject().contains(u"color"_s));
    }

    // A second label of one name in one account is a conflict, and a label
    // of an account that does not exist a bad request: each with its reason.
    void aSecondLabelOfOneNameInOneAccountIsAConflict()
    {
        QCOMPARE(m_routes->call("POST", u"/api/labels"_s, R"({"accountID":"acct","name":"Work"})").status, 200);
        const CurlReply again = m_routes->call("POST", u"/api/labels"_s, R"({"accountID":"acct","name":"Work"})");
        QCOMPARE(again.status, 409);
        QCOMPARE(reason(again), u"The account already has a label named Work"_s);
        QCOMPARE(m_routes->call("POST", u"/api/labels"_s, R"({"accountID":"other","name":"Work"})").status, 200);
        const CurlReply nobody = m_routes->call("POST", u"/api/labels"_s, R"({"accountID":"nobody","name":"Work"})");
        QCOMPARE(nobody.status, 400);
        QCOMPARE(reason(nobody), u"Unknown accountID: nobody"_s);
        QCOMPARE(rows<MailLabel>().size(), size_t(2));
    }

    void systemLabelsStayAndALabelDeletedTwiceIsThenNotFound()
    {
        MailLabel system{.accountID = u"acct"_s, .name = u"INBOX"_s, .isSystem = true};
        MailLabel mine{.accountID = u"acct"_s, .name = u"Mine"_s};
        insert(system);
        insert(mine);
        const CurlReply refused = m_routes->call("DELETE", u"/api/labels/"_s + system.id);
        QCOMPARE(refused.status, 400);
        QCOMPARE(reason(refused), u"Cannot delete system label"_s);
        QCOMPARE(message(m_routes->call("DELETE", u"/api/labels/"_s + mine.id)), u"Label deleted"_s);
        const CurlReply again = m_routes->call("DELETE", u"/api/labels/"_s + mine.id);
        QCOMPARE(again.status, 404);
        QCOMPARE(reason(again), u"Label not found: "_s + mine.id);
        QCOMPARE(rows<MailLabel>().size(), size_t(1));
    }
};

ORVANE_TEST_CLASS(RESTRulesLabelsTests)
#include "RESTRulesLabelsTests.moc"
