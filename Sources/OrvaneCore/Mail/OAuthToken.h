#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One OAuth 2.0 grant. Kept in the secret store in its JSON form, the two
// times as seconds (with fraction) since 2001-01-01T00:00:00Z.
struct OAuthToken {
    QString accessToken;
    std::optional<QString> refreshToken;
    QString tokenType;
    QDateTime expiresAt;
    QStringList scopes;
    QDateTime issuedAt;

    // The current time is at or after `expiresAt`.
    bool isExpired() const;
    // The current time plus `seconds` is at or after `expiresAt`; also true
    // for a token that has already expired.
    bool expiresWithin(double seconds = 300) const;
};

template<>
struct json::Record<OAuthToken> {
    static constexpr auto fields = std::tuple{
        json::field("accessToken", &OAuthToken::accessToken),
        json::field("refreshToken", &OAuthToken::refreshToken),
        json::field("tokenType", &OAuthToken::tokenType),
        json::field("expiresAt", &OAuthToken::expiresAt),
        json::field("scopes", &OAuthToken::scopes),
        json::field("issuedAt", &OAuthToken::issuedAt),
    };
};

} // namespace orvane
