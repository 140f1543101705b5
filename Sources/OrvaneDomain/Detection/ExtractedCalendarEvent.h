#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvane {

// An event found in a message, offered to the user for the calendar.
struct ExtractedCalendarEvent {
    QString title;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    bool isAllDay = false;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
    QStringList attendees;
    QString sourceEmail;
    QString sourceSubject;

    bool operator==(const ExtractedCalendarEvent &) const = default;
};

} // namespace orvane
