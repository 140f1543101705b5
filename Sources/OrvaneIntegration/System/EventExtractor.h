#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A calendar event candidate taken from one message.
struct ExtractedEvent {
    QString title;
    // "yyyy-MM-dd".
    QString date;
    // "HH:mm", 24-hour clock.
    QString startTime;
    QString endTime;
    std::optional<QString> location;
    std::optional<QString> description;
    QStringList links;
    bool isEvent = false;
    // What identifies the source message: its subject.
    QString sourceEmail;

    // In the system's time zone; nothing when the stamp is not a real day
    // and time (month 13, hour 25).
    std::optional<QDateTime> startDate() const;
    std::optional<QDateTime> endDate() const;
};

// Finds an event by a local rule: the first "yyyy-MM-ddTHH:mm" stamp of the
// subject, then the body. Nothing is sent anywhere.
class EventExtractor {
public:
    // Sender and date are taken for a richer rule and not used.
    static orvane::Task<std::optional<ExtractedEvent>> extractEvent(QString subject, QString body, QString sender,
                                                                     QDateTime date);
    // The instruction a language model would be given; nothing sends it.
    static const QString &extractionPrompt();

private:
    static std::optional<ExtractedEvent> tryLocalExtraction(const QString &subject, const QString &body);
};

} // namespace orvane
