/*
 * Checks the static helpers of MeetingNotesGenerator on plain strings, with no AI service
 * involved. They are tested in the order a thread would pass through them: the keyword check
 * decides whether it is worth asking, prompt() builds the request, decodeNotes() reads the reply,
 * and noteBody() turns the decoded notes into text.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/Writing/MeetingNotes.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The expected opening of the prompt, spelled out in full so that a changed word in the generator
// shows up as a failure here.
const QString instruction =
    u"Determine whether this email thread contains meeting-related content.\n"
    "If it does, extract meeting notes. Return only JSON with keys:\n"
    "title, summary, attendees, decisions, actionItems.\n"
    "Use empty arrays when a section is absent.\n\n"
    "Subject: "_s;

// A complete reply with all five keys; the empty actionItems shows that an empty array is accepted
// where a missing key is not.
const QString notesJSON =
    uR"({"title":"Sync","summary":"We met.","attendees":["Ana","Bo"],"decisions":["Ship"],"actionItems":[]})"_s;

} // namespace

// The keyword check, the prompt, the reader and the note text.
class MeetingNotesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void meetingRelated_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("related");
        QTest::newRow("agenda in the body, any case") << u"Weekly Sync"_s << u"Agenda attached"_s << true;
        QTest::newRow("subject alone") << u"Zoom call tomorrow"_s << QString() << true;
        QTest::newRow("inside a word: minutes") << u"Five minutes late"_s << QString() << true;
        // Keywords match anywhere in the text, so "Steams" counts because it contains "teams".
        // Such false hits are accepted.
        QTest::newRow("inside a word: teams") << u"Steams sale"_s << QString() << true;
        // Subject and body are joined by one blank before the search: "Next action" and "item for
        // Bo" together contain "action item". In the next row the same blank keeps "meet" and
        // "ing" from forming "meeting".
        QTest::newRow("across the joining blank") << u"Next action"_s << u"item for Bo"_s << true;
        QTest::newRow("split keyword, no blank in it") << u"Let's meet"_s << u"ing soon"_s << false;
        QTest::newRow("nothing") << u"Lunch?"_s << QString() << false;
    }
    void meetingRelated()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(bool, related);
        QCOMPARE(MeetingNotesGenerator::looksMeetingRelated(subject, body), related);
    }

    void promptCutsTheBodyOnly()
    {
        // Pins the length of the literal above, in UTF-8 bytes.
        QCOMPARE(instruction.toUtf8().size(), 237);
        // The subject is longer than the body's limit and must still come through whole. The body
        // has 6001 characters, so just its final "!" is cut.
        const QString subject(7000, u's');
        const QString body = QString(6000, u'b') + u'!';
        QCOMPARE(MeetingNotesGenerator::prompt(subject, body),
                 instruction + subject + u"\n\nBody:\n"_s + body.left(6000));
        QCOMPARE(MeetingNotesGenerator::prompt(u"S"_s, u"short"_s), instruction + u"S\n\nBody:\nshort"_s);
    }

    void decoding_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome");
        // Text before the first brace and after the last one is ignored.
        QTest::newRow("prose around") << u"Notes:\n"_s + notesJSON + u"\nDone."_s << u"ok"_s;
        // The prompt asks for empty arrays, so a missing key is an error, and the error's path
        // names it.
        QTest::newRow("decisions missing")
            << uR"({"title":"t","summary":"s","attendees":[],"actionItems":[]})"_s << u"decoder: decisions"_s;
        QTest::newRow("attendees an object")
            << uR"({"title":"t","summary":"s","attendees":{},"decisions":[],"actionItems":[]})"_s
            << u"decoder: attendees"_s;
        // The last closing brace comes before the first opening one, so there is no span to parse.
        // This is reported as an invalid AI response, not as a decoding error.
        QTest::newRow("} before {") << u"} oops {"_s << u"Received an invalid response from the AI service."_s;
    }
    void decoding()
    {
        QFETCH(QString, reply);
        QFETCH(QString, outcome);
        // Stays "ok" unless one of the handlers below replaces it.
        QString seen = u"ok"_s;
        try {
            MeetingNotesGenerator::decodeNotes(reply);
        } catch (const AIServiceError &error) {
            seen = error.description();
        } catch (const JsonDecodingError &error) {
            seen = u"decoder: "_s + error.path();
        }
        QCOMPARE(seen, outcome);
    }

    void noteText()
    {
        const MeetingNotes notes = MeetingNotesGenerator::decodeNotes(notesJSON);
        QCOMPARE(notes, (MeetingNotes{u"Sync"_s, u"We met."_s, {u"Ana"_s, u"Bo"_s}, {u"Ship"_s}, {}}));
        QCOMPARE(notes.noteBody(), u"We met.\n\nAttendees\n- Ana\n- Bo\n\nDecisions\n- Ship\n\nAction Items\n"_s);
        const MeetingNotes empty{u"t"_s, u"Sum"_s, {}, {}, {}};
        // An empty section keeps its heading, followed by an empty entry list, hence the three
        // line breaks in a row.
        QCOMPARE(empty.noteBody(), u"Sum\n\nAttendees\n\n\nDecisions\n\n\nAction Items\n"_s);
        // Entries as written: no trimming.
        const MeetingNotes spaced{u"t"_s, QString(), {u" x "_s}, {}, {}};
        // The entry " x " follows the "- " marker, which gives two blanks after the dash. An empty
        // summary still leaves its two line breaks in front.
        QVERIFY(spaced.noteBody().startsWith(u"\n\nAttendees\n-  x \n\n"_s));
    }
};

ORVANE_TEST_CLASS(MeetingNotesTests)
#include "MeetingNotesTests.moc"
