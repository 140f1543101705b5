#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QString>

namespace orvane {

// The opaque cursor of an incremental sync. `value` belongs to the engine that
// made it; `timestamp` is when it was made. Kept per account in the secret
// store in its JSON form (timestamp as seconds since 2001-01-01).
struct SyncToken {
    QString value;
    QDateTime timestamp = QDateTime::currentDateTimeUtc();

    bool operator==(const SyncToken &) const = default;
};

template<>
struct json::Record<SyncToken> {
    static constexpr auto fields = std::tuple{
        json::field("value", &SyncToken::value),
        json::field("timestamp", &SyncToken::timestamp),
    };
};

} // namespace orvane
