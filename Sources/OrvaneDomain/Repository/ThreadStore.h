#pragma once

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orvane {

class DatabaseManager;

// Messages gathered across folders: the messages of one thread and thread
// sizes, the follow-ups that are due and the messages of one day.
class ThreadStore {
public:
    explicit ThreadStore(DatabaseManager &database) : m_database(database) {}

    orvane::Task<QList<Message>> fetchThread(QString threadID);
    // Only threads with more than one message are in the map.
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs);
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts);
    // The local calendar day that holds `date`, half open.
    orvane::Task<QList<Message>> fetchMessagesForDate(QDateTime date, QStringList accountIDs);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
