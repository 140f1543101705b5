#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/AI/AIService.h"

namespace orvane {

// Every failure of a language-model request that is not the transfer's or
// the JSON reader's own, each with its one sentence for the user.
class AIServiceError : public OrvaneError {
public:
    enum class Kind { noAPIKey, requestFailed, serverError, phiDetected, invalidResponse, rateLimited, aiDisabled };

    static AIServiceError noAPIKey(AIService service);
    static AIServiceError requestFailed(QString text);
    // `text` is carried whole: it may be the vendor's whole error body.
    static AIServiceError serverError(int statusCode, QString text);
    static AIServiceError phiDetected(QString recommendation);
    static AIServiceError invalidResponse();
    static AIServiceError rateLimited();
    static AIServiceError aiDisabled();

    Kind kind() const { return m_kind; }
    // noAPIKey.
    AIService service() const { return m_service; }
    // serverError.
    int statusCode() const { return m_statusCode; }
    // requestFailed, serverError, phiDetected.
    const QString &text() const { return m_text; }

    QString description() const override;

private:
    explicit AIServiceError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    AIService m_service = AIService::claude;
    int m_statusCode = 0;
    QString m_text;
};

} // namespace orvane
