#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QString>

#include <optional>

namespace orvane {

// One mailbox of a message or an outgoing draft. The address is kept exactly
// as given (not validated, trimmed or lower-cased); an absent and an empty
// display name are different values.
struct EmailAddress {
    QString address;
    std::optional<QString> displayName;

    // The mailbox as it is written in an address header field: the quoted
    // name and the address in angle brackets, or the bare address when the
    // name is absent or empty. Inside the quotes a backslash or quotation
    // mark becomes a quoted pair, and CR, LF and the other control characters
    // become a space: a name decoded from incoming mail must never be able to
    // end the header line it is written into.
    QString rfc5322() const;

    bool operator==(const EmailAddress &) const = default;
};

size_t qHash(const EmailAddress &value, size_t seed = 0) noexcept;

template<>
struct json::Record<EmailAddress> {
    static constexpr auto fields = std::tuple{
        json::field("address", &EmailAddress::address),
        json::field("displayName", &EmailAddress::displayName),
    };
};

} // namespace orvane
