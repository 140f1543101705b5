#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace orvane {

// One finding of the incoming-mail scan in one message. `detail` says what
// gave it away (the address, the domain, the matched text); the checks
// always fill it, but a stored or received threat may come without one.
struct SecurityThreat {
    enum class ThreatType {
        phishing,
        spoofedSender,
        suspiciousLink,
        urgencyScam,
        trackingPixel,
        homoglyphDomain,
        replyToMismatch,
        phipaViolation,
        breachAlert,
    };

    // Ordered by seriousness: info < warning < critical.
    enum class Severity {
        info,
        warning,
        critical,
    };

    QString id;
    QString messageID;
    ThreatType type = ThreatType::phishing;
    Severity severity = Severity::info;
    QString description;
    std::optional<QString> detail;
    QDateTime detectedAt;

    bool operator==(const SecurityThreat &) const = default;

    // The JSON object of the seven members; "detail" only when present and
    // "detectedAt" as ISO 8601 in UTC with milliseconds, so that a threat
    // read back equals the one written.
    QByteArray toJson() const;
    // Throws JsonDecodingError when a member other than "detail" is missing,
    // has the wrong type, names no case or holds no ISO 8601 time; a null
    // "detail" reads as absent.
    static SecurityThreat fromJson(const QByteArray &json);
};

// The enumerations' order is their declaration order.
inline std::strong_ordering operator<=>(SecurityThreat::Severity a, SecurityThreat::Severity b)
{
    return static_cast<int>(a) <=> static_cast<int>(b);
}

inline size_t qHash(SecurityThreat::ThreatType type, size_t seed = 0) noexcept
{
    return enumHash(type, seed);
}

inline size_t qHash(SecurityThreat::Severity severity, size_t seed = 0) noexcept
{
    return enumHash(severity, seed);
}

template<>
struct EnumText<SecurityThreat::ThreatType> {
    using T = SecurityThreat::ThreatType;
    static constexpr std::pair<T, std::string_view> cases[] = {
        {T::phishing, "phishing"},
        {T::spoofedSender, "spoofedSender"},
        {T::suspiciousLink, "suspiciousLink"},
        {T::urgencyScam, "urgencyScam"},
        {T::trackingPixel, "trackingPixel"},
        {T::homoglyphDomain, "homoglyphDomain"},
        {T::replyToMismatch, "replyToMismatch"},
        {T::phipaViolation, "phipaViolation"},
        {T::breachAlert, "breachAlert"},
    };
};

template<>
struct EnumText<SecurityThreat::Severity> {
    using T = SecurityThreat::Severity;
    static constexpr std::pair<T, std::string_view> cases[] = {
        {T::info, "info"},
        {T::warning, "warning"},
        {T::critical, "critical"},
    };
};

} // namespace orvane
