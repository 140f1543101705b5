#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace orvane {

// The span a dashboard covers, named by its raw value.
enum class AnalyticsDateRange { sevenDays, thirtyDays, ninetyDays, oneYear };

template<>
struct EnumText<AnalyticsDateRange> {
    static constexpr std::pair<AnalyticsDateRange, std::string_view> cases[] = {
        {AnalyticsDateRange::sevenDays, "7d"},
        {AnalyticsDateRange::thirtyDays, "30d"},
        {AnalyticsDateRange::ninetyDays, "90d"},
        {AnalyticsDateRange::oneYear, "1y"},
    };
};

} // namespace orvane

namespace orvane::ui {

// The dashboard's series, each row with an identity of its own for the lists.
struct DailyEmailCount {
    QUuid id = QUuid::createUuid();
    QDateTime date;
    qint64 count = 0;
    std::optional<QString> accountEmail;
};

struct TopSender {
    QUuid id = QUuid::createUuid();
    QString senderName;
    QString senderAddress;
    qint64 count = 0;
};

struct ResponseTimeBucket {
    QUuid id = QUuid::createUuid();
    QString label;
    qint64 count = 0;
};

struct ReadRatePoint {
    QUuid id = QUuid::createUuid();
    QDateTime date;
    double rate = 0.0;
};

} // namespace orvane::ui
