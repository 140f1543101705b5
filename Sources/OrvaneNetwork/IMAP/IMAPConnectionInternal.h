#pragma once

// Shared by the source files of IMAPConnection only.

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"

#include <QByteArray>


namespace orvane::imap {

ORVANE_LOG_CATEGORY(lcIMAPConnection, "IMAPConnection")

// A unit as the server wrote it: "* " or "+ " put back in front.
QByteArray rawLine(const IMAPResponseUnit &unit);

} // namespace orvane::imap
