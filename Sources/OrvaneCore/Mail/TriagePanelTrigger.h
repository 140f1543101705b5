#pragma once

#include "OrvaneCore/Mail/EnumText.h"

namespace orvane {

// Which triage action the views are asked to run; `none` when nothing is asked.
enum class TriagePanelTrigger { none, summarize, score, snooze, fullTriage };

inline size_t qHash(TriagePanelTrigger value, size_t seed = 0) noexcept { return enumHash(value, seed); }

} // namespace orvane
