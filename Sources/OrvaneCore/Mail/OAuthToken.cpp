/*
 * Compares a token's expiry with the system clock in milliseconds; isExpired() is expiresWithin()
 * with no margin.
 */
#include "OrvaneCore/Mail/OAuthToken.h"

namespace orvane {

bool OAuthToken::isExpired() const
{
    return expiresWithin(0);
}

bool OAuthToken::expiresWithin(double seconds) const
{
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    return now + seconds * 1000.0 >= double(expiresAt.toMSecsSinceEpoch());
}

} // namespace orvane
