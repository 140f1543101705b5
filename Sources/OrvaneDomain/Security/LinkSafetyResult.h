#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

namespace orvane {

// The verdict on one link: `url` is the link text as checked, `issues` what
// is wrong with it in the order found (a kind may repeat), and the link is
// safe exactly when nothing was found.
struct LinkSafetyResult {
    enum class LinkIssue {
        mismatchedDisplayText,
        shortenedURL,
        homoglyphDomain,
        ipAddress,
        suspiciousPath,
        nonHTTPS,
        knownPhishing,
        recentlyRegistered,
    };

    QString url;
    bool isSafe = true;
    QList<LinkIssue> issues;

    bool operator==(const LinkSafetyResult &) const = default;
};

inline size_t qHash(LinkSafetyResult::LinkIssue issue, size_t seed = 0) noexcept
{
    return enumHash(issue, seed);
}

template<>
struct EnumText<LinkSafetyResult::LinkIssue> {
    using T = LinkSafetyResult::LinkIssue;
    static constexpr std::pair<T, std::string_view> cases[] = {
        {T::mismatchedDisplayText, "mismatchedDisplayText"},
        {T::shortenedURL, "shortenedURL"},
        {T::homoglyphDomain, "homoglyphDomain"},
        {T::ipAddress, "ipAddress"},
        {T::suspiciousPath, "suspiciousPath"},
        {T::nonHTTPS, "nonHTTPS"},
        {T::knownPhishing, "knownPhishing"},
        {T::recentlyRegistered, "recentlyRegistered"},
    };
};

} // namespace orvane
