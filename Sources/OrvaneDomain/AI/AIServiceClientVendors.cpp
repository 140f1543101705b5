// The vendors' wires: one POST with a JSON body per completion, the reply
// reduced to the text at the vendor's path.

#include "OrvaneDomain/AI/AIServiceClient.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/AI/AIServiceClientLog.h"
#include "OrvaneNetwork/HTTP/ConnectivityWait.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

namespace orvane {

namespace {

QJsonObject messagesForm(const QString &prompt, const QString &model, qint64 maxTokens, double temperature)
{
    return QJsonObject{{QStringLiteral("model"), model},
                       {QStringLiteral("max_tokens"), maxTokens},
                       {QStringLiteral("temperature"), temperature},
                       {QStringLiteral("messages"),
                        QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                               {QStringLiteral("content"), prompt}}}}};
}

QJsonObject contentsForm(const QString &prompt, const QString &model, qint64 maxTokens, double temperature)
{
    QJsonObject generation{{QStringLiteral("maxOutputTokens"), maxTokens}, {QStringLiteral("temperature"), temperature}};
    // Gemini 2.5 Flash thinks before it answers unless told not to, and its
    // thinking is counted against maxOutputTokens: a short limit (a one-line
    // suggestion, a small JSON object) was spent on thinking and came back
    // without text, a longer one came back cut. The Pro models cannot stop
    // thinking and refuse a budget of 0.
    if (model.startsWith(QLatin1String("gemini-2.5-flash")))
        generation.insert(QStringLiteral("thinkingConfig"), QJsonObject{{QStringLiteral("thinkingBudget"), 0}});
    return QJsonObject{
        {QStringLiteral("contents"),
         QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), prompt}}}}}}},
        {QStringLiteral("generationConfig"), generation}};
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QUrl endpointURL(const QString &text, const char *failure)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw AIServiceError::requestFailed(QString::fromLatin1(failure));
    return url;
}

QNetworkRequest jsonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    return request;
}

// The reply as JSON: the parser's error for text that is no JSON, and
// invalidResponse for JSON that is not an object.
QJsonObject replyObject(const QByteArray &bytes)
{
    const QJsonValue value = json::parse(bytes);
    if (!value.isObject())
        throw AIServiceError::invalidResponse();
    return value.toObject();
}

QJsonObject firstObject(const QJsonValue &value)
{
    if (!value.isArray())
        throw AIServiceError::invalidResponse();
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || !array.first().isObject())
        throw AIServiceError::invalidResponse();
    return array.first().toObject();
}

// Anything but the right kind of value, missing and null included, is a
// reply the client cannot read.
template<typename T>
T vendorMember(const QJsonObject &object, const QString &name)
{
    jsonmember::Member<T> member = jsonmember::read<T>(object, name);
    if (!member.isPresent())
        throw AIServiceError::invalidResponse();
    return std::move(member.value);
}

QJsonObject objectMember(const QJsonObject &object, const QString &name)
{
    return vendorMember<QJsonObject>(object, name);
}

QString stringMember(const QJsonObject &object, const QString &name)
{
    return vendorMember<QString>(object, name);
}

// The success line's excerpt may hold the user's mail; the whole text is
// returned trimmed.
QString loggedAndTrimmed(const char *vendor, const QString &text)
{
    qCInfo(lcAIServiceClient).noquote()
        << QStringLiteral("%1 response: %2...").arg(QLatin1String(vendor), privateValue(perceived::prefix(text, 80)));
    return text.trimmed();
}

// Whether the vendor's own marker of why it stopped names the token limit.
bool stoppedAt(const QJsonObject &object, const QString &member, QLatin1StringView limitReason)
{
    const QJsonValue reason = object.value(member);
    return reason.isString() && reason.toString() == limitReason;
}

// OpenAI answers 429 both for too many requests and for an account whose
// credit or spending limit is used up; only the first passes with a wait.
// The second names itself in the error's type or code.
bool isOutOfQuota(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return false;
    const QLatin1StringView quota("insufficient_quota");
    const QJsonObject fields = error.toObject();
    return fields.value(QStringLiteral("type")).toString() == quota
           || fields.value(QStringLiteral("code")).toString() == quota;
}

} // namespace

orvane::Task<AIServiceClient::VendorAnswer> AIServiceClient::callClaude(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                                  double temperature)
{
    QNetworkRequest request =
        jsonRequest(endpointURL(m_claudeBase + QStringLiteral("/v1/messages"), "Invalid Claude API endpoint URL"));
    request.setRawHeader(QByteArrayLiteral("x-api-key"), apiKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("anthropic-version"), AppConstants::AI::claudeAPIVersion().toUtf8());
    const QByteArray bytes =
        co_await post(std::move(request), compact(messagesForm(prompt, model, maxTokens, temperature)), apiKey);
    const QJsonObject reply = replyObject(bytes);
    const QJsonObject block = firstObject(reply.value(QStringLiteral("content")));
    co_return VendorAnswer{loggedAndTrimmed("Claude", stringMember(block, QStringLiteral("text"))),
                           stoppedAt(reply, QStringLiteral("stop_reason"), QLatin1StringView("max_tokens"))};
}

orvane::Task<AIServiceClient::VendorAnswer> AIServiceClient::callOpenAI(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                                  double temperature)
{
    QNetworkRequest request = jsonRequest(
        endpointURL(m_openAIBase + QStringLiteral("/v1/chat/completions"), "Invalid OpenAI API endpoint URL"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8());
    const QByteArray bytes =
        co_await post(std::move(request), compact(messagesForm(prompt, model, maxTokens, temperature)), apiKey);
    const QJsonObject choice = firstObject(replyObject(bytes).value(QStringLiteral("choices")));
    const QJsonObject message = objectMember(choice, QStringLiteral("message"));
    co_return VendorAnswer{loggedAndTrimmed("OpenAI", stringMember(message, QStringLiteral("content"))),
                           stoppedAt(choice, QStringLiteral("finish_reason"), QLatin1StringView("length"))};
}

orvane::Task<AIServiceClient::VendorAnswer> AIServiceClient::callGemini(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                                  double temperature)
{
    // The model goes into the path as it is; the key never into the query.
    QNetworkRequest request = jsonRequest(endpointURL(
        m_geminiBase + QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"),
        "Invalid Gemini URL"));
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), apiKey.toUtf8());
    const QByteArray bytes = co_await post(std::move(request), compact(contentsForm(prompt, model, maxTokens, temperature)), apiKey);
    const QJsonObject candidate = firstObject(replyObject(bytes).value(QStringLiteral("candidates")));
    const QJsonObject content = objectMember(candidate, QStringLiteral("content"));
    const QJsonObject part = firstObject(content.value(QStringLiteral("parts")));
    co_return VendorAnswer{loggedAndTrimmed("Gemini", stringMember(part, QStringLiteral("text"))),
                           stoppedAt(candidate, QStringLiteral("finishReason"), QLatin1StringView("MAX_TOKENS"))};
}

orvane::Task<QByteArray> AIServiceClient::post(QNetworkRequest request, QByteArray body, QString apiKey)
{
    QElapsedTimer waited;
    waited.start();
    // A server on this machine needs no network path.
    if (!ProviderEndpoints::isLoopbackHost(request.url().host())
        && !co_await net::ConnectivityWait::shared().untilOnline(requestLimit)) {
        throw net::HTTPTransportError(net::HTTPTransportError::Kind::failed,
                                      QStringLiteral("The Internet connection appears to be offline."));
    }
    const auto remaining = std::chrono::milliseconds(requestLimit) - std::chrono::milliseconds(waited.elapsed());
    net::HTTPResponse response;
    if (remaining >= std::chrono::milliseconds(requestLimit) - std::chrono::milliseconds(50)) {
        response = co_await m_session.send(QByteArrayLiteral("POST"), std::move(request), std::move(body));
    } else {
        // The wait for a network counts against the request's minute.
        try {
            response = co_await withTimeout(m_session.send(QByteArrayLiteral("POST"), std::move(request), std::move(body)),
                                            std::max(remaining, std::chrono::milliseconds(1)));
        } catch (const TimeoutError &) {
            throw net::HTTPTransportError(net::HTTPTransportError::Kind::timedOut,
                                          QStringLiteral("The request timed out."));
        }
    }
    validateHTTPResponse(response, apiKey);
    co_return response.body;
}

void AIServiceClient::validateHTTPResponse(const net::HTTPResponse &response, const QString &apiKey)
{
    if (!response.statusCode)
        throw AIServiceError::invalidResponse();
    const int status = *response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    if (status == 429 && !isOutOfQuota(response.body))
        throw AIServiceError::rateLimited();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(response.body);
    if (utf8.hasError())
        text = QStringLiteral("No response body");
    // A vendor that echoes the key it refused must not put it into an error
    // the user sees or a caller logs.
    if (!apiKey.isEmpty())
        text.replace(apiKey, QStringLiteral("<redacted>"));
    throw AIServiceError::serverError(status, text);
}

orvane::Task<QString> AIServiceClient::loadAPIKey(AIService service)
{
    try {
        co_return co_await KeychainManager::shared().loadString(ai::keychainKey(service));
    } catch (const std::exception &error) {
        qCCritical(lcAIServiceClient).noquote()
            << QStringLiteral("Unhandled error in AIServiceClient: %1").arg(errorDescription(error));
    }
    throw AIServiceError::noAPIKey(service);
}

} // namespace orvane
