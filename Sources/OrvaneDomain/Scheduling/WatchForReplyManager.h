#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneData/Records/WatchForReply.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseManager;

// Reminders that a sent message should get a reply by a deadline. Every fact
// about a watch is its row in "watch_for_reply", so both programs see the
// same watches: new mail on the watch's thread closes it (markReplied), and a
// watch whose deadline passes first gets one "No reply" notification
// (checkExpired). Rows are never deleted.
//
// Operations that can fail pass the database manager's error on unchanged.
// Main thread only; operations may interleave at their awaits.
class WatchForReplyManager {
public:
    // The sync pass binds one to the database and clock its account manager
    // works with.
    explicit WatchForReplyManager(DatabaseManager &database, const DateProvider &clock = SystemDateProvider::shared());
    WatchForReplyManager(const WatchForReplyManager &) = delete;
    WatchForReplyManager &operator=(const WatchForReplyManager &) = delete;

    orvane::Task<> watch(QString messageID, std::optional<QString> threadID, QString accountID, QDateTime deadline);
    orvane::Task<> markReplied(QString threadID);
    // The same for the threads of a pass's new mail: one read finds which of
    // them have an open watch, and only those are written and logged, so
    // mail on threads nobody watches costs no write.
    orvane::Task<> markReplied(QStringList threadIDs);
    // A watch on a new message has no conversation to be found by: it ends
    // when new mail names the watched message's Message-ID among those it
    // answers (its In-Reply-To and References), given here.
    orvane::Task<> markAnswered(QStringList answeredMessageIDs);
    orvane::Task<> dismiss(QString watchID);
    orvane::Task<QList<WatchForReply>> allWatches();
    // Neither closed nor dismissed, with the deadline at or before now.
    orvane::Task<QList<WatchForReply>> overdueWatches();
    // Notifies and closes every due watch; never fails. The notification
    // comes before the stamp, so a watch whose stamp fails is notified again
    // by the next pass under the same identifier.
    orvane::Task<> checkExpired();

    static QString notificationIdentifier(const QString &watchID);

private:
    orvane::Task<> fireNotification(WatchForReply watch);

    DatabaseManager &m_database;
    const DateProvider &m_clock;
};

} // namespace orvane
