#pragma once

#include "OrvaneCore/Foundation/Decimal.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// A receipt, invoice or donation acknowledgement found in a message.
struct DetectedReceipt {
    // The envelope's id.
    QString messageID;
    QString vendor;
    Decimal amount;
    // "CAD" or "USD".
    QString currency;
    // The envelope's date.
    QDateTime date;
    // "donation", "subscription" or "purchase".
    QString category;
    // The subject exactly as received; none without a subject.
    std::optional<QString> description;
    std::optional<QString> orderNumber;

    bool operator==(const DetectedReceipt &) const = default;
};

} // namespace orvane
