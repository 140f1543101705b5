#include "OrvaneNetwork/OAuth/TokenEndpoint.h"

#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>

namespace orvane::oauth {

namespace {

QString bodyText(const QByteArray &body)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(body);
    return utf8.hasError() ? QStringLiteral("<unreadable>") : text;
}

struct OAuthErrorBody {
    QString error;
    std::optional<QString> description;
};

// RFC 6749 section 5.2: a JSON object whose "error" is a string; anything
// else is no error body.
std::optional<OAuthErrorBody> oauthError(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const jsonmember::Member<QString> error = jsonmember::read<QString>(object, QLatin1String("error"));
    if (!error.isPresent())
        return std::nullopt;
    const jsonmember::Member<QString> description =
        jsonmember::read<QString>(object, QLatin1String("error_description"));
    if (description.state == jsonmember::State::wrongType)
        return std::nullopt;
    return OAuthErrorBody{error.value,
                          description.isPresent() ? std::optional(description.value) : std::nullopt};
}

struct DecodeProblem {
    QString text;
};

[[noreturn]] void missingMember(const char *name)
{
    throw DecodeProblem{QStringLiteral("required member \"%1\" is missing").arg(QLatin1String(name))};
}

[[noreturn]] void notAString(const char *name)
{
    throw DecodeProblem{QStringLiteral("member \"%1\" is not a string").arg(QLatin1String(name))};
}

[[noreturn]] void notAWholeNumber(const char *name)
{
    throw DecodeProblem{QStringLiteral("member \"%1\" is not a whole number").arg(QLatin1String(name))};
}

QString requiredString(const QJsonObject &object, const char *name)
{
    return jsonmember::required<QString>(
        object, QLatin1String(name), [&] { missingMember(name); }, [&](const QJsonValue &) { notAString(name); });
}

std::optional<QString> optionalString(const QJsonObject &object, const char *name)
{
    return jsonmember::optional<QString>(object, QLatin1String(name), [&](const QJsonValue &) { notAString(name); });
}

qint64 requiredWholeNumber(const QJsonObject &object, const char *name)
{
    const double number = jsonmember::required<double>(
        object, QLatin1String(name), [&] { missingMember(name); }, [&](const QJsonValue &) { notAWholeNumber(name); });
    if (std::trunc(number) != number || std::fabs(number) > 9.0e15)
        notAWholeNumber(name);
    return qint64(number);
}

} // namespace

void validateHTTPResponse(const net::HTTPResponse &response, const QString &context, const QString &provider,
                          OtherOAuthErrors otherErrors)
{
    if (!response.statusCode)
        throw MailProviderError::invalidResponse(QStringLiteral("Non-HTTP response during ") + context);
    const int status = *response.statusCode;
    if (status >= 200 && status < 300)
        return;

    const QString text = bodyText(response.body);
    if (context.contains(QLatin1String("token"), Qt::CaseInsensitive)) {
        if (const std::optional<OAuthErrorBody> error = oauthError(response.body)) {
            const QString message = error->description.value_or(text);
            if (error->error == QLatin1String("invalid_grant"))
                throw MailProviderError::tokenRefreshRejected(provider, error->error, message);
            if (otherErrors == OtherOAuthErrors::refreshFailed)
                throw MailProviderError::tokenRefreshFailed(error->error + QStringLiteral(": ") + message);
        }
    }
    if (status == 401)
        throw MailProviderError::tokenExpired();
    if (status == 429)
        throw MailProviderError::rateLimited(net::RestSession::retryAfterSeconds(response));
    throw MailProviderError::serverError(status, context + QStringLiteral(" failed: ") + text);
}

TokenAnswer parseTokenResponse(const QByteArray &body, const QStringList &fallbackScopes,
                               const QString &detailPrefix)
{
    TokenAnswer answer;
    qint64 expiresIn = 0;
    try {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw DecodeProblem{QStringLiteral("the body is not JSON (%1)").arg(parseError.errorString())};
        if (!document.isObject())
            throw DecodeProblem{QStringLiteral("the body is not a JSON object")};
        const QJsonObject object = document.object();
        answer.token.accessToken = requiredString(object, "access_token");
        answer.token.refreshToken = optionalString(object, "refresh_token");
        answer.token.tokenType = requiredString(object, "token_type");
        expiresIn = requiredWholeNumber(object, "expires_in");
        answer.scope = optionalString(object, "scope");
        answer.idToken = optionalString(object, "id_token");
    } catch (const DecodeProblem &problem) {
        throw MailProviderError::invalidResponse(detailPrefix + problem.text);
    }
    answer.token.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
    answer.token.scopes = answer.scope ? answer.scope->split(u' ', Qt::KeepEmptyParts) : fallbackScopes;
    answer.token.issuedAt = QDateTime::currentDateTimeUtc();
    return answer;
}

} // namespace orvane::oauth
