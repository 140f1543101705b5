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
    // The task may use the function's captures after its first suspension,
    // so a caller awaits it on a copy of the function it keeps alive until
    // then (SMTPProvider::authenticate copies the method into its frame).
    using AccessTokenProvider = std::function<orvane::Task<QString>()>;
    // Told of a token the server refused while our clock still held it
    // good, so that the next one asked for is a renewed one.
    using AccessTokenRefused = std::function<orvane::Task<>(QString accessToken)>;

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
        // None: a refused token ends the attempt.
        AccessTokenRefused accessTokenRefused;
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
    static SMTPAuthMethod xoauth2(QString email, AccessTokenProvider accessToken,
                                  AccessTokenRefused accessTokenRefused = {})
    {
        return SMTPAuthMethod(XOAuth2{std::move(email), std::move(accessToken), std::move(accessTokenRefused)});
    }

    const std::variant<Plain, Login, XOAuth2> &value() const { return m_value; }

private:
    explicit SMTPAuthMethod(std::variant<Plain, Login, XOAuth2> value) : m_value(std::move(value)) {}

    std::variant<Plain, Login, XOAuth2> m_value;
};

} // namespace orvane
