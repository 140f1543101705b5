#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QString>

namespace orvane {

// What the outbox does with a draft from an account when the scan finds
// health information: let it go silently, warn, or stop it.
enum class PHIPAPolicy { allow, warn, block };

inline size_t qHash(PHIPAPolicy policy, size_t seed = 0) noexcept
{
    return enumHash(policy, seed);
}

template<>
struct EnumText<PHIPAPolicy> {
    static constexpr std::pair<PHIPAPolicy, std::string_view> cases[] = {
        {PHIPAPolicy::allow, "allow"},
        {PHIPAPolicy::warn, "warn"},
        {PHIPAPolicy::block, "block"},
    };
};

// The answer of the policy check when the draft holds health information
// and the policy is not allow. `message` is the scanner's recommendation,
// word for word; the matched text itself never leaves the scanner.
struct PHIPAAlert {
    enum class Severity { warning, blocking };

    Severity severity = Severity::warning;
    QString message;
    QString accountID;

    bool operator==(const PHIPAAlert &) const = default;
};

inline size_t qHash(PHIPAAlert::Severity severity, size_t seed = 0) noexcept
{
    return enumHash(severity, seed);
}

template<>
struct EnumText<PHIPAAlert::Severity> {
    static constexpr std::pair<PHIPAAlert::Severity, std::string_view> cases[] = {
        {PHIPAAlert::Severity::warning, "warning"},
        {PHIPAAlert::Severity::blocking, "blocking"},
    };
};

} // namespace orvane
