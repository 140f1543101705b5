#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QString>
#include <QStringList>

namespace orvane {

// One breach the lookup service lists for an address, identified by `name`.
// All seven members are required in its JSON form; others are ignored.
struct BreachRecord {
    QString name;
    QString title;
    // May be empty.
    QString domain;
    // As the service sends it.
    QString breachDate;
    QStringList dataClasses;
    bool isVerified = false;
    bool isSensitive = false;

    const QString &id() const { return name; }

    bool operator==(const BreachRecord &) const = default;
};

template<>
struct json::Record<BreachRecord> {
    static constexpr auto fields = std::tuple{
        json::field("Name", &BreachRecord::name),
        json::field("Title", &BreachRecord::title),
        json::field("Domain", &BreachRecord::domain),
        json::field("BreachDate", &BreachRecord::breachDate),
        json::field("DataClasses", &BreachRecord::dataClasses),
        json::field("IsVerified", &BreachRecord::isVerified),
        json::field("IsSensitive", &BreachRecord::isSensitive),
    };
};

} // namespace orvane
