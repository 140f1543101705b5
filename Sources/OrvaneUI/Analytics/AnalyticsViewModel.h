/*
 * Holds the dashboard's state in two forms: typed getters for C++ callers, and text getters that
 * turn enums and optionals into plain strings for the QML properties. The four series have no
 * property, so they are reached through the C++ getters and their change signals. Of the
 * properties, isLoading alone can be written from QML; the others change through the C++ setters.
 */
#pragma once

#include "OrvaneUI/Analytics/AnalyticsDateRange.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane::ui {

// The state of a mail-analytics dashboard: messages per day, top senders,
// response-time buckets and read rates over a date range, optionally for one
// account. Nothing fills it yet; each field announces its changes.
class AnalyticsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    // Empty for none.
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString dateRange READ dateRangeText NOTIFY dateRangeChanged)
    Q_PROPERTY(QString selectedAccountID READ selectedAccountIDText NOTIFY selectedAccountIDChanged)

public:
    using QObject::QObject;

    // The series getters return references into the model: a later set call changes what they
    // refer to, so a caller that needs a stable list takes a copy.
    const QList<DailyEmailCount> &dailyCounts() const { return m_dailyCounts; }
    // Taken by value and moved into place, so a caller can hand over a list without copying it.
    void setDailyCounts(QList<DailyEmailCount> counts);
    const QList<TopSender> &topSenders() const { return m_topSenders; }
    void setTopSenders(QList<TopSender> senders);
    const QList<ResponseTimeBucket> &responseTimeBuckets() const { return m_responseTimeBuckets; }
    void setResponseTimeBuckets(QList<ResponseTimeBucket> buckets);
    const QList<ReadRatePoint> &readRatePoints() const { return m_readRatePoints; }
    void setReadRatePoints(QList<ReadRatePoint> points);

    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool loading);
    const std::optional<QString> &lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> error);
    // Folds "no error" into an empty string, since the property is a plain QString; lastError
    // keeps the two apart.
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    AnalyticsDateRange dateRange() const { return m_dateRange; }
    void setDateRange(AnalyticsDateRange range);
    QString dateRangeText() const { return toString(m_dateRange); }
    const std::optional<QString> &selectedAccountID() const { return m_selectedAccountID; }
    void setSelectedAccountID(std::optional<QString> accountID);
    QString selectedAccountIDText() const { return m_selectedAccountID.value_or(QString()); }

Q_SIGNALS:
    void dailyCountsChanged();
    void topSendersChanged();
    void responseTimeBucketsChanged();
    void readRatePointsChanged();
    void isLoadingChanged();
    void lastErrorChanged();
    void dateRangeChanged();
    void selectedAccountIDChanged();

private:
    QList<DailyEmailCount> m_dailyCounts;
    QList<TopSender> m_topSenders;
    QList<ResponseTimeBucket> m_responseTimeBuckets;
    QList<ReadRatePoint> m_readRatePoints;
    bool m_isLoading = false;
    std::optional<QString> m_lastError;
    // A new model starts on the shortest range, which the EnumText table names "7d".
    AnalyticsDateRange m_dateRange = AnalyticsDateRange::sevenDays;
    // Without a value, no single account is chosen; QML then reads an empty string.
    std::optional<QString> m_selectedAccountID;
};

} // namespace orvane::ui
