#pragma once

#include <QString>

namespace orvane {

// What adding a detected event to the calendar came to. The message of
// `failed` and `accessDenied` is meant for the user. Deliberately without
// equality: callers look at the kind.
struct CalendarAddResult {
    enum class Kind { failed, accessDenied, success };

    Kind kind = Kind::success;
    QString message;

    static CalendarAddResult failed(QString message) { return {Kind::failed, std::move(message)}; }
    static CalendarAddResult accessDenied(QString message) { return {Kind::accessDenied, std::move(message)}; }
    static CalendarAddResult success() { return {Kind::success, {}}; }

    bool operator==(const CalendarAddResult &) const = delete;
};

} // namespace orvane
