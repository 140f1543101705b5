#pragma once

#include "NotmuchPeer.h"

#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What the search benchmarks share: a large encrypted store of the seeded
// mailbox, the same mail for notmuch, and the spread of timed runs.
namespace bench {

// Opens a fresh encrypted store in `folder` holding `accounts` and
// seedMailbox(count, accounts); returns the messages written.
QList<orvane::Message> seedStore(const QString &folder, int count, const QStringList &accounts);

// Waits, untimed, until the open store's writer has finished the upkeep it
// does when idle (the full-text index's segments merged), as the store is
// once a sync has settled, and prints the index's segments before and after.
// seedStore() calls it.
void settleStore();

// The messages as notmuch indexes them, each under its account's name.
QList<PeerMessage> peerMessages(const QList<orvane::Message> &messages);

struct Spread {
    double medianMs = 0;
    double p95Ms = 0;
    double minMs = 0;
    double maxMs = 0;
};
Spread spread(QList<double> times);
// "min/median/max ms" of `times`.
QString minMedianMax(const QList<double> &times);

// Writes one new message, dated now, into the inbox of `account` through
// the sync's own write, as a message arriving does (`number` makes it
// unique).
void writeNewMessage(const QString &account, int number);

// Closes the open store and opens it again, every connection's kept answers
// and lengths forgotten: what a search asked for the first time after the
// program started meets.
void reopenStore();

// Our side and notmuch's of one measurement, taken in turns ask by ask.
struct Turns {
    QList<double> ours;
    QList<double> theirs;
    QString found;  // what ours found, as `ours` tells it
    int theirHits = 0;
};
// One warm-up of each side, then `runs` turns: `prepare` (untimed, before
// each of our asks, warm-up included), our ask `ours` timed on this
// process's clock, and notmuch's ask of `kind` (whose preparation matches:
// a database opened afresh for a first ask, a message indexed before an ask
// after a new one), which side goes first alternating. Without a session,
// ours alone.
Turns takeTurns(int runs, const std::function<void()> &prepare, const std::function<QString()> &ours,
                NotmuchSession *peer, NotmuchSession::Ask kind, const QString &peerQuery, int pageSize);

} // namespace bench
