#pragma once

#include "OrvaneCore/Logging/Log.h"

#include <QString>

#include <exception>

namespace orvane {

ORVANE_LOG_CATEGORY(lcRepository, "MessageRepository")

// One failure for a warning line: the error's family and code, which hold no
// personal data, and its sentence in the private form (a database error can
// name a path).
QString repositoryFailure(const std::exception_ptr &error);

} // namespace orvane
