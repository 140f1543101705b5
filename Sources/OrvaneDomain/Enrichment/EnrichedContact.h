#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// What is known about the person behind one address; stored as JSON in the
// address's contacts row. The enrichment service fills in only the domain
// and, while the user allows avatar lookups, the avatar address; the other
// fields keep room for sources that know more.
struct EnrichedContact {
    // Normalised: lower case, without spaces and tabs around it.
    QString email;
    std::optional<QString> displayName;
    std::optional<QString> company;
    std::optional<QString> title;
    // Absolute URL of the avatar image at the avatar service.
    std::optional<QString> photoURL;
    std::optional<QString> linkedinURL;
    std::optional<QString> domain;
    std::optional<QString> location;
    QDateTime enrichedAt = QDateTime::currentDateTimeUtc();

    bool operator==(const EnrichedContact &) const = default;
};

// Absent fields are left out of the object; "email" and "enrichedAt" are
// required when reading.
template<>
struct json::Record<EnrichedContact> {
    using E = EnrichedContact;
    static constexpr auto fields = std::tuple{
        json::field("email", &E::email),
        json::field("displayName", &E::displayName),
        json::field("company", &E::company),
        json::field("title", &E::title),
        json::field("photoURL", &E::photoURL),
        json::field("linkedinURL", &E::linkedinURL),
        json::field("domain", &E::domain),
        json::field("location", &E::location),
        json::field("enrichedAt", &E::enrichedAt),
    };
};

} // namespace orvane
