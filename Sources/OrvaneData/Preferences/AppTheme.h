#pragma once

#include "OrvaneCore/Settings/RawValueTable.h"

namespace orvane {

// The appearance the user chose; stored by its raw value.
enum class AppTheme { system, light, dark };

namespace detail {
struct AppThemeRow {
    AppTheme value;
    const char16_t *raw;
};
inline constexpr AppThemeRow appThemes[] = {
    {AppTheme::system, u"system"}, {AppTheme::light, u"light"}, {AppTheme::dark, u"dark"}};
} // namespace detail

inline QString toString(AppTheme theme) { return rawvalues::rawValueOf(detail::appThemes, theme); }
inline std::optional<AppTheme> appThemeFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<AppTheme>(detail::appThemes, rawValue);
}
inline QList<AppTheme> allAppThemes() { return rawvalues::allCasesOf<AppTheme>(detail::appThemes); }

} // namespace orvane
