#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include "TestMetaTypes.h"

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;


namespace {

const QStringList keyHeaders{u"x-api-key"_s, u"authorization"_s, u"x-goog-api-key"_s};

QString keyHeader(AIService service)
{
    switch (service) {
    case AIService::claude:
        return u"x-api-key"_s;
    case AIService::openAI:
        return u"authorization"_s;
    case AIService::gemini:
        break;
    }
    return u"x-goog-api-key"_s;
}

QString keyHeaderValue(AIService service)
{
    return service == AIService::openAI ? u"Bearer "_s + canaryKey(service) : canaryKey(service);
}

QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// How a request ended: "ok: <text>", "ai: <sentence>", "json" (the JSON
// reader's error) or "transport: <sentence>".
QString clientOutcome(orvane::Task<QString> task)
{
    try {
        return u"ok: "_s + awaitTask(std::move(task));
    } catch (const AIServiceError &error) {
        return u"ai: "_s + error.description();
    } catch (const JsonDecodingError &) {
        return u"json"_s;
    } catch (const net::HTTPTransportError &error) {
        return u"transport: "_s + error.description();
    }
}

QString summary(const QList<RuleCondition> &conditions)
{
    QStringList parts;
    for (const RuleCondition &condition : conditions)
        parts << toString(condition.field) + u' ' + toString(condition.comparison) + u' ' + condition.value;
    return parts.join(u"; "_s);
}

QString summary(const QList<RuleAction> &actions)
{
    QStringList parts;
    for (const RuleAction &action : actions)
        parts << toString(action.type) + (action.value ? u"="_s + *action.value : QString());
    return parts.join(u"; "_s);
}

} // namespace

// The client against a stand-in of each vendor: what goes on the wire, how
// every failure reaches the caller, rules, requests side by side, and that a
// key never leaves its vendor's header.
class AIServiceClientTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    AIServiceClient &client() { return *m_fixture.client(); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init() { m_fixture.beginTest(); }
    void cleanup() { m_fixture.endTest(); }

    void wires_data()
    {
        QTest::addColumn<AIService>("service");
        QTest::addColumn<std::optional<QString>>("modelSetting");
        QTest::addColumn<std::optional<QString>>("modelArgument");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        const QJsonArray hi{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hi"_s}}};
        const QJsonObject contents = parsed(u"{\"contents\":[{\"parts\":[{\"text\":\"hi\"}]}],"
                                            "\"generationConfig\":{\"maxOutputTokens\":2048,\"temperature\":0.7}}"_s);
        const QJsonObject unthinking =
            parsed(u"{\"contents\":[{\"parts\":[{\"text\":\"hi\"}]}],\"generationConfig\":{\"maxOutputTokens\":2048,"
                   "\"temperature\":0.7,\"thinkingConfig\":{\"thinkingBudget\":0}}}"_s);
        const std::optional<QString> none;
        QTest::newRow("gemini") << AIService::gemini << none << none
                                << u"/v1beta/models/gemini-2.5-flash:generateContent"_s << unthinking;
        QTest::newRow("claude") << AIService::claude << none << none << u"/v1/messages"_s
                                << QJsonObject{{u"model"_s, u"claude-sonnet-4-6"_s}, {u"max_tokens"_s, 2048},
                                               {u"temperature"_s, 0.7}, {u"messages"_s, hi}};
        QTest::newRow("openai") << AIService::openAI << none << none << u"/v1/chat/completions"_s
                                << QJsonObject{{u"model"_s, u"gpt-4.1"_s}, {u"max_tokens"_s, 2048},
                                               {u"temperature"_s, 0.7}, {u"messages"_s, hi}};
        QTest::newRow("gemini, the model setting moves the path")
            << AIService::gemini << std::optional(u"gemini-2.0-flash"_s) << none
            << u"/v1beta/models/gemini-2.0-flash:generateContent"_s << contents;
        QTest::newRow("gemini, an argument wins over the setting")
            << AIService::gemini << std::optional(u"gemini-2.0-flash"_s)
            << std::optional(u"gemini-2.5-pro-preview-05-06"_s)
            << u"/v1beta/models/gemini-2.5-pro-preview-05-06:generateContent"_s << contents;
        QTest::newRow("claude, the setting names the model")
            << AIService::claude << std::optional(u"claude-haiku-4-5-20251001"_s) << none << u"/v1/messages"_s
            << QJsonObject{{u"model"_s, u"claude-haiku-4-5-20251001"_s}, {u"max_tokens"_s, 2048},
                           {u"temperature"_s, 0.7}, {u"messages"_s, hi}};
    }
    void wires()
    {
        QFETCH(AIService, service);
        QFETCH(std::optional<QString>, modelSetting);
        QFETCH(std::optional<QString>, modelArgument);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        m_fixture.storeKeys({service});
        if (modelSetting)
            UserDefaults::standard().set(ai::modelSettingKey(service), *modelSetting);
        m_fixture.stub(service).setReplyText(u"  Hello there.\n"_s);

        QCOMPARE(ORV_AWAIT(client().complete(u"hi"_s, service, modelArgument)), u"Hello there."_s);

        const QList<QJsonObject> requests = m_fixture.stub(service).requests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first();
        QCOMPARE(request.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(request.value(u"path"_s).toString(), path);
        QCOMPARE(request.value(u"query"_s).toArray(), QJsonArray());
        QCOMPARE(parsed(request.value(u"body"_s).toString()), body);
        const QJsonObject headers = request.value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"content-type"_s).toString(), u"application/json"_s);
        for (const QString &name : keyHeaders)
            QCOMPARE(headers.value(name).toString(), name == keyHeader(service) ? keyHeaderValue(service) : QString());
        QCOMPARE(headers.value(u"anthropic-version"_s).toString(),
                 service == AIService::claude ? u"2023-06-01"_s : QString());
    }

    void failures_data()
    {
        QTest::addColumn<AIService>("service");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonArray>("replies");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("expected");
        // Whether `expected` is only the beginning of what the caller gets.
        QTest::addColumn<bool>("prefix");
        QTest::addColumn<QString>("alsoContains");
        const QString invalid = u"ai: Received an invalid response from the AI service."_s;
        const auto reply = [](const QString &json) {
            return QJsonArray{QJsonObject{{u"status"_s, 200}, {u"json"_s, QJsonDocument::fromJson(json.toUtf8()).object()}}};
        };
        QTest::newRow("429") << AIService::claude << u"rate_limited"_s << QJsonArray() << QString()
                             << u"ai: Rate limited. Please wait a moment and try again."_s << false << QString();
        // Waiting does not bring credit back: the vendor's own sentence is
        // what the user needs.
        QTest::newRow("429 out of quota") << AIService::openAI << u"out_of_quota"_s << QJsonArray() << QString()
                                          << u"ai: AI service error (429): "_s << true
                                          << u"You exceeded your current quota, please check your plan"_s;
        QTest::newRow("401 with the body") << AIService::openAI << u"normal"_s << QJsonArray() << u"sk-wrong-9876"_s
                                           << u"ai: AI service error (401): {\"error\": {\"message\": "_s << true
                                           << u"\"code\": \"invalid_api_key\""_s;
        QTest::newRow("gemini 400 for a bad key")
            << AIService::gemini << u"normal"_s << QJsonArray() << u"AIza-wrong"_s << u"ai: AI service error (400): "_s
            << true << u"API key not valid. Please pass a valid API key."_s;
        QTest::newRow("529 overloaded") << AIService::claude << u"overloaded"_s << QJsonArray() << QString()
                                        << u"ai: AI service error (529): "_s << true << u"overloaded_error"_s;
        QTest::newRow("500 with an empty body") << AIService::openAI << u"empty_500"_s << QJsonArray() << QString()
                                                << u"ai: AI service error (500): "_s << false << QString();
        QTest::newRow("503 not UTF-8") << AIService::gemini << u"non_utf8_503"_s << QJsonArray() << QString()
                                       << u"ai: AI service error (503): No response body"_s << false << QString();
        QTest::newRow("200 not JSON") << AIService::claude << u"not_json"_s << QJsonArray() << QString() << u"json"_s
                                      << false << QString();
        QTest::newRow("200 an array") << AIService::openAI << u"array"_s << QJsonArray() << QString() << invalid
                                      << false << QString();
        QTest::newRow("claude, the first block is no text")
            << AIService::claude << u"normal"_s
            << reply(u"{\"type\":\"message\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"x\","
                     "\"input\":{}},{\"type\":\"text\",\"text\":\"later\"}]}"_s)
            << QString() << invalid << false << QString();
        QTest::newRow("claude, no content blocks")
            << AIService::claude << u"normal"_s << reply(u"{\"type\":\"message\",\"content\":[]}"_s) << QString()
            << invalid << false << QString();
        QTest::newRow("openai, content null")
            << AIService::openAI << u"normal"_s
            << reply(u"{\"object\":\"chat.completion\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\","
                     "\"content\":null},\"finish_reason\":\"stop\"}]}"_s)
            << QString() << invalid << false << QString();
        QTest::newRow("gemini, a blocked prompt") << AIService::gemini << u"blocked"_s << QJsonArray() << QString()
                                                  << invalid << false << QString();
        QTest::newRow("gemini, the first part only")
            << AIService::gemini << u"normal"_s
            << reply(u"{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"one\"},{\"text\":\"two\"}]}}]}"_s)
            << QString() << u"ok: one"_s << false << QString();
        QTest::newRow("blank text, an empty success")
            << AIService::openAI << u"normal"_s << QJsonArray{QJsonObject{{u"text"_s, u" \n\t "_s}}} << QString()
            << u"ok: "_s << false << QString();
    }
    void failures()
    {
        QFETCH(AIService, service);
        QFETCH(QString, mode);
        QFETCH(QJsonArray, replies);
        QFETCH(QString, storedKey);
        QFETCH(QString, expected);
        QFETCH(bool, prefix);
        QFETCH(QString, alsoContains);
        storeSecret(ai::keychainKey(service),
                                                 storedKey.isEmpty() ? canaryKey(service) : storedKey);
        m_fixture.stub(service).setMode(mode);
        m_fixture.stub(service).setReplies(replies);

        const QString result = clientOutcome(client().complete(u"hi"_s, service));
        if (prefix)
            QVERIFY2(result.startsWith(expected), qPrintable(result));
        else
            QCOMPARE(result, expected);
        QVERIFY2(result.contains(alsoContains), qPrintable(result));
        // One attempt, never retried.
        QCOMPARE(m_fixture.stub(service).requests().size(), 1);
    }

    // A program under test is pointed at the stubs by its endpoints file
    // alone: a client made without options takes the hosts and the
    // authority from it.
    void theEndpointsFileLeadsToTheStubs()
    {
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.anthropicAPI = m_fixture.stub(AIService::claude).base();
        endpoints.caFile = m_fixture.stub(AIService::claude).caPath();
        ProviderEndpoints::setCurrent(endpoints);
        const auto restore = qScopeGuard([] { ProviderEndpoints::setCurrent(std::nullopt); });
        AIServiceClient program;
        m_fixture.storeKeys({AIService::claude});
        QCOMPARE(ORV_AWAIT(program.complete(u"hi"_s, AIService::claude)), u"Hello from the stub."_s);
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), 1);
    }

    // A redirect comes back as its status: the key never reaches the other
    // port.
    void aRedirectIsNotFollowed()
    {
        m_fixture.storeKeys({AIService::openAI});
        m_fixture.stub(AIService::openAI).setMode(u"redirect %1"_s.arg(m_fixture.elsewhere().port()));
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, AIService::openAI)), u"ai: AI service error (307): "_s);
        QCOMPARE(m_fixture.stub(AIService::openAI).requests().size(), 1);
        QCOMPARE(m_fixture.elsewhere().requests().size(), 0);
    }

    void nothingIsSent_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("errorLines");
        QTest::newRow("no key") << false << true
                                << u"ai: No API key configured for OpenAI. Add your key in Settings \u2192 AI."_s << 1;
        QTest::newRow("the AI switch off") << true << false
                                           << u"ai: AI features are disabled. Enable them in Settings \u2192 AI."_s << 0;
        QTest::newRow("no key and the switch off")
            << false << false << u"ai: AI features are disabled. Enable them in Settings \u2192 AI."_s << 0;
    }
    void nothingIsSent()
    {
        QFETCH(bool, keyStored);
        QFETCH(bool, switchOn);
        QFETCH(QString, expected);
        QFETCH(int, errorLines);
        if (keyStored)
            m_fixture.storeKeys({AIService::openAI});
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, switchOn);
        LogRecorder log;
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, AIService::openAI, u"gpt-4.1-mini"_s)), expected);
        QCOMPARE(clientOutcome(client().executeComposeAction(ComposeAIAction::summarize, u"x"_s, AIService::openAI,
                                                       std::nullopt)),
                 expected);
        QCOMPARE(m_fixture.stub(AIService::openAI).requests().size(), 0);
        QCOMPARE(log.count(u"Unhandled error in AIServiceClient: "_s, QtCriticalMsg), 2 * errorLines);
    }

    // A key pasted with its line break, or one holding another control
    // character, cannot travel as a header value: sent as it is it would end
    // the header early and its rest would become headers of its own, or the
    // body. It is refused before anything leaves, and the key is not shown.
    void aKeyWithALineBreakIsNotSent_data()
    {
        QTest::addColumn<AIService>("service");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("claude, a trailing line feed") << AIService::claude << u"\n"_s;
        QTest::newRow("openai, a header after a line break") << AIService::openAI << u"\r\nX-Injected: 1"_s;
        QTest::newRow("gemini, a carriage return") << AIService::gemini << u"\r"_s;
    }
    void aKeyWithALineBreakIsNotSent()
    {
        QFETCH(AIService, service);
        QFETCH(QString, suffix);
        storeSecret(ai::keychainKey(service), canaryKey(service) + suffix);
        const QString outcome = clientOutcome(client().complete(u"hi"_s, service));
        QCOMPARE(outcome, u"ai: AI request failed: The "_s + ai::displayName(service)
                              + u" API key holds a line break or another control character. Enter it again in "
                                "Settings \u2192 AI."_s);
        QCOMPARE(m_fixture.stub(service).requests().size(), 0);
    }

    // A rewrite takes the place of the user's own text (Replace All, a
    // translation shown for the body): one the vendor stopped at the token
    // limit would put the beginning of the text where the whole was. A plain
    // completion keeps what came.
    void aRewriteCutAtTheTokenLimitIsRefused_data()
    {
        QTest::addColumn<AIService>("service");
        QTest::newRow("claude") << AIService::claude;
        QTest::newRow("openai") << AIService::openAI;
        QTest::newRow("gemini") << AIService::gemini;
    }
    void aRewriteCutAtTheTokenLimitIsRefused()
    {
        QFETCH(AIService, service);
        m_fixture.storeKeys({service});
        const QString whole = u"All of it, word for word. "_s.repeated(400);
        const qsizetype limit = AppConstants::AI::defaultMaxTokens * 4;
        QVERIFY(whole.size() > limit);
        m_fixture.stub(service).setReplies({QJsonObject{{u"text"_s, whole}}});
        QCOMPARE(clientOutcome(client().executeComposeAction(ComposeAIAction::improveWriting, u"draft"_s, service,
                                                             std::nullopt)),
                 u"ai: AI request failed: "_s + ai::displayName(service)
                     + u" stopped at its length limit before the answer was complete. Try it on a shorter text."_s);
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, service)), u"ok: "_s + whole.left(limit).trimmed());
        // A whole answer of the same kind goes through.
        m_fixture.stub(service).setReplies({QJsonObject{{u"text"_s, whole.left(limit)}}});
        QCOMPARE(clientOutcome(client().executeComposeAction(ComposeAIAction::improveWriting, u"draft"_s, service,
                                                             std::nullopt)),
                 u"ok: "_s + whole.left(limit).trimmed());
    }

    void availableServicesInOrder()
    {
        m_fixture.storeKeys({AIService::gemini, AIService::openAI});
        LogRecorder log;
        const QList<AIService> available = ORV_AWAIT(client().availableServices());
        QVERIFY(available == (QList<AIService>{AIService::openAI, AIService::gemini}));
        // The key read's line and hasAPIKey's own, for Claude.
        QCOMPARE(log.count(u"Unhandled error in AIServiceClient: "_s, QtCriticalMsg), 2);
        QVERIFY(log.contains(u"Unhandled error in AIServiceClient: No API key configured for Claude."_s));
        // Asking sends nothing.
        for (const AIService service : ai::allServices())
            QCOMPARE(m_fixture.stub(service).requests().size(), 0);
    }

    // An empty key counts as stored here (the state's presence flag says
    // otherwise), and a stored key goes out as it is, untrimmed.
    void storedKeysAsTheyAre()
    {
        storeSecret(ai::keychainKey(AIService::claude), QString());
        storeSecret(ai::keychainKey(AIService::gemini), u" padded-key "_s);
        QVERIFY(ORV_AWAIT(client().availableServices()) == (QList<AIService>{AIService::claude, AIService::gemini}));
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, AIService::gemini)).left(28), u"ai: AI service error (400): "_s);
        const QList<QJsonObject> requests = m_fixture.stub(AIService::gemini).requests();
        QCOMPARE(requests.size(), 1);
        // The server's header reading drops the blanks after the colon; the
        // trailing one arrived.
        QCOMPARE(requests.first().value(u"headers"_s).toObject().value(u"x-goog-api-key"_s).toString(),
                 u"padded-key "_s);
    }

    // The model goes into Gemini's path unescaped; one that breaks the
    // address sends nothing.
    void aModelThatBreaksTheAddress()
    {
        m_fixture.storeKeys({AIService::gemini});
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, AIService::gemini, u"gemini 2.5"_s)),
                 u"ai: AI request failed: Invalid Gemini URL"_s);
        QCOMPARE(m_fixture.stub(AIService::gemini).requests().size(), 0);
        QCOMPARE(clientOutcome(client().complete(u"hi"_s, AIService::gemini, u"gemini-9"_s)).left(28),
                 u"ai: AI service error (404): "_s);
    }

    // No answer at all: the transfer's own error, after one attempt.
    void aFailedTransferIsTheTransfersError()
    {
        AIServiceClient::Options options;
        options.openAIBase = u"https://127.0.0.1:%1"_s.arg(closedLoopbackPort());
        AIServiceClient closed(options);
        m_fixture.storeKeys({AIService::openAI});
        QVERIFY(clientOutcome(closed.complete(u"hi"_s, AIService::openAI)).startsWith(u"transport: "_s));
    }

    // The stub holds the first request until a second arrives: the second
    // is not queued behind the first.
    void twoRequestsInFlight()
    {
        m_fixture.storeKeys({AIService::claude});
        m_fixture.stub(AIService::claude).setMode(u"hold"_s);
        m_fixture.stub(AIService::claude).setReplies(
            {QJsonObject{{u"text"_s, u"first"_s}}, QJsonObject{{u"text"_s, u"second"_s}}});
        orvane::Task<QString> one = client().complete(u"one"_s, AIService::claude);
        orvane::Task<QString> two = client().complete(u"two"_s, AIService::claude);
        const QString secondAnswer = ORV_AWAIT(std::move(two));
        const QString firstAnswer = ORV_AWAIT(std::move(one));
        QCOMPARE(QSet<QString>({firstAnswer, secondAnswer}), QSet<QString>({u"first"_s, u"second"_s}));
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), 2);
    }

    void composeActionAndSuggestion()
    {
        m_fixture.storeKeys({AIService::claude});
        LlmStub &stub = m_fixture.stub(AIService::claude);
        stub.setReplyText(u"Hallo Anna"_s);
        QCOMPARE(ORV_AWAIT(client().executeComposeAction(ComposeAIAction::translate, u"Hi Anna"_s, AIService::claude,
                                                         u"German"_s)),
                 u"Hallo Anna"_s);
        QJsonObject body = stub.requestBody(0);
        QCOMPARE(body.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toString(),
                 compose_ai::buildPrompt(ComposeAIAction::translate, u"Hi Anna"_s, u"German"_s));
        QCOMPARE(body.value(u"temperature"_s).toDouble(), 0.4);
        QCOMPARE(body.value(u"max_tokens"_s).toInt(), 2048);

        stub.setReplyText(u"\"Sure thing! I'll send it tomorrow.\""_s);
        QCOMPARE(ORV_AWAIT(client().suggestCompletion(u"Thanks for"_s, u"Subject: Plans"_s)), u"Sure thing!"_s);
        body = stub.requestBody(1);
        QCOMPARE(body.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toString(),
                 AIServiceClient::completionPrompt(u"Thanks for"_s, u"Subject: Plans"_s, std::nullopt));
        QCOMPARE(body.value(u"max_tokens"_s).toInt(), 96);
    }

    // Gemini 2.5 thinks before it answers, and the thinking counts against
    // the output limit: a one-sentence suggestion (96 tokens) from the
    // default model came back as a candidate without text.
    void aShortGeminiAnswerIsNotSpentOnThinking()
    {
        m_fixture.storeKeys({AIService::gemini});
        LlmStub &stub = m_fixture.stub(AIService::gemini);
        stub.setReplyText(u"Sure thing!"_s);
        QCOMPARE(clientOutcome(client().suggestCompletion(u"Thanks for"_s, u"Subject: Plans"_s, std::nullopt,
                                                          AIService::gemini)),
                 u"ok: Sure thing!"_s);
        QCOMPARE(stub.requests().size(), 1);
    }

    void rules_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<QString>("actions");
        // For a reply that is refused: the decode lines it leaves.
        QTest::addColumn<int>("decodeLines");
        const QString school = u"Mail from the school goes to \"Family\""_s;
        const QString example = u"{\"name\":\"School to Family\",\"conditions\":[{\"field\":\"from\",\"comparison\":"
                                "\"contains\",\"value\":\"school\"}],\"actions\":[{\"type\":\"moveToFolder\",\"value\":"
                                "\"Family\"}]}"_s;
        const QString from = u"[{\"field\":\"from\",\"comparison\":\"contains\",\"value\":\"digest\"}]"_s;
        QTest::newRow("the prompt's example") << example << school << u"School to Family"_s << u"from contains school"_s
                                              << u"moveToFolder=Family"_s << 0;
        QTest::newRow("in prose and a fence")
            << u"Sure:\n```json\n"_s + example + u"\n```\nDone."_s << school << u"School to Family"_s
            << u"from contains school"_s << u"moveToFolder=Family"_s << 0;
        QTest::newRow("a blank name")
            << u"{\"name\":\"  \",\"conditions\":"_s + from + u",\"actions\":[{\"type\":\"archive\",\"value\":null}]}"_s
            << u"Archive all newsletters from the weekly digest list every Friday morning"_s
            << u"Archive all newsletters from the weekly digest lis"_s << u"from contains digest"_s << u"archive"_s
            << 0;
        QTest::newRow("a padded name is kept")
            << u"{\"name\":\" Newsletters \",\"conditions\":"_s + from + u",\"actions\":[{\"type\":\"archive\"}]}"_s
            << school << u" Newsletters "_s << u"from contains digest"_s << u"archive"_s << 0;
        QTest::newRow("a folder for saved attachments is dropped")
            << u"{\"name\":\"Save\",\"conditions\":"_s + from
                   + u",\"actions\":[{\"type\":\"saveAttachments\",\"value\":\"L2hvbWUvdS8uc3No\"},"
                     "{\"type\":\"markRead\"}]}"_s
            << school << u"Save"_s << u"from contains digest"_s << u"saveAttachments; markRead"_s << 0;
        QTest::newRow("no actions") << u"{\"name\":\"x\",\"conditions\":"_s + from + u",\"actions\":[]}"_s << school
                                    << QString() << QString() << QString() << 0;
        QTest::newRow("an unknown field")
            << u"{\"name\":\"x\",\"conditions\":[{\"field\":\"sender\",\"comparison\":\"contains\",\"value\":\"a\"}],"
               "\"actions\":[{\"type\":\"archive\"}]}"_s
            << school << QString() << QString() << QString() << 1;
        QTest::newRow("two objects") << example + u" or "_s + example << school << QString() << QString() << QString()
                                     << 1;
    }
    void rules()
    {
        QFETCH(QString, reply);
        QFETCH(QString, sentence);
        QFETCH(QString, name);
        QFETCH(QString, conditions);
        QFETCH(QString, actions);
        QFETCH(int, decodeLines);
        m_fixture.storeKeys({AIService::gemini});
        m_fixture.stub(AIService::gemini).setReplyText(reply);
        LogRecorder log;
        try {
            const AutomationRule rule = ORV_AWAIT(client().parseRule(sentence, AIService::gemini));
            QVERIFY2(!name.isNull(), "the reply should have been refused");
            QCOMPARE(rule.name, name);
            QCOMPARE(summary(rule.conditions), conditions);
            QCOMPARE(summary(rule.actions), actions);
            QVERIFY(rule.isEnabled);
            QCOMPARE(rule.priority, 100);
            QVERIFY(rule.conditionLogic == ConditionLogic::all);
            QVERIFY(!rule.stopProcessing);
            QVERIFY(!rule.id.isEmpty() && rule.id != rule.conditions.first().id);

            const AIServiceClient::ParsedRuleParts parts =
                ORV_AWAIT(client().parseNaturalLanguageRule(sentence, AIService::gemini));
            QCOMPARE(summary(parts.conditions), conditions);
            QCOMPARE(summary(parts.actions), actions);
        } catch (const AIServiceError &error) {
            QVERIFY2(name.isNull(), qPrintable(error.description()));
            QCOMPARE(error.kind(), AIServiceError::Kind::invalidResponse);
        }
        QCOMPARE(log.count(u"Failed to decode structured AI response: "_s, QtCriticalMsg), decodeLines);
        const QJsonObject body = m_fixture.stub(AIService::gemini).requestBody(0);
        QCOMPARE(body.value(u"contents"_s).toArray().first().toObject().value(u"parts"_s).toArray().first().toObject()
                     .value(u"text"_s).toString(),
                 AIServiceClient::rulePrompt(sentence));
        QCOMPARE(body.value(u"generationConfig"_s).toObject(),
                 (QJsonObject{{u"maxOutputTokens"_s, 1024},
                              {u"temperature"_s, 0.1},
                              {u"thinkingConfig"_s, QJsonObject{{u"thinkingBudget"_s, 0}}}}));
    }

    // With every private value shown, no key reaches a log line, an error
    // text, the settings or any part of a request but its vendor's header.
    void keysStayInTheirHeader()
    {
        logging::setDebugLoggingEnabled(true);
        const auto restore = qScopeGuard([] { logging::setDebugLoggingEnabled(false); });
        m_fixture.storeKeys(ai::allServices());
        LogRecorder log;
        QStringList results;
        for (const AIService service : ai::allServices()) {
            results << clientOutcome(client().complete(u"hello"_s, service));
            results << clientOutcome(client().suggestCompletion(u"Dear Bo"_s, u"Subject: x"_s, std::nullopt, service));
            // A vendor that echoes the key it refused.
            m_fixture.stub(service).setReplies(
                {QJsonObject{{u"status"_s, 401}, {u"body"_s, u"bad key "_s + canaryKey(service)}}});
            results << clientOutcome(client().complete(u"again"_s, service));
            m_fixture.stub(service).setMode(u"not_json"_s);
            results << clientOutcome(client().complete(u"more"_s, service));
        }
        QVERIFY(results.contains(u"ai: AI service error (401): bad key <redacted>"_s));
        for (const QString &result : results) {
            QVERIFY2(!result.contains(u"canary-"_s), qPrintable(result.left(60)));
        }
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY(!entry.message.contains(u"canary-"_s));
        QDirIterator files(m_fixture.environment().root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("canary-"), qPrintable(file.fileName()));
        }
        for (const AIService service : ai::allServices()) {
            const QList<QJsonObject> requests = m_fixture.stub(service).requests();
            QCOMPARE(requests.size(), 4);
            for (QJsonObject request : requests) {
                QJsonObject headers = request.value(u"headers"_s).toObject();
                QCOMPARE(headers.take(keyHeader(service)).toString(), keyHeaderValue(service));
                request.insert(u"headers"_s, headers);
                QVERIFY(!QJsonDocument(request).toJson().contains("canary-"));
            }
        }
    }
};

ORVANE_TEST_CLASS(AIServiceClientTests)

#include "AIServiceClientTests.moc"
