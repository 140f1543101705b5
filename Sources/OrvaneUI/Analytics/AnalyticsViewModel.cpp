/*
 * Stores the dashboard's values and announces them. The four series setters replace the whole list
 * and signal on each call, even for equal content, while the other setters return early on an
 * equal value, so setting the same thing twice causes no second update.
 */
#include "OrvaneUI/Analytics/AnalyticsViewModel.h"

namespace orvane::ui {

void AnalyticsViewModel::setDailyCounts(QList<DailyEmailCount> counts)
{
    m_dailyCounts = std::move(counts);
    Q_EMIT dailyCountsChanged();
}

void AnalyticsViewModel::setTopSenders(QList<TopSender> senders)
{
    m_topSenders = std::move(senders);
    Q_EMIT topSendersChanged();
}

void AnalyticsViewModel::setResponseTimeBuckets(QList<ResponseTimeBucket> buckets)
{
    m_responseTimeBuckets = std::move(buckets);
    Q_EMIT responseTimeBucketsChanged();
}

void AnalyticsViewModel::setReadRatePoints(QList<ReadRatePoint> points)
{
    m_readRatePoints = std::move(points);
    Q_EMIT readRatePointsChanged();
}

void AnalyticsViewModel::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void AnalyticsViewModel::setLastError(std::optional<QString> error)
{
    // No error and an empty error text count as different here, so going from one to the other
    // signals although lastErrorText is empty both times.
    if (error == m_lastError)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void AnalyticsViewModel::setDateRange(AnalyticsDateRange range)
{
    if (range == m_dateRange)
        return;
    m_dateRange = range;
    Q_EMIT dateRangeChanged();
}

void AnalyticsViewModel::setSelectedAccountID(std::optional<QString> accountID)
{
    if (accountID == m_selectedAccountID)
        return;
    m_selectedAccountID = std::move(accountID);
    Q_EMIT selectedAccountIDChanged();
}

} // namespace orvane::ui
