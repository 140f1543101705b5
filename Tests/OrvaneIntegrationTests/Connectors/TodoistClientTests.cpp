#include "AwaitTask.h"
#include "LogRecorder.h"
#include "OAuthStub.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/Connectors/Todoist.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Tests/Fixtures/servers/todoist_stub.py.
class TodoistStub : public FixtureServer {
public:
    bool start(const QString &accessToken, QString *error)
    {
        return FixtureServer::start(u"todoist_stub.py"_s, {u"--access-token"_s, accessToken}, error);
    }
    QString base() const { return u"https://127.0.0.1:%1"_s.arg(info().value(u"port"_s).toInt()); }
    void setMode(const QString &mode) const { writeWorkFile(u"mode"_s, mode.toUtf8()); }
    QList<QJsonObject> requests(const QString &path) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : jsonLines()) {
            if (request.value(u"path"_s).toString() == path)
                result.append(request);
        }
        return result;
    }
};

const QString issuedToken = u"todoist-issued-token"_s;

QString todoistFailureOf(orvane::Task<TodoistTask> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return {};
}

} // namespace

// The REST client against the Todoist stand-in, with the token a sign-in at
// oauth_stub.py issued: the stand-in takes only that one.
class TodoistClientTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_oauth;
    TodoistStub m_api;
    QString m_token;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        QString error;
        OAuthStub::Grants grants;
        grants.accessToken = issuedToken;
        QVERIFY2(m_oauth.start(grants, &error), qPrintable(error));
        QVERIFY2(m_api.start(issuedToken, &error), qPrintable(error));
        // One file for both authorities.
        const QString bundle = m_env.root() + u"/authorities.pem"_s;
        QFile out(bundle);
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (const QString &path : {m_oauth.caPath(), m_api.info().value(u"caCert"_s).toString()}) {
            QFile ca(path);
            QVERIFY(ca.open(QIODevice::ReadOnly));
            out.write(ca.readAll());
        }
        out.close();
        ProviderEndpoints endpoints = m_oauth.endpoints();
        endpoints.todoistAPI = m_api.base();
        endpoints.caFile = bundle;
        ProviderEndpoints::setCurrent(endpoints);

        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_oauth.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });
        OAuthIntegrationManager manager(processSignInServices());
        const auto config = TodoistOAuthConfig::make(OAuthStub::todoistClient(), OAuthStub::todoistSecret());
        ORV_AWAIT(manager.authenticate(config));
        m_token = ORV_AWAIT(manager.accessToken(u"todoist"_s, config)).value_or(QString());
        QCOMPARE(m_token, issuedToken);
    }

    void cleanupTestCase()
    {
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void init() { m_api.setMode(u"normal"_s); }

    void configurationIsTodoists()
    {
        const auto config = TodoistOAuthConfig::make({}, {});
        QVERIFY(config);
        QCOMPARE(config->scopes(), (QStringList{u"task:add"_s, u"data:read"_s}));
        QCOMPARE(config->redirectURI(), u"orvane://oauth/todoist"_s);
        QCOMPARE(config->callbackScheme(), u"orvane"_s);
        QCOMPARE(config->authorizationURL().path(), u"/oauth/authorize"_s);
        QCOMPARE(config->tokenURL().path(), u"/oauth/access_token"_s);
        QCOMPARE(ProviderEndpoints::production().todoistWeb, u"https://todoist.com"_s);
        QCOMPARE(ProviderEndpoints::production().todoistAPI, u"https://api.todoist.com"_s);
    }

    void createTaskSendsItsBody()
    {
        TodoistClient client;
        const TodoistTask task = ORV_AWAIT(client.createTask(m_token, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt));
        QCOMPARE(task.content, u"x"_s);
        QCOMPARE(task.priority, 1);
        QVERIFY(task.url.startsWith(u"https://todoist.com/showTask?id="_s));
        const TodoistTask second = ORV_AWAIT(client.createTask(m_token, u"y"_s, u""_s, u"42"_s, 4, u"tomorrow"_s));
        QCOMPARE(second.projectId, std::optional<QString>(u"42"_s));
        QCOMPARE(second.description, std::optional<QString>(u""_s));

        const QList<QJsonObject> sent = m_api.requests(u"/rest/v2/tasks"_s);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].value(u"body"_s).toString(), uR"({"content":"x","priority":1})"_s);
        QCOMPARE(QJsonDocument::fromJson(sent[1].value(u"body"_s).toString().toUtf8()).object(),
                 (QJsonObject{{u"content"_s, u"y"_s}, {u"priority"_s, 4}, {u"description"_s, u""_s},
                              {u"project_id"_s, u"42"_s}, {u"due_string"_s, u"tomorrow"_s}}));
        const QJsonObject first = sent[0].value(u"headers"_s).toObject();
        QCOMPARE(first.value(u"authorization"_s).toString(), u"Bearer "_s + issuedToken);
        QCOMPARE(first.value(u"content-type"_s).toString(), u"application/json"_s);
        const QString id = first.value(u"x-request-id"_s).toString();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());
        QVERIFY(id != sent[1].value(u"headers"_s).toObject().value(u"x-request-id"_s).toString());

        // The client's projects include the one the task named.
        const QList<TodoistProject> projects = ORV_AWAIT(client.fetchProjects(m_token));
        QCOMPARE(projects.constFirst().name, u"Inbox"_s);
        QCOMPARE(projects.constLast().id, u"42"_s);
        QVERIFY(!m_api.requests(u"/rest/v2/projects"_s).constLast().value(u"headers"_s).toObject().contains(
            u"x-request-id"_s));
    }

    void createTaskFailures()
    {
        TodoistClient client;
        LogRecorder log;
        // 204 and no body: a decoding error, nothing logged.
        m_api.setMode(u"task_204"_s);
        ORV_AWAIT_THROWS(client.createTask(m_token, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt),
                         JsonDecodingError);
        QCOMPARE(log.count(u"Todoist"_s), 0);

        m_api.setMode(u"task_400"_s);
        QCOMPARE(todoistFailureOf(client.createTask(m_token, u"x"_s, std::nullopt, std::nullopt, 1, std::nullopt)),
                 u"Todoist API error: X"_s);
        QCOMPARE(log.count(u"Todoist createTask failed: "_s, QtCriticalMsg), 1);
    }

    void connectionTestKeepsTheLastFailure()
    {
        TodoistClient client;
        m_api.setMode(u"projects_201"_s);
        QVERIFY(!ORV_AWAIT(client.testConnection(m_token)));
        QCOMPARE(client.lastError(), std::optional<QString>(u"Todoist API error: Failed to fetch projects"_s));
        m_api.setMode(u"normal"_s);
        QVERIFY(ORV_AWAIT(client.testConnection(m_token)));
        QCOMPARE(client.lastError(), std::optional<QString>(u"Todoist API error: Failed to fetch projects"_s));
        QVERIFY(!ORV_AWAIT(client.testConnection(u"someone-elses-token"_s)));
    }
};

ORVANE_TEST_CLASS(TodoistClientTests)
#include "TodoistClientTests.moc"
