#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneIntegration/Connectors/Todoist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QJsonObject answer(int status, const QString &body)
{
    return {{u"status"_s, status}, {u"body"_s, body}};
}

const QString taskBody = uR"({"id":"7","content":"x","priority":1,"url":"https://todoist.com/showTask?id=7","project_id":null,"labels":[]})"_s;

} // namespace

// The REST client against scripted answers in the shape of Todoist's REST v2
// reference, every request recorded with its headers and body.
class TodoistClientTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    HttpsFakeServer m_api;

    QList<QJsonObject> requestsTo(const QString &target) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : m_api.requests()) {
            if (request.value(u"target"_s).toString() == target)
                result.append(request);
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QJsonObject routes{
            {u"/rest/v2/tasks"_s, QJsonArray{answer(200, taskBody), answer(200, taskBody), answer(204, {}),
                                             answer(400, u"X"_s)}},
            {u"/rest/v2/projects"_s,
             QJsonArray{answer(201, uR"([{"id":"1","name":"Inbox"}])"_s), answer(200, uR"([{"id":"1","name":"Inbox","color":"grey","order":0,"is_favorite":false}])"_s),
                        answer(200, uR"([{"id":"2"}])"_s)}},
        };
        QString error;
        QVERIFY2(m_api.start(routes, &error), qPrintable(error));
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.todoistAPI = u"https://127.0.0.1:%1"_s.arg(m_api.port());
        endpoints.caFile = m_api.rootPath();
        ProviderEndpoints::setCurrent(endpoints);
    }

    void cleanupTestCase() { ProviderEndpoints::setCurrent(std::nullopt); }

    void configurationIsTodoists()
    {
        const auto config = TodoistOAuthConfig::make({}, {});
        QVERIFY(config);
        QCOMPARE(config->scopes(), (QStringList{u"task:add"_s, u"data:read"_s}));
        QCOMPARE(config->redirectURI(), u"orvane://oauth/todoist"_s);
        QCOMPARE(config->authorizationURL(), QUrl(u"https://todoist.com/oauth/authorize"_s));
        QCOMPARE(config->tokenURL(), QUrl(u"https://todoist.com/oauth/access_token"_s));
    }

    void createTaskSendsItsBodyAndAnswers()
    {
        TodoistClient client;
        const TodoistTask task = ORV_AWAIT(client.createTask(u"t"_s, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt));
        QCOMPARE(task.id, u"7"_s);
        QVERIFY(!task.projectId);
        (void)ORV_AWAIT(client.createTask(u"t"_s, u"x"_s, u""_s, u"p"_s, 9, u"tomorrow"_s));

        const QList<QJsonObject> sent = requestsTo(u"/rest/v2/tasks"_s);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(QJsonDocument::fromJson(sent[0].value(u"body"_s).toString().toUtf8()).object(),
                 (QJsonObject{{u"content"_s, u"x"_s}, {u"priority"_s, 1}}));
        QCOMPARE(QJsonDocument::fromJson(sent[1].value(u"body"_s).toString().toUtf8()).object(),
                 (QJsonObject{{u"content"_s, u"x"_s}, {u"priority"_s, 9}, {u"description"_s, u""_s},
                              {u"project_id"_s, u"p"_s}, {u"due_string"_s, u"tomorrow"_s}}));
        const QJsonObject first = sent[0].value(u"headers"_s).toObject();
        const QJsonObject second = sent[1].value(u"headers"_s).toObject();
        QCOMPARE(first.value(u"authorization"_s).toString(), u"Bearer t"_s);
        QCOMPARE(first.value(u"content-type"_s).toString(), u"application/json"_s);
        const QString id = first.value(u"x-request-id"_s).toString();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());
        QVERIFY(id != second.value(u"x-request-id"_s).toString());

        // 204 with no body: a decoding error, nothing logged.
        LogRecorder log;
        ORV_AWAIT_THROWS(client.createTask(u"t"_s, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt),
                         JsonDecodingError);
        QCOMPARE(log.count(u"Todoist"_s), 0);
    }

    void createTaskRefusalCarriesTheBody()
    {
        TodoistClient client;
        while (requestsTo(u"/rest/v2/tasks"_s).size() < 3)
            (void)ORV_AWAIT(client.createTask(u"t"_s, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt));
        LogRecorder log;
        try {
            awaitTask(client.createTask(u"t"_s, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt));
            QFAIL("a refused task was taken as created");
        } catch (const TodoistError &error) {
            QCOMPARE(error.description(), u"Todoist API error: X"_s);
        }
        QCOMPARE(log.count(u"Todoist createTask failed: "_s, QtCriticalMsg), 1);
    }

    void connectionTestKeepsTheLastFailure()
    {
        TodoistClient client;
        // 201 with a good list is still a refusal.
        QVERIFY(!ORV_AWAIT(client.testConnection(u"t"_s)));
        QCOMPARE(client.lastError(), std::optional<QString>(u"Todoist API error: Failed to fetch projects"_s));
        QVERIFY(ORV_AWAIT(client.testConnection(u"t"_s)));
        QCOMPARE(client.lastError(), std::optional<QString>(u"Todoist API error: Failed to fetch projects"_s));
        const QJsonObject request = requestsTo(u"/rest/v2/projects"_s).constLast();
        QCOMPARE(request.value(u"method"_s).toString(), u"GET"_s);
        QVERIFY(!request.value(u"headers"_s).toObject().contains(u"x-request-id"_s));
        // A project without its name does not decode.
        ORV_AWAIT_THROWS(client.fetchProjects(u"t"_s), JsonDecodingError);
    }
};

ORVANE_TEST_CLASS(TodoistClientTests)
#include "TodoistClientTests.moc"
