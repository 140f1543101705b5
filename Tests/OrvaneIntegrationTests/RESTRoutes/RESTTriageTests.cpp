/*
 * Runs the triage routes over real HTTP, with an LlmStub answering in place of the AI service. A
 * request goes from curl to the server, from there to the process's assistant, and through the
 * client set in initTestCase() to the stub, which hands out queued replies and records the prompts
 * it got. Tests then check the HTTP reply, the recorded prompts and the stored row. The fixture
 * and the stub live for the whole class, and init() puts the mail, the key, the stub's mode, its
 * replies and its request log back before each test.
 */
#include "LlmStub.h"
#include "ProcessEngines.h"
#include "RoutesFixture.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/Scheduling/SnoozePreset.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The assistant's plain-text form of a summary: an opening text, two dashed lists and a closing
// line. The first three become summary, keyPoints and actionItems in the reply; the sentiment has
// no field there.
const QString summaryReply = u"Numbers are due Friday.\n\nKey points:\n- The deadline is Friday\n\n"
                             "Action items:\n- Send the report\n\nSentiment: neutral"_s;
const QString scoreReply = uR"({"score": 0.7, "tier": "important", "reasoning": "A deadline this week"})"_s;

} // namespace

// Triage against Anthropic's stand-in: which assistant calls run, in which
// order, what the reply carries; and the three actions on the store.
class RESTTriageTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;
    // Shared by all tests, so a mode or reply list set by one would reach the next without the
    // reset in init().
    LlmStub m_claude;

    QString message(const CurlReply &reply) { return jsonObject(reply).value(u"message"_s).toString(); }
    CurlReply triage(const QByteArray &body, const QString &id = u"ID1"_s)
    {
        return m_routes->call("POST", u"/api/messages/%1/triage"_s.arg(id), body);
    }
    CurlReply act(const QByteArray &body, const QString &id = u"ID1"_s)
    {
        return m_routes->call("POST", u"/api/messages/%1/triage/action"_s.arg(id), body);
    }
    // Builds the expected prompt with the assistant's own functions, for a thread of one message
    // with the subject and sender that init() stores. A change of the prompt's wording then needs
    // no change here, while a wrong body still fails the comparison.
    QString threadPrompt(const QString &body)
    {
        return AIAssistant::threadPrompt(1, AIAssistant::threadText({{u"Report"_s, u"sender@example.com"_s, body}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The stub has to be running before its base address and TLS configuration are put into
        // the client's options. It is started with the same key that init() stores for the
        // service.
        QString error;
        QVERIFY2(m_claude.start(LlmStub::Vendor::anthropic, {u"triage-key"_s}, &error), qPrintable(error));
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
        AIServiceClient::Options options;
        options.claudeBase = m_claude.base();
        options.tls = m_claude.trustingConfiguration();
        // The routes ask the test program's assistant, which asks the stand-in.
        processAssistant().setClient(std::make_shared<AIServiceClient>(options));
    }

    // The assistant belongs to the process and outlives this class, so the client that points at
    // the stub is taken out again.
    void cleanupTestCase()
    {
        processAssistant().setClient(nullptr);
        m_routes.reset();
    }

    // Gives each test one message, ID1, with both a body and a snippet, so that a prompt shows
    // which of the two was used.
    void init()
    {
        m_routes->clearMail();
        Message message = routesMessage(u"ID1"_s, u"acct"_s, u"Report"_s);
        message.bodyText = u"Please send the numbers by Friday."_s;
        message.snippet = u"Please send"_s;
        m_routes->insert(message);
        // Stored anew for each test because refusalsComeInTheirOrder() removes it.
        storeSecret(ai::keychainKey(AIService::claude), u"triage-key"_s);
        m_claude.setMode(u"normal"_s);
        // The order matters: the first request gets the summary and the second gets the score,
        // which matches the order in which triage asks for them.
        m_claude.setReplies({QJsonObject{{u"text"_s, summaryReply}}, QJsonObject{{u"text"_s, scoreReply}}});
        // Emptied so that request counts and prompt indexes start at zero in each test.
        m_claude.writeWorkFile(u"requests.jsonl"_s, {});
    }

    // An absent field and a null one must mean the same: the default provider and the default
    // operations, which are the summary and the score but no snooze suggestion.
    void anEmptyRequestSummarizesThenScores_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray("{}");
        QTest::newRow("nulls") << QByteArray(R"({"provider":null,"operations":null})");
    }
    void anEmptyRequestSummarizesThenScores()
    {
        QFETCH(QByteArray, body);
        const CurlReply reply = triage(body);
        QCOMPARE(reply.status, 200);
        // The whole object is compared, so an extra field, such as a snoozeSuggestion nobody asked
        // for, fails as well as a missing one.
        QCOMPARE(jsonObject(reply),
                 (QJsonObject{{u"messageID"_s, u"ID1"_s},
                              {u"summary"_s, u"Numbers are due Friday."_s},
                              {u"keyPoints"_s, QJsonArray{u"The deadline is Friday"_s}},
                              {u"actionItems"_s, QJsonArray{u"Send the report"_s}},
                              {u"priorityScore"_s, 0.7},
                              {u"priorityTier"_s, u"important"_s},
                              {u"priorityReasoning"_s, u"A deadline this week"_s}}));
        QCOMPARE(m_claude.requests().size(), 2);
        QCOMPARE(m_claude.requestPrompt(0), threadPrompt(u"Please send the numbers by Friday."_s));
        // The priority prompt takes subject, body, sender and snippet, whereas the summary prompt
        // before it holds the body without the snippet.
        QCOMPARE(m_claude.requestPrompt(1),
                 AIAssistant::priorityPrompt(u"Report"_s, u"Please send the numbers by Friday."_s,
                                             u"sender@example.com"_s, u"Please send"_s));
        // Nothing the assistant said is stored.
        QCOMPARE(m_routes->message(u"ID1"_s)->priorityScore, std::nullopt);
    }

    void onlyTheNamedOperationsRunInTheirFixedOrder()
    {
        // An empty list is not the same as null: it asks for nothing, and nothing runs. Names are
        // matched by exact case, and an unknown one such as "Summarize" is passed over with status
        // 200, not refused.
        for (const QByteArray &body : {QByteArray(R"({"operations":[]})"), QByteArray(R"({"operations":["Summarize"]})")}) {
            const CurlReply reply = triage(body);
            QCOMPARE(reply.status, 200);
            QCOMPARE(jsonObject(reply), (QJsonObject{{u"messageID"_s, u"ID1"_s}}));
        }
        // Checked before the replies are replaced, and it leaves the log empty, so the count of 2
        // further down belongs to the next request alone.
        QCOMPARE(m_claude.requests().size(), 0);

        // The summary first, the suggestion once; a summary without
        // points has empty lists.
        m_claude.setReplies({QJsonObject{{u"text"_s, u"Just a note."_s}}, QJsonObject{{u"text"_s, u"NEXT_WEEK"_s}}});
        // Snooze is named first and twice, yet only two requests result. Had the suggestion been
        // asked for first, it would have received "Just a note." and the summary would have read
        // "NEXT_WEEK".
        const CurlReply reply = triage(R"({"operations":["snooze","summarize","snooze"]})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(jsonObject(reply), (QJsonObject{{u"messageID"_s, u"ID1"_s},
                                                 {u"summary"_s, u"Just a note."_s},
                                                 {u"keyPoints"_s, QJsonArray()},
                                                 {u"actionItems"_s, QJsonArray()},
                                                 {u"snoozeSuggestion"_s, u"Next Week"_s}}));
        QCOMPARE(m_claude.requests().size(), 2);
        QCOMPARE(m_claude.requestPrompt(0), threadPrompt(u"Please send the numbers by Friday."_s));
    }

    void aMessageWithoutBodyIsJudgedOnItsSnippet()
    {
        // This message has no body text, so the snippet takes its place in the prompt. ID1 could
        // not show this, since its body would be used.
        Message bare = routesMessage(u"BARE"_s, u"acct"_s, u"Report"_s);
        bare.snippet = u"Only a snippet"_s;
        m_routes->insert(bare);
        QCOMPARE(triage(R"({"operations":["summarize"]})", u"BARE"_s).status, 200);
        QCOMPARE(m_claude.requestPrompt(0), threadPrompt(u"Only a snippet"_s));
    }

    void refusalsComeInTheirOrder()
    {
        // The provider's name is checked even when no operation would use it, and its case counts:
        // "Claude" is unknown.
        const CurlReply capital = triage(R"({"provider":"Claude","operations":[]})");
        QCOMPARE(capital.status, 400);
        QCOMPARE(reason(capital), u"Unknown AI provider: Claude"_s);
        // The lookup comes first.
        const CurlReply missing = triage(R"({"provider":"Claude"})", u"NOPE"_s);
        // Both the id and the provider are wrong in this request, so the 404 shows which check
        // runs first.
        QCOMPARE(missing.status, 404);
        QCOMPARE(reason(missing), u"Message not found: NOPE"_s);
        QCOMPARE(m_claude.requests().size(), 0);

        // "on_device" is a provider; the assistant has no local model and
        // refuses it without asking any service: the model is not there.
        QCOMPARE(jsonObject(triage(R"({"provider":"on_device","operations":[]})")),
                 (QJsonObject{{u"messageID"_s, u"ID1"_s}}));
        // With no operations the same provider was accepted just before; here the default ones
        // need a model, and the refusal comes back as 502.
        const CurlReply local = triage(R"({"provider":"on_device"})");
        QCOMPARE(local.status, 502);
        QCOMPARE(reason(local), AIServiceError::requestFailed(u"On-device model not available"_s).description());
        QCOMPARE(m_claude.requests().size(), 0);

        // No key for the service: the client is told to store one.
        forgetSecret(ai::keychainKey(AIService::claude));
        // The missing key answers 400, unlike the 502 of a failing service, and it is found before
        // any request leaves.
        const CurlReply noKey = triage("{}");
        QCOMPARE(noKey.status, 400);
        QCOMPARE(reason(noKey), AIServiceError::noAPIKey(AIService::claude).description());
        QCOMPARE(m_claude.requests().size(), 0);
    }

    // A service that fails is the service's failure (502), or a wait
    // (429), with its reason: a page that is no JSON at all included, which
    // the client otherwise met as the server's own "Something went wrong."
    void aFailingServiceIsToldApartFromOurs_data()
    {
        // Each row names a mode of the stub, the status the client must see and the reason that
        // goes with it.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QString unreadable = AIServiceError::invalidResponse().description();
        QTest::newRow("an HTML page") << u"not_json"_s << 502 << unreadable;
        QTest::newRow("a JSON array") << u"array"_s << 502 << unreadable;
        // The service's body is quoted after the colon. Here it is empty, so the reason ends in a
        // colon and a space.
        QTest::newRow("500 without a body") << u"empty_500"_s << 502 << u"AI service error (500): "_s;
        QTest::newRow("rate limited") << u"rate_limited"_s << 429 << AIServiceError::rateLimited().description();
    }
    void aFailingServiceIsToldApartFromOurs()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QString, reason);
        m_claude.setMode(mode);
        const CurlReply reply = triage("{}");
        QCOMPARE(reply.status, status);
        // The fetched variable hides the helper function of the same name, hence the qualified
        // call.
        QCOMPARE(test::reason(reply), reason);
    }

    // The archive is the window's: out of the inbox, here and on the server.
    void archiveIsTheWindowsAndActionsAreNamedExactly()
    {
        // The action's name is matched without regard to case, so "ARCHIVE" works, but blanks are
        // not trimmed, so " archive" is unknown.
        const CurlReply archived = act(R"({"action":"ARCHIVE"})");
        QCOMPARE(archived.status, 200);
        QCOMPARE(message(archived), u"Archived via triage"_s);
        const Message stored = *m_routes->message(u"ID1"_s);
        QVERIFY(stored.isArchived && !stored.isInbox);
        // The archive through this route posts no notification; clearMail() emptied the list
        // before the test.
        QVERIFY(m_routes->posted.isEmpty());

        const CurlReply blank = act(R"({"action":" archive"})");
        QCOMPARE(blank.status, 400);
        // The name is quoted as it was sent, which gives two spaces: one from the sentence and one
        // from the request.
        QCOMPARE(reason(blank), u"Unknown triage action:  archive"_s);
        QCOMPARE(reason(act(R"({"action":"label","labelName":"Work"})")), u"Unknown triage action: label"_s);
        QCOMPARE(reason(act(R"({"action":"archive"})", u"NOPE"_s)), u"Message not found: NOPE"_s);
    }

    // Each row gives the preset as sent, the preset it must be taken for and the name shown in the
    // reply. Both spellings, NEXT_WEEK and laterToday, are understood; anything unknown, the empty
    // text included, falls back to tomorrow.
    void snoozeSetsThePresetTimeAndMarksRead_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("name");
        QTest::newRow("next week") << u"NEXT_WEEK"_s << int(SnoozePreset::nextWeek) << u"Next Week"_s;
        QTest::newRow("later today") << u"laterToday"_s << int(SnoozePreset::laterToday) << u"Later Today"_s;
        QTest::newRow("unknown") << u"whenever"_s << int(SnoozePreset::tomorrow) << u"Tomorrow Morning"_s;
        QTest::newRow("empty") << QString(u""_s) << int(SnoozePreset::tomorrow) << u"Tomorrow Morning"_s;
    }
    void snoozeSetsThePresetTimeAndMarksRead()
    {
        QFETCH(QString, preset);
        QFETCH(int, expected);
        QFETCH(QString, name);
        // Worked out before the request, because a preset's time depends on the clock. It also
        // tells whether the preset can be offered at this hour at all.
        const std::optional<QDateTime> offered = targetDate(SnoozePreset(expected));
        const CurlReply reply = act(jsonText({{u"action"_s, u"SNOOZE"_s}, {u"snoozePreset"_s, preset}}));
        if (!offered) {
            // "Later Today" from nine in the evening: its time would be tomorrow.
            QCOMPARE(reply.status, 400);
            QVERIFY(!m_routes->message(u"ID1"_s)->snoozedUntil);
            return;
        }
        const QDateTime before = *offered;
        QCOMPARE(reply.status, 200);
        QCOMPARE(message(reply), u"Snoozed until "_s + name);
        const Message stored = *m_routes->message(u"ID1"_s);
        QVERIFY(stored.isRead);
        QVERIFY(stored.snoozedUntil);
        // The server works out the time itself, somewhere between the two calls of targetDate().
        // The stored value must lie between them; comparing for equality could fail when the clock
        // moves on meanwhile.
        QVERIFY(*stored.snoozedUntil >= before && *stored.snoozedUntil <= *targetDate(SnoozePreset(expected)));
        // Next week means Monday at eight in the morning in local time, so the stored moment is
        // converted before its day and hour are compared.
        if (SnoozePreset(expected) == SnoozePreset::nextWeek) {
            const QDateTime local = stored.snoozedUntil->toLocalTime();
            QCOMPARE(local.date().dayOfWeek(), 1);
            QCOMPARE(local.time(), QTime(8, 0));
        }
    }

    void snoozeRefusals()
    {
        // A preset that is absent is refused, while an empty one is taken as tomorrow by the test
        // above.
        const CurlReply noPreset = act(R"({"action":"snooze"})");
        QCOMPARE(noPreset.status, 400);
        QCOMPARE(reason(noPreset), u"snoozePreset required for snooze action"_s);
        // An id that names no row is not reported as snoozed.
        const CurlReply missing = act(R"({"action":"snooze","snoozePreset":"tomorrow"})", u"NOPE"_s);
        QCOMPARE(missing.status, 404);
        QCOMPARE(reason(missing), u"Message not found: NOPE"_s);
        // Neither refused request may have touched the message that does exist.
        QCOMPARE(m_routes->message(u"ID1"_s)->snoozedUntil, std::nullopt);
    }

    // Covers the refusals first and then one queued reply, whose row is read from the store field
    // by field.
    void aReplyGoesToTheOutboxForTheSenderAlone()
    {
        const CurlReply noBody = act(R"({"action":"reply"})");
        QCOMPARE(noBody.status, 400);
        QCOMPARE(reason(noBody), u"replyBody required for reply action"_s);
        QCOMPARE(reason(act(R"({"action":"reply","replyBody":"x"})", u"NOPE"_s)), u"Message not found: NOPE"_s);

        // An empty replyBody is present and therefore accepted; only a missing one is refused. The
        // capital in "Reply" does not matter.
        const CurlReply reply = act(R"({"action":"Reply","replyBody":""})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(message(reply), u"Reply queued via triage"_s);
        // Exactly one row may be waiting, which also shows that the two refused requests before it
        // queued nothing.
        const QList<Message> queued = m_routes->messages(u"outboxStatus = 'sending'"_s);
        QCOMPARE(queued.size(), 1);
        const Message &sent = queued.first();
        QCOMPARE(sent.toAddresses, QStringList{u"sender@example.com"_s});
        QVERIFY(sent.ccAddresses.isEmpty() && sent.bccAddresses.isEmpty());
        QCOMPARE(sent.subject, u"Re: Report"_s);
        QCOMPARE(sent.fromAddress, u"me@example.org"_s);
        QCOMPARE(sent.bodyHTML, std::nullopt);
        // The "-" stands in for an absent body, so this passes only when a body is stored and is
        // empty.
        QVERIFY(sent.bodyText.value_or(u"-"_s).isEmpty());
    }
};

ORVANE_TEST_CLASS(RESTTriageTests)
#include "RESTTriageTests.moc"
