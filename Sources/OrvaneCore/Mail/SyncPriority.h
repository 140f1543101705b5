#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <optional>

namespace orvane {

// The urgency of a queued sync operation. The underlying value is the raw
// value and orders the cases: the smallest is the most urgent, so the
// built-in comparisons sort realtime < high < normal < low.
enum class SyncPriority : int { realtime = 0, high = 1, normal = 2, low = 3 };

inline size_t qHash(SyncPriority value, size_t seed = 0) noexcept { return enumHash(value, seed); }

constexpr int rawValue(SyncPriority priority) { return static_cast<int>(priority); }

// The case with this raw value; no value outside 0 to 3.
constexpr std::optional<SyncPriority> syncPriorityFromRawValue(int raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<SyncPriority>(raw);
}

} // namespace orvane
