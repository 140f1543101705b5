#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvane {

enum class ExternalCalendarApp { appleCalendar, googleCalendar, fantastical };

// The user's calendar. Main thread.
class CalendarManager {
public:
    // The platform's status numbers.
    static constexpr int notDetermined = 0;
    static constexpr int restricted = 1;
    static constexpr int denied = 2;
    static constexpr int fullAccess = 3;
    static constexpr int writeOnly = 4;

    virtual ~CalendarManager() = default;
    virtual int authorizationStatus() const = 0;
    // True when the program may write events; otherwise sets lastError().
    virtual orvane::Task<bool> requestAccess() = 0;
    virtual std::optional<QString> lastError() const = 0;
    // The new event's identifier, when the app gives one. Throws when the
    // event cannot be made.
    virtual orvane::Task<std::optional<QString>>
    createEventInApp(ExternalCalendarApp app, QString title, QDateTime startDate, QDateTime endDate, bool isAllDay,
                     std::optional<QString> location, std::optional<QString> notes, std::optional<QUrl> url,
                     QStringList attendeeEmails, std::optional<QString> calendarIdentifier) = 0;
};

// Stands in until the program has a calendar: access is never granted, and
// lastError() says the calendar is not available.
class UnavailableCalendarManager final : public CalendarManager {
public:
    int authorizationStatus() const override { return notDetermined; }
    orvane::Task<bool> requestAccess() override;
    std::optional<QString> lastError() const override { return m_lastError; }
    orvane::Task<std::optional<QString>>
    createEventInApp(ExternalCalendarApp app, QString title, QDateTime startDate, QDateTime endDate, bool isAllDay,
                     std::optional<QString> location, std::optional<QString> notes, std::optional<QUrl> url,
                     QStringList attendeeEmails, std::optional<QString> calendarIdentifier) override;

private:
    std::optional<QString> m_lastError;
};

} // namespace orvane
