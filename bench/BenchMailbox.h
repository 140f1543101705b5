#pragma once

#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QStringList>

namespace bench {

// A deterministic mailbox of `count` messages spread over `accounts`, the
// same for every benchmark that reads a realistic store: dates over three
// years, most mail in the inbox and read, some sent, archived, trashed, spam,
// flagged, snoozed or set aside, a few drafts and fewer in the outbox.
QList<orvane::Message> seedMailbox(int count, const QStringList &accounts);

} // namespace bench
