#pragma once

namespace orvane::logging {

// What both programs write at the default level: our debug lines only with
// debug logging switched on. QT_LOGGING_RULES and QT_LOGGING_CONF still
// decide over this.
void installLogLevels();

} // namespace orvane::logging
