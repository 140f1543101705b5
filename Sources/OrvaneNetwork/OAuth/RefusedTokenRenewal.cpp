#include "OrvaneNetwork/OAuth/RefusedTokenRenewal.h"

#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane::oauth {

orvane::Task<> loginRenewingRefusedToken(std::function<orvane::Task<QString>()> token,
                                         std::function<orvane::Task<>(QString)> refused,
                                         std::function<orvane::Task<>(QString)> login)
{
    // A token that cannot be had ends the attempt before anything is sent.
    const QString first = co_await token();
    bool wasRefused = false;
    try {
        co_await login(first);
    } catch (const MailProviderError &error) {
        if (error.kind() != MailProviderError::Kind::authenticationRequired || !refused)
            throw;
        wasRefused = true;
    }
    if (!wasRefused)
        co_return;
    co_await refused(first);
    const QString renewed = co_await token();
    if (renewed == first)
        throw MailProviderError::authenticationRequired();
    co_await login(renewed);
}

} // namespace orvane::oauth
