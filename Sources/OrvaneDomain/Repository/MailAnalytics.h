#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QCoro/QCoroTask>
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

    QCoro::Task<QList<DailyCount>> dailyCounts(QDateTime from, QDateTime to, std::optional<QString> accountID);
    QCoro::Task<QList<SenderCount>> topSenders(QDateTime from, QDateTime to, std::optional<QString> accountID,
                                               int limit = 10);
    QCoro::Task<QList<DailyCount>> dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID);
    QCoro::Task<QList<SenderCount>> topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID, int limit = 10);
    QCoro::Task<QList<ResponseTimeBucket>> fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                    std::optional<QString> accountID);
    QCoro::Task<QList<ReadRate>> fetchReadRates(QDateTime from, QDateTime to, std::optional<QString> accountID);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
