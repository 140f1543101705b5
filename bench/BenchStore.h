#pragma once

#include "NotmuchPeer.h"

#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the search benchmarks share: a large encrypted store of the seeded
// mailbox, the same mail for notmuch, and the spread of timed runs.
namespace bench {

// Opens a fresh encrypted store in `folder` holding `accounts` and
// seedMailbox(count, accounts); returns the messages written.
QList<orvane::Message> seedStore(const QString &folder, int count, const QStringList &accounts);

// The messages as notmuch indexes them, each under its account's name.
QList<PeerMessage> peerMessages(const QList<orvane::Message> &messages);

struct Spread {
    double medianMs = 0;
    double p95Ms = 0;
};
Spread spread(QList<double> times);

} // namespace bench
