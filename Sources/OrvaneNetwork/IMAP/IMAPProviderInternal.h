#pragma once

#include "OrvaneCore/Logging/Log.h"

#include <QString>

#include "OrvaneCore/Async/Task.h"

#include <exception>
#include <memory>

namespace orvane::imap {
// Folder names and other mail data go through privateValue.
ORVANE_LOG_CATEGORY(lcIMAPProvider, "IMAPProvider")

// The user-facing sentence of an error, whatever its kind.
QString errorDescription(const std::exception_ptr &error);

class IMAPConnection;
// Closes a connection, ignoring any failure (LOGOUT refused, socket gone).
orvane::Task<> closeQuietly(std::shared_ptr<IMAPConnection> connection);
} // namespace orvane::imap
