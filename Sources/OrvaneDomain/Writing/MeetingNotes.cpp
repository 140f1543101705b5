/*
 * Asks a language model for the notes of a meeting discussed in an email and turns its reply into
 * a MeetingNotes value, which noteBody() renders as text. generate() chains the steps: prompt()
 * builds the request, the client sends it and decodeNotes() parses the answer.
 * looksMeetingRelated() is a local test that generate() does not call.
 */
#include "OrvaneDomain/Writing/MeetingNotes.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// 237 bytes, ending with "Subject: ".
constexpr auto meetingNotesInstruction =
    u"Determine whether this email thread contains meeting-related content.\n"
    "If it does, extract meeting notes. Return only JSON with keys:\n"
    "title, summary, attendees, decisions, actionItems.\n"
    "Use empty arrays when a section is absent.\n\n"
    "Subject: ";

constexpr qsizetype maxBodyCharacters = 6000;

// The heading is written even for an empty list. Entries "Ana" and "Bo" give "\n\nAttendees\n-
// Ana\n- Bo", without a line break at the end.
void appendSection(QString &text, QStringView heading, const QStringList &entries)
{
    text += u"\n\n"_s + heading.toString() + u'\n';
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += u'\n';
        text += u"- "_s + entries.at(i);
    }
}

} // namespace

QString MeetingNotes::noteBody() const
{
    QString text = summary;
    appendSection(text, u"Attendees", attendees);
    appendSection(text, u"Decisions", decisions);
    appendSection(text, u"Action Items", actionItems);
    return text;
}

// The parameters are values so that the coroutine owns them while it waits for the reply.
orvane::Task<MeetingNotes> MeetingNotesGenerator::generate(std::shared_ptr<AIServiceClient> client, QString subject,
                                                           QString body, AIService service)
{
    const QString reply = co_await client->complete(prompt(subject, body), service, std::nullopt, 1200, 0.1);
    co_return decodeNotes(reply);
}

QString MeetingNotesGenerator::prompt(const QString &subject, const QString &body)
{
    return QString::fromUtf16(meetingNotesInstruction) + subject + u"\n\nBody:\n"_s + perceived::prefix(body, maxBodyCharacters);
}

MeetingNotes MeetingNotesGenerator::decodeNotes(const QString &reply)
{
    const QString object = AIServiceClient::extractJSONObjectString(reply);
    return json::decode<MeetingNotes>(object.toUtf8());
}

bool MeetingNotesGenerator::looksMeetingRelated(const QString &subject, const QString &body)
{
    const QString text = (subject + u' ' + body).toLower();
    for (const QStringView keyword : {u"meeting", u"agenda", u"minutes", u"attendees", u"action item", u"zoom",
                                      u"teams", u"calendar invite"}) {
        // A plain substring test: "back in five minutes" counts as a meeting because of "minutes".
        if (text.contains(keyword))
            return true;
    }
    return false;
}

} // namespace orvane
