#pragma once

#include "OrvaneCore/Settings/RawValueTable.h"

namespace orvane {

// Which new mail the user wants to hear about; stored by its raw value.
enum class NotificationLevel { all, important, vipOnly, none };

namespace detail {
struct NotificationLevelRow {
    NotificationLevel value;
    const char16_t *raw;
};
inline constexpr NotificationLevelRow notificationLevels[] = {
    {NotificationLevel::all, u"all"},
    {NotificationLevel::important, u"important"},
    {NotificationLevel::vipOnly, u"vipOnly"},
    {NotificationLevel::none, u"none"},
};
} // namespace detail

inline QString toString(NotificationLevel level) { return rawvalues::rawValueOf(detail::notificationLevels, level); }
inline std::optional<NotificationLevel> notificationLevelFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<NotificationLevel>(detail::notificationLevels, rawValue);
}
inline QList<NotificationLevel> allNotificationLevels()
{
    return rawvalues::allCasesOf<NotificationLevel>(detail::notificationLevels);
}

} // namespace orvane
