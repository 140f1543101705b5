#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <functional>

namespace orvane::oauth {

// An XOAUTH2 login of IMAP or SMTP with the token `token` answers. When the
// server refuses a token our clock still holds good (taken back early, or a
// clock that was off when it was issued), `refused` is told, and the login
// is tried once more with the token asked for again, which is then a
// renewed one; a renewal the service refuses fails with its own error,
// which asks for a new sign-in. `login` throws
// MailProviderError::authenticationRequired for a refusal and must leave
// its session ready for another login; without `refused` a refusal ends it.
orvane::Task<> loginRenewingRefusedToken(std::function<orvane::Task<QString>()> token,
                                         std::function<orvane::Task<>(QString)> refused,
                                         std::function<orvane::Task<>(QString)> login);

} // namespace orvane::oauth
