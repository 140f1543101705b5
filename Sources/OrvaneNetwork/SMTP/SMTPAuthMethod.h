#pragma once

#include <QString>

#include "OrvaneCore/Async/Task.h"

#include <functional>
#include <variant>

namespace orvane {

// How an SMTPProvider authenticates. The mechanism is fixed when the provider
// is built; what the server advertises does not change it.
class SMTPAuthMethod {
public:
    // Answers the current access token; may refresh it first, and may throw.
    // Called once per authentication, so every new connection asks again.
    using AccessTokenProvider = std::function<orvane::Task<QString>()>;

    struct Plain {
        QString username;
        QString password;
    };
    struct Login {
        QString username;
        QString password;
    };
    struct XOAuth2 {
        QString email;
        AccessTokenProvider accessToken;
    };

    // SASL PLAIN, the response inside the AUTH command.
    static SMTPAuthMethod plain(QString username, QString password)
    {
        return SMTPAuthMethod(Plain{std::move(username), std::move(password)});
    }
    // LOGIN: user name and password each answer a 334 prompt.
    static SMTPAuthMethod login(QString username, QString password)
    {
        return SMTPAuthMethod(Login{std::move(username), std::move(password)});
    }
    // XOAUTH2 with a bearer token, the response inside the AUTH command.
    static SMTPAuthMethod xoauth2(QString email, AccessTokenProvider accessToken)
    {
        return SMTPAuthMethod(XOAuth2{std::move(email), std::move(accessToken)});
    }

    const std::variant<Plain, Login, XOAuth2> &value() const { return m_value; }

private:
    explicit SMTPAuthMethod(std::variant<Plain, Login, XOAuth2> value) : m_value(std::move(value)) {}

    std::variant<Plain, Login, XOAuth2> m_value;
};

} // namespace orvane
