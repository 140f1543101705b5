#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/AI/AIService.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace orvane {

class AIServiceClient;

// Notes of a meeting a mail thread talks about. Every member is required in
// the JSON form, also an empty list; unknown keys are dropped.
struct MeetingNotes {
    QString title;
    QString summary;
    QStringList attendees;
    QStringList decisions;
    QStringList actionItems;

    // The text of a note (the title is the note's own): the summary, then
    // the three headed lists, entries as "- " lines, written as they are.
    QString noteBody() const;

    bool operator==(const MeetingNotes &) const = default;
};

template<>
struct json::Record<MeetingNotes> {
    using N = MeetingNotes;
    static constexpr auto fields = std::tuple{
        json::field("title", &N::title),
        json::field("summary", &N::summary),
        json::field("attendees", &N::attendees),
        json::field("decisions", &N::decisions),
        json::field("actionItems", &N::actionItems),
    };
};

// Meeting notes drawn from one message by a language model. Holds no state
// and stores nothing; nothing is retried, cached or logged.
class MeetingNotesGenerator {
public:
    // Asks `service` once and reads the notes from its reply. Runs no
    // keyword check of its own: that is the caller's. Keeps nothing between
    // calls.
    static orvane::Task<MeetingNotes> generate(std::shared_ptr<AIServiceClient> client, QString subject, QString body,
                                               AIService service = AIService::claude);

    // The instruction, the whole subject, "\n\nBody:\n" and the body's first
    // 6000 user-perceived characters.
    static QString prompt(const QString &subject, const QString &body);
    // AIServiceError::invalidResponse without a JSON object,
    // JsonDecodingError when the object is not a set of notes.
    static MeetingNotes decodeNotes(const QString &reply);
    // Whether the subject, a blank and the body, lower-cased, contain a
    // meeting keyword anywhere (also inside a longer word).
    static bool looksMeetingRelated(const QString &subject, const QString &body);

private:
    MeetingNotesGenerator() = default;
};

} // namespace orvane
