#include "OrvaneData/Records/WatchForReply.h"

namespace orvane {

WatchForReply::WatchForReply(QString messageID, std::optional<QString> threadID, QString accountID, QDateTime deadline)
    : m_id(newRecordID())
    , m_messageID(std::move(messageID))
    , m_threadID(std::move(threadID))
    , m_accountID(std::move(accountID))
    , m_deadline(std::move(deadline))
    , m_createdAt(RecordClock::now())
{
}

const RecordTable<WatchForReply> &WatchForReply::table()
{
    static const RecordTable<WatchForReply> instance{
        QStringLiteral("watch_for_reply"),
        {
            column<&WatchForReply::m_id>("id"),
            column<&WatchForReply::m_messageID>("messageID"),
            column<&WatchForReply::m_threadID>("threadID"),
            column<&WatchForReply::m_accountID>("accountID"),
            column<&WatchForReply::m_deadline>("deadline"),
            column<&WatchForReply::firedAt>("firedAt"),
            column<&WatchForReply::dismissedAt>("dismissedAt"),
            column<&WatchForReply::m_createdAt>("createdAt"),
        },
        [] { return WatchForReply(); },
    };
    return instance;
}

} // namespace orvane
