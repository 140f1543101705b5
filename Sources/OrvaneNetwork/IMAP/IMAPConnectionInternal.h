#pragma once

// Shared by the source files of IMAPConnection only.

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"

#include <QByteArray>

#include <chrono>

namespace orvane::imap {

ORVANE_LOG_CATEGORY(lcIMAPConnection, "IMAPConnection")

// IMAPConnection::commandTimeout as a duration.
std::chrono::milliseconds commandLimit();
// A unit as the server wrote it: "* " or "+ " put back in front.
QByteArray rawLine(const IMAPResponseUnit &unit);

} // namespace orvane::imap
