/*
 * Runs the whole style analysis, from a list of email bodies through the AI client to the profile
 * in the settings. The stub plays the service: a test sets its reply, awaits the analysis, then
 * reads the recorded request and the stored profile. Failing replies start from a profile stored
 * earlier, which must still be there afterwards.
 */
#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Text in front of the object makes the analysis cut the JSON out of the reply, as it must for a
// chatty answer.
const QString profileReply =
    uR"(Here you go: {"tone":"brisk","greetings":["Hi all"],"signOffs":["Best"],"vocabulary":["ship it"],"systemPromptAddition":"Write briskly."})"_s;

// Digs the text of the first message out of a recorded request; index picks the request, the first
// by default.
QString sentPrompt(LlmStub &stub, qsizetype index = 0)
{
    return stub.requestBody(index).value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toString();
}

} // namespace

// The analysis against Anthropic's stand-in: what is sent, what is stored,
// and that a reply that is no profile stores nothing.
class WritingStyleAnalysisTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    LlmStub &claude() { return m_fixture.stub(AIService::claude); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        m_fixture.storeKeys({AIService::claude, AIService::gemini});
    }
    void cleanup() { m_fixture.endTest(); }

    void analyzesTheFirstFiftyAndStores()
    {
        QStringList bodies;
        // Ten more than the analysis uses. The numbered texts show which bodies were taken, so the
        // last 50 or a random choice would fail.
        for (int i = 1; i <= 60; ++i)
            bodies.append(u"Body number %1."_s.arg(i));
        claude().setReplyText(profileReply);
        const WritingStyleProfile profile = ORV_AWAIT(WritingStyleAnalyzer::analyze(m_fixture.client(), bodies));

        QCOMPARE(claude().requests().size(), 1);
        const QJsonObject body = claude().requestBody(0);
        QCOMPARE(body.value(u"max_tokens"_s).toInt(), 1200);
        QCOMPARE(body.value(u"temperature"_s).toDouble(), 0.1);
        const QString prompt = sentPrompt(claude());
        // The prompt ends with body 50, with nothing after it, not even a separator.
        QVERIFY(prompt.endsWith(u"\n\n---\n\nEmail 50:\nBody number 50."_s));
        QVERIFY(!prompt.contains(u"Email 51:"_s));
        // Separators stand between blocks, so 50 emails have 49 of them.
        QCOMPARE(prompt.count(u"\n\n---\n\n"_s), 49);
        // Compares with the prompt built for the first 50 alone, which ties the limit to analyze
        // and not to prompt.
        QCOMPARE(prompt, WritingStyleAnalyzer::prompt(bodies.mid(0, 50)));

        QCOMPARE(profile.systemPromptAddition, u"Write briskly."_s);
        // A second reader on the same settings domain must find the profile that analyze returned,
        // without any call to store in this test.
        UserDefaults reader(UserDefaults::standard().domain());
        QCOMPARE(WritingStyleAnalyzer::load(reader), std::optional(profile));
    }

    // No body still asks: the caller is the one to guard.
    void emptyListStillAsks()
    {
        claude().setReplyText(profileReply);
        ORV_AWAIT(WritingStyleAnalyzer::analyze(m_fixture.client(), {}));
        QCOMPARE(claude().requests().size(), 1);
        QCOMPARE(sentPrompt(claude()), WritingStyleAnalyzer::prompt({}));
        // The prompt is then the bare instruction, with no "Email 1:" heading.
        QVERIFY(sentPrompt(claude()).endsWith(u"composer.\n\n"_s));
    }

    void failuresKeepTheStoredProfile_data()
    {
        // The reply is handed to the stub as an object: "text" for a normal answer, "status" with
        // "body" for an HTTP failure.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("vocabulary missing")
            << QJsonObject{{u"text"_s, uR"({"tone":"t","greetings":[],"signOffs":[],"systemPromptAddition":"s"})"_s}}
            << u"decoder"_s;
        QTest::newRow("greetings a string")
            << QJsonObject{{u"text"_s,
                            uR"({"tone":"t","greetings":"Hi","signOffs":[],"vocabulary":[],"systemPromptAddition":"s"})"_s}}
            << u"decoder"_s;
        QTest::newRow("no object") << QJsonObject{{u"text"_s, u"No idea."_s}}
                                   << u"Received an invalid response from the AI service."_s;
        // The user sees the fixed rate limit message; the service's own "slow down" does not
        // appear in it.
        QTest::newRow("rate limited") << QJsonObject{{u"status"_s, 429}, {u"body"_s, u"slow down"_s}}
                                      << u"Rate limited. Please wait a moment and try again."_s;
    }
    void failuresKeepTheStoredProfile()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        // Differs from the replies in the rows, so an overwrite could not go unnoticed.
        const WritingStyleProfile earlier{u"calm"_s, {}, {}, {u"indeed"_s}, u"Stay calm."_s};
        WritingStyleAnalyzer::store(earlier);
        claude().setReplies({reply});
        // Stays empty if the analysis succeeds, which matches no row and so fails the comparison
        // below.
        QString seen;
        try {
            ORV_AWAIT(WritingStyleAnalyzer::analyze(m_fixture.client(), {u"Hello"_s}));
        } catch (const AIServiceError &failure) {
            seen = failure.description();
        } catch (const JsonDecodingError &) {
            // The path is not checked here; the analyser's decoding tests cover it.
            seen = u"decoder"_s;
        }
        QCOMPARE(seen, error);
        QCOMPARE(WritingStyleAnalyzer::load(), std::optional(earlier));
    }
};

ORVANE_TEST_CLASS(WritingStyleAnalysisTests)
#include "WritingStyleAnalysisTests.moc"
