#include "TestRegistry.h"

#include "OrvaneDomain/AI/AIServiceClient.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The text rules of the client: the one-sentence cleaner, the cut of a JSON
// object out of a reply, and the completion prompt.
class AITextTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void singleSentence_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("quoted and padded") << u"  \"Looking forward to it.\"  "_s << u"Looking forward to it."_s;
        QTest::newRow("two sentences") << u"Sure thing! I'll send it tomorrow."_s << u"Sure thing!"_s;
        QTest::newRow("blank line and runs of blanks")
            << u"See you\n\nthere   at   noon"_s << u"See you there at noon"_s;
        QTest::newRow("a full stop before a digit") << u"Version 2.5 is ready"_s << u"Version 2.5 is ready"_s;
        QTest::newRow("an ellipsis") << u"Wait... really"_s << u"Wait..."_s;
        QTest::newRow("an abbreviation ends it") << u"Dr. Smith will call"_s << u"Dr."_s;
        QTest::newRow("two backticks") << u"``"_s << QString();
        QTest::newRow("white space only") << u" \n\t "_s << QString();
        QTest::newRow("typographic quotes stay") << u"\u201cHi\u201d"_s << u"\u201cHi\u201d"_s;
        QTest::newRow("question then more") << u"'Shall we meet?\nThen'"_s << u"Shall we meet?"_s;
    }
    void singleSentence()
    {
        QFETCH(QString, reply);
        QFETCH(QString, sentence);
        QCOMPARE(AIServiceClient::sanitizedSingleSentenceCompletion(reply), sentence);
    }

    void jsonObject_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("fails");
        QTest::newRow("prose around") << u"Here you go: {\"a\":1} Hope that helps."_s << u"{\"a\":1}"_s << false;
        QTest::newRow("a fence with a tag") << u"```json\n{\"a\":{\"b\":2}}\n```"_s << u"{\"a\":{\"b\":2}}"_s << false;
        QTest::newRow("two objects, the whole span") << u"{\"a\":1} and {\"b\":2}."_s << u"{\"a\":1} and {\"b\":2}"_s
                                                     << false;
        QTest::newRow("closing before opening") << u"} then {"_s << QString() << true;
        QTest::newRow("no braces") << u"No JSON here."_s << QString() << true;
        QTest::newRow("only an opening brace") << u"{\"a\":1"_s << QString() << true;
        // A brace carrying a combining mark is another character.
        QTest::newRow("a marked closing brace") << u"{\"a\":1}\u0301"_s << QString() << true;
    }
    void jsonObject()
    {
        QFETCH(QString, reply);
        QFETCH(QString, object);
        QFETCH(bool, fails);
        try {
            QCOMPARE(AIServiceClient::extractJSONObjectString(reply), object);
            QVERIFY(!fails);
        } catch (const AIServiceError &error) {
            QVERIFY(fails);
            QCOMPARE(error.kind(), AIServiceError::Kind::invalidResponse);
        }
    }

    void completionPromptToneLine_data()
    {
        QTest::addColumn<std::optional<QString>>("tone");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << std::optional<QString>() << u"- Match the draft's current tone."_s;
        QTest::newRow("blanks only") << std::optional(u"   "_s) << u"- Match the draft's current tone."_s;
        QTest::newRow("padded words") << std::optional(u"  warm and brief \n"_s) << u"- warm and brief"_s;
    }
    void completionPromptToneLine()
    {
        QFETCH(std::optional<QString>, tone);
        QFETCH(QString, line);
        const QString prompt = AIServiceClient::completionPrompt(u"Dear Ann,\n"_s, u"Subject: Lunch"_s, tone);
        QVERIFY(prompt.endsWith(u"\n"_s + line));
        QVERIFY(prompt.startsWith(u"You are completing an in-progress email draft.\n\nSubject and context:\nSubject: "
                                  "Lunch\n\nExisting draft prefix:\n\"\"\"\nDear Ann,\n\n\"\"\"\n\nWrite exactly one "
                                  "natural next sentence"_s));
    }
};

ORVANE_TEST_CLASS(AITextTests)

#include "AITextTests.moc"
