#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// The counts of the analytics view over a span of dates, both bounds
// inclusive, for one account or all.
class MailAnalytics {
public:
    explicit MailAnalytics(DatabaseManager &database) : m_database(database) {}

    orvane::Task<QList<DailyCount>> dailyCounts(QDateTime from, QDateTime to, std::optional<QString> accountID);
    orvane::Task<QList<SenderCount>> topSenders(QDateTime from, QDateTime to, std::optional<QString> accountID,
                                               int limit = 10);
    orvane::Task<QList<DailyCount>> dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID);
    orvane::Task<QList<SenderCount>> topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID, int limit = 10);
    orvane::Task<QList<ResponseTimeBucket>> fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                    std::optional<QString> accountID);
    orvane::Task<QList<ReadRate>> fetchReadRates(QDateTime from, QDateTime to, std::optional<QString> accountID);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
