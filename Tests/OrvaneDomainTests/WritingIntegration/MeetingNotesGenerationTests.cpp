/*
 * Runs the meeting notes generator through the AI client against local stubs and looks at both
 * ends: the request that reaches the service and the notes or error that come back. The fixture
 * starts once for the class, while keys and replies are set up per test. A stub's reply has to be
 * set before the generator is awaited.
 */
#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Writing/MeetingNotes.h"

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Meeting notes against the vendors' stand-ins.
class MeetingNotesGenerationTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void init()
    {
        m_fixture.beginTest();
        // Keys for two services let the tests tell which one was picked.
        m_fixture.storeKeys({AIService::claude, AIService::openAI});
    }
    void cleanup() { m_fixture.endTest(); }

    // No keyword check of its own: "Lunch?" is asked too.
    void generatesFromTheChosenService()
    {
        LlmStub &openAI = m_fixture.stub(AIService::openAI);
        openAI.setReplyText(
            u"```json\n{\"title\":\"Lunch\",\"summary\":\"s\",\"attendees\":[],\"decisions\":[],\"actionItems\":[\"Book\"]}\n```"_s);
        // One character over the limit: the "y" at position 6001 must be missing from the prompt.
        const QString body = QString(6000, u'x') + u'y';
        const MeetingNotes notes =
            ORV_AWAIT(MeetingNotesGenerator::generate(m_fixture.client(), u"Lunch?"_s, body, AIService::openAI));
        QCOMPARE(notes.actionItems, QStringList{u"Book"_s});
        QCOMPARE(openAI.requests().size(), 1);
        // The service passed in is used alone; the other one, though it has a key, gets no
        // request.
        QVERIFY(m_fixture.stub(AIService::claude).requests().isEmpty());
        const QJsonObject sent = openAI.requestBody(0);
        QCOMPARE(sent.value(u"max_tokens"_s).toInt(), 1200);
        QCOMPARE(sent.value(u"temperature"_s).toDouble(), 0.1);
        const QString prompt =
            sent.value(u"messages"_s).toArray().first().toObject().value(u"content"_s).toString();
        QCOMPARE(prompt, MeetingNotesGenerator::prompt(u"Lunch?"_s, body));
        QVERIFY(prompt.endsWith(u"\n\nBody:\n"_s + QString(6000, u'x')));
    }

    void errorsPassThrough()
    {
        m_fixture.stub(AIService::claude).setReplyText(u"Nothing here."_s);
        // With no service named, the request goes to the Claude stub. A reply without an object
        // gives an AIServiceError.
        ORV_AWAIT_THROWS(MeetingNotesGenerator::generate(m_fixture.client(), u"Agenda"_s, QString()), AIServiceError);
        // A proper object that lacks "decisions", so the failure comes from the JSON reader.
        m_fixture.stub(AIService::claude)
            .setReplyText(u"{\"title\":\"t\",\"summary\":\"s\",\"attendees\":[],\"actionItems\":[]}"_s);
        ORV_AWAIT_THROWS(MeetingNotesGenerator::generate(m_fixture.client(), u"Agenda"_s, QString()), JsonDecodingError);
        // One request per call: a reply that cannot be read is not asked for again.
        QCOMPARE(m_fixture.stub(AIService::claude).requests().size(), 2);
    }
};

ORVANE_TEST_CLASS(MeetingNotesGenerationTests)
#include "MeetingNotesGenerationTests.moc"
