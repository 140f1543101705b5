/*
 * Exercises the steps around the AI call without making one: building the prompt from sent emails,
 * cutting a profile out of a free-form reply, and keeping that profile in the settings. The same
 * sample exists as JSON text and as a value, and the two must stay in step because tests compare
 * one with the other. Each test runs in its own environment, so a profile stored by one is not
 * there for the next.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// A second copy of the instruction, compared character by character with what the analyser builds.
// Changing the wording there means changing it here, and the byte count in promptBlocks as well.
const QString styleInstruction =
    u"Analyze these sent emails and infer the user's writing style.\n"
    "Return only JSON with keys: tone, greetings, signOffs, vocabulary, systemPromptAddition.\n"
    "systemPromptAddition must be a concise instruction suitable for an AI email composer.\n\n"_s;

const QString profileJSON =
    uR"({"tone":"warm","greetings":["Hi"],"signOffs":["Cheers"],"vocabulary":["keen"],"systemPromptAddition":"Be warm."})"_s;

// Field for field the values of profileJSON; decodedValues and storeAndLoad rely on the match.
WritingStyleProfile sampleProfile()
{
    return {u"warm"_s, {u"Hi"_s}, {u"Cheers"_s}, {u"keen"_s}, u"Be warm."_s};
}

// "invalid" for the AI client's invalidResponse, "decoder: <member>" for a
// JSON reader failure, "ok" for a profile.
QString decodeOutcome(const QString &reply)
{
    // Turns the way decoding ends into text, so that one data column covers success and both kinds
    // of failure. An AIServiceError of another kind yields its description, which matches no
    // expected row and shows in the failure message.
    try {
        WritingStyleAnalyzer::decodeProfile(reply);
        return u"ok"_s;
    } catch (const AIServiceError &error) {
        return error.kind() == AIServiceError::Kind::invalidResponse ? u"invalid"_s : error.description();
    } catch (const JsonDecodingError &error) {
        return u"decoder: "_s + error.path();
    }
}

} // namespace

// The analyser's prompt, its reader and the stored profile in the real
// settings file.
class WritingStyleAnalyzerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // share settings either.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void promptBlocks()
    {
        // Guards the copy in this file against an unnoticed edit, apart from the comparison with
        // the analyser on the next line.
        QCOMPARE(styleInstruction.toUtf8().size(), 238);
        QCOMPARE(WritingStyleAnalyzer::prompt({}), styleInstruction);

        // The two sides of the limit: 1600 characters stay whole, while the 1601st, the lone "c",
        // is cut.
        const QString exact(1600, u'a');
        const QString over = QString(1600, u'b') + u'c';
        // A family emoji is seven code points and one character.
        QString families;
        // A family takes eight UTF-16 units, so a cut by QString length would keep 1600 / 8 = 200
        // of them where 1600 are expected.
        for (int i = 0; i < 1601; ++i)
            families += u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        const QString prompt = WritingStyleAnalyzer::prompt({exact, over, QString(), families});
        // The empty third body keeps its heading and number, so the numbers follow the positions
        // in the list.
        const QString expected = styleInstruction + u"Email 1:\n"_s + exact + u"\n\n---\n\nEmail 2:\n"_s + over.left(1600)
                                 + u"\n\n---\n\nEmail 3:\n\n\n---\n\nEmail 4:\n"_s + perceived::prefix(families, 1600);
        QCOMPARE(prompt, expected);
        // The last ":\n" ends the heading of email 4; skipping its two characters leaves just the
        // shortened body to count.
        QCOMPARE(perceived::count(prompt.mid(prompt.lastIndexOf(u":\n"_s) + 2)), 1600);
        // The last family must be whole: a cut inside it would leave a joiner or an earlier member
        // at the end.
        QVERIFY(prompt.endsWith(u"\U0001F467"_s));
    }

    void decoding_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("prose around the object") << u"Sure! Here it is: "_s + profileJSON + u" Hope it helps."_s << u"ok"_s;
        QTest::newRow("code fence") << u"```json\n"_s + profileJSON + u"\n```"_s << u"ok"_s;
        QTest::newRow("extra keys dropped")
            << uR"({"tone":"t","greetings":[],"signOffs":[],"vocabulary":[],"systemPromptAddition":"s","x":1})"_s
            << u"ok"_s;
        QTest::newRow("vocabulary missing")
            << uR"({"tone":"t","greetings":[],"signOffs":[],"systemPromptAddition":"s"})"_s << u"decoder: vocabulary"_s;
        QTest::newRow("greetings a string")
            << uR"({"tone":"t","greetings":"Hi","signOffs":[],"vocabulary":[],"systemPromptAddition":"s"})"_s
            << u"decoder: greetings"_s;
        // Both braces are present, so the text gets as far as the JSON reader and fails there,
        // with an empty path because no member is to blame.
        QTest::newRow("malformed") << u"{\"tone\": }"_s << u"decoder: "_s;
        QTest::newRow("no object") << u"I cannot tell."_s << u"invalid"_s;
        // Having both braces is not enough: with the closing one first there is no object between
        // them, which counts as an invalid response and not as a JSON error.
        QTest::newRow("} before {") << u"} and then {"_s << u"invalid"_s;
    }
    void decoding()
    {
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        QCOMPARE(decodeOutcome(reply), outcome);
    }

    void decodedValues()
    {
        QCOMPARE(WritingStyleAnalyzer::decodeProfile(u"x "_s + profileJSON), sampleProfile());
    }

    // The profile is the JSON object itself in the settings file, and reads
    // back equal from a fresh reader of that file.
    void storeAndLoad()
    {
        QVERIFY(!WritingStyleAnalyzer::load());
        WritingStyleAnalyzer::store(sampleProfile());
        // The file is opened directly below, so the stored value has to be written out first.
        UserDefaults::standard().synchronize();

        QFile file(UserDefaults::standard().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // toObject() gives an empty object for a string, so a profile stored as JSON text would
        // fail the comparison.
        const QJsonObject stored =
            QJsonDocument::fromJson(file.readAll()).object().value(WritingStyleAnalyzer::profileDefaultsKey).toObject();
        QCOMPARE(stored, QJsonDocument::fromJson(profileJSON.toUtf8()).object());

        UserDefaults reader(UserDefaults::standard().domain());
        QCOMPARE(WritingStyleAnalyzer::load(reader), std::optional(sampleProfile()));
    }

    void unreadableStoredValues_data()
    {
        QTest::addColumn<QVariant>("value");
        // The content is a valid profile, but as text; load accepts the object form alone.
        QTest::newRow("the JSON as a string") << QVariant(profileJSON);
        QTest::newRow("a map that is no profile") << QVariant(QVariantMap{{u"tone"_s, u"warm"_s}});
        QTest::newRow("a list") << QVariant(QVariantList{u"warm"_s});
        QTest::newRow("a number") << QVariant(3);
    }
    void unreadableStoredValues()
    {
        QFETCH(QVariant, value);
        UserDefaults::standard().set(WritingStyleAnalyzer::profileDefaultsKey, value);
        // A value of the wrong shape counts as no profile: load returns empty and does not throw.
        QVERIFY(!WritingStyleAnalyzer::load());
        // Loading leaves what is there alone.
        QVERIFY(UserDefaults::standard().hasStoredValue(WritingStyleAnalyzer::profileDefaultsKey));
    }
};

ORVANE_TEST_CLASS(WritingStyleAnalyzerTests)
#include "WritingStyleAnalyzerTests.moc"
