#include "OrvaneNetwork/Breach/HIBPError.h"

namespace orvane {

HIBPError HIBPError::serverError(int statusCode)
{
    HIBPError error(Kind::serverError);
    error.m_statusCode = statusCode;
    return error;
}

HIBPError HIBPError::networkError(QString underlying)
{
    HIBPError error(Kind::networkError);
    error.m_underlying = std::move(underlying);
    return error;
}

HIBPError HIBPError::invalidEmail()
{
    return HIBPError(Kind::invalidEmail);
}

HIBPError HIBPError::rateLimited()
{
    return HIBPError(Kind::rateLimited);
}

HIBPError HIBPError::unauthorized()
{
    return HIBPError(Kind::unauthorized);
}

QString HIBPError::description() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("HIBP API returned HTTP %1").arg(m_statusCode);
    case Kind::networkError:
        return QStringLiteral("HIBP network error: ") + m_underlying;
    case Kind::invalidEmail:
        return QStringLiteral("Invalid email address for HIBP lookup");
    case Kind::rateLimited:
        return QStringLiteral("HIBP API rate limit exceeded \u2014 retry later");
    case Kind::unauthorized:
        return QStringLiteral("HIBP API key is invalid or missing");
    }
    return {};
}

} // namespace orvane
