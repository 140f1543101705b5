#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

namespace orvane {

// What a breach lookup can fail with, besides a malformed answer
// (JsonDecodingError) and a cancellation.
class HIBPError : public OrvaneError {
public:
    enum class Kind { serverError, networkError, invalidEmail, rateLimited, unauthorized };

    static HIBPError serverError(int statusCode);
    static HIBPError networkError(QString underlying);
    static HIBPError invalidEmail();
    static HIBPError rateLimited();
    static HIBPError unauthorized();

    Kind kind() const { return m_kind; }
    // serverError.
    int statusCode() const { return m_statusCode; }
    // networkError.
    const QString &underlying() const { return m_underlying; }

    QString description() const override;

private:
    explicit HIBPError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    int m_statusCode = 0;
    QString m_underlying;
};

} // namespace orvane
