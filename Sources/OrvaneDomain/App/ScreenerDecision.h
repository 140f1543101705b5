#pragma once

namespace orvane {

// The user's verdict on a sender held by the screener.
enum class ScreenerDecision { approve, reject, block };

} // namespace orvane
