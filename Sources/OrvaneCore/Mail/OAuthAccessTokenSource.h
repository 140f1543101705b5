#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {

// An OAuth sign-in as a mail engine sees it: a current access token each
// time the engine authenticates a connection. Implemented by the sign-in
// code of each service; calls on one object share one refresh.
class OAuthAccessTokenSource {
public:
    virtual ~OAuthAccessTokenSource() = default;
    virtual orvane::Task<QString> validAccessToken() = 0;
    // The service refused `accessToken` (401) although it was handed out as
    // good: the next validAccessToken() renews it rather than handing it
    // out again.
    virtual orvane::Task<> accessTokenRefused(QString accessToken)
    {
        static_cast<void>(accessToken);
        co_return;
    }
};

} // namespace orvane
