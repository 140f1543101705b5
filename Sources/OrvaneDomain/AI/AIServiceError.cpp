#include "OrvaneDomain/AI/AIServiceError.h"

namespace orvane {

AIServiceError AIServiceError::noAPIKey(AIService service)
{
    AIServiceError error(Kind::noAPIKey);
    error.m_service = service;
    return error;
}

AIServiceError AIServiceError::requestFailed(QString text)
{
    AIServiceError error(Kind::requestFailed);
    error.m_text = std::move(text);
    return error;
}

AIServiceError AIServiceError::serverError(int statusCode, QString text)
{
    AIServiceError error(Kind::serverError);
    error.m_statusCode = statusCode;
    error.m_text = std::move(text);
    return error;
}

AIServiceError AIServiceError::phiDetected(QString recommendation)
{
    AIServiceError error(Kind::phiDetected);
    error.m_text = std::move(recommendation);
    return error;
}

AIServiceError AIServiceError::invalidResponse()
{
    return AIServiceError(Kind::invalidResponse);
}

AIServiceError AIServiceError::rateLimited()
{
    return AIServiceError(Kind::rateLimited);
}

AIServiceError AIServiceError::aiDisabled()
{
    return AIServiceError(Kind::aiDisabled);
}

QString AIServiceError::description() const
{
    switch (m_kind) {
    case Kind::noAPIKey:
        return QStringLiteral("No API key configured for ") + ai::displayName(m_service)
               + QStringLiteral(". Add your key in Settings \u2192 AI.");
    case Kind::requestFailed:
        return QStringLiteral("AI request failed: ") + m_text;
    case Kind::serverError:
        return QStringLiteral("AI service error (") + QString::number(m_statusCode) + QStringLiteral("): ") + m_text;
    case Kind::phiDetected:
        return QStringLiteral("Cannot summarize: email may contain patient information. ") + m_text;
    case Kind::invalidResponse:
        return QStringLiteral("Received an invalid response from the AI service.");
    case Kind::rateLimited:
        return QStringLiteral("Rate limited. Please wait a moment and try again.");
    case Kind::aiDisabled:
        return QStringLiteral("AI features are disabled. Enable them in Settings \u2192 AI.");
    }
    return {};
}

} // namespace orvane
