#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>

namespace orvane {

// What the reading pane shows after the open message was acted on. Its raw
// value (toString(), also its id) is what the setting
// "general.afterActionBehavior" keeps.
enum class AfterActionBehavior { returnToList, openNext, openPrevious };

inline size_t qHash(AfterActionBehavior value, size_t seed = 0) noexcept { return enumHash(value, seed); }

// The title offered in the general settings.
QString displayName(AfterActionBehavior behavior);

template<>
struct EnumText<AfterActionBehavior> {
    using E = AfterActionBehavior;
    static constexpr std::pair<E, std::string_view> cases[] = {
        {E::returnToList, "return"}, {E::openNext, "next"}, {E::openPrevious, "previous"}};
};

} // namespace orvane
