#pragma once

#include "OrvaneData/Records/Message.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One entry of the outbox list, built from an outgoing messages row. A plain
// copy: nothing in it follows later changes of the row. Identified by `id`;
// deliberately without equality, so every list assignment is announced.
struct OutboxItem {
    QString id;
    QString accountID;
    QStringList to;
    // "(No Subject)" when the row has none; an empty subject stays empty.
    QString subject;
    // The first 120 user-perceived characters of the text body.
    QString snippet;
    QDateTime date;
    // Pending when the row has no outbox state.
    OutboxStatus status = OutboxStatus::pending;
    std::optional<QDateTime> scheduledSendAt;
    std::optional<QString> failureReason;
    // A message the server turned away for now: when its next try starts,
    // and why the last one failed.
    std::optional<QDateTime> nextAttemptAt;
    std::optional<QString> lastAttemptError;

    static constexpr qsizetype snippetLength = 120;

    static OutboxItem from(const Message &message);

    // "Queued", "Sending...", "Delivering...", "Sent", "Failed", or
    // "Scheduled for " and the send time in the user's locale and time zone
    // ("Scheduled" without one).
    QString statusLabel() const;
    // Whether, at `now`, the message waits for a later try.
    bool isWaitingToRetry(const QDateTime &now) const;
    // statusLabel(), or for a message waiting to retry "Will retry at " and
    // the time of its next try, as the send time above.
    QString statusLabel(const QDateTime &now) const;
    // A plain colour name a view maps to its own palette.
    QString statusColor() const;
};

} // namespace orvane
