#pragma once

#include "AwaitTask.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"

namespace orvane::test {

// A signed-in account whose token never changes; counts how often it is asked.
class FixedToken final : public OAuthAccessTokenSource {
public:
    explicit FixedToken(QString token = QStringLiteral("graph-token")) : m_token(std::move(token)) {}
    int asked = 0;
    orvane::Task<QString> validAccessToken() override
    {
        ++asked;
        co_return m_token;
    }

private:
    QString m_token;
};

// The sentence of the mail error `task` ends with; empty when it succeeds.
template<typename T>
QString mailFailureOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const MailProviderError &error) {
        return error.description();
    }
}

} // namespace orvane::test
