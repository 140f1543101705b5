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
};

} // namespace orvane
