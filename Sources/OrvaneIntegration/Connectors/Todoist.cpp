#include "OrvaneIntegration/Connectors/Todoist.h"

#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

#include <chrono>

namespace orvane {

namespace {

using namespace std::chrono_literals;

ORVANE_LOG_CATEGORY(lcTodoist, "Todoist")

// The REST base, "<api host>/rest/v2"; none when it does not form an https
// address.
std::optional<QUrl> restBase()
{
    const QUrl base(ProviderEndpoints::current().todoistAPI + QStringLiteral("/rest/v2"), QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty())
        return std::nullopt;
    return base;
}

QUrl appending(QUrl base, const QString &component)
{
    base.setPath(base.path() + u'/' + component);
    return base;
}

orvane::Task<net::HTTPResponse> send(QByteArray method, QNetworkRequest request, QByteArray body = {})
{
    const QSslConfiguration tls = net::RestSession::providerConfiguration();
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{60s, 60s}, tls);
    co_return co_await session.send(std::move(method), std::move(request), std::move(body));
}

QJsonObject parsedObject(const QByteArray &body, const QString &path)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodingError(path, parseError.errorString(), JsonDecodingError::Kind::malformed);
    if (!document.isObject())
        throw JsonDecodingError(path, QStringLiteral("expected an object"), JsonDecodingError::Kind::typeMismatch);
    return document.object();
}

[[noreturn]] void todoistWrongType(const char *key, const char *expected)
{
    throw JsonDecodingError(QLatin1String(key), QLatin1String(expected), JsonDecodingError::Kind::typeMismatch);
}

// Only a missing member is missing: null is a text of the wrong type.
QString requiredText(const QJsonObject &object, const char *key)
{
    const jsonmember::Member<QString> member = jsonmember::read<QString>(object, QLatin1String(key));
    if (member.state == jsonmember::State::missing)
        throw JsonDecodingError(QLatin1String(key), QStringLiteral("missing"), JsonDecodingError::Kind::missing);
    if (!member.isPresent())
        todoistWrongType(key, "expected a string");
    return member.value;
}

std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    return jsonmember::optional<QString>(object, QLatin1String(key),
                                         [&](const QJsonValue &) { todoistWrongType(key, "expected a string"); });
}

// A whole number that fits 64 bits; fractions and text are refused.
std::optional<qint64> optionalInteger(const QJsonObject &object, const char *key)
{
    const std::optional<double> number = jsonmember::optional<double>(
        object, QLatin1String(key), [&](const QJsonValue &) { todoistWrongType(key, "expected an integer"); });
    if (!number)
        return std::nullopt;
    if (*number != double(qint64(*number)))
        todoistWrongType(key, "expected an integer");
    return qint64(*number);
}

qint64 requiredInteger(const QJsonObject &object, const char *key)
{
    if (const std::optional<qint64> value = optionalInteger(object, key))
        return *value;
    throw JsonDecodingError(QLatin1String(key), QStringLiteral("missing"), JsonDecodingError::Kind::missing);
}

QString invalidURLText()
{
    return QStringLiteral("Invalid Todoist API URL configuration");
}

} // namespace

std::shared_ptr<const TodoistOAuthConfig> TodoistOAuthConfig::make(QString clientID, QString clientSecret)
{
    const QString web = ProviderEndpoints::current().todoistWeb;
    const QUrl authorization(web + QStringLiteral("/oauth/authorize"), QUrl::StrictMode);
    const QUrl token(web + QStringLiteral("/oauth/access_token"), QUrl::StrictMode);
    if (!authorization.isValid() || authorization.host().isEmpty() || !token.isValid())
        return nullptr;
    return std::shared_ptr<const TodoistOAuthConfig>(
        new TodoistOAuthConfig(std::move(clientID), std::move(clientSecret), authorization, token));
}

TodoistOAuthConfig::TodoistOAuthConfig(QString clientID, QString clientSecret, QUrl authorizationURL, QUrl tokenURL)
    : m_clientID(std::move(clientID)), m_clientSecret(std::move(clientSecret)),
      m_authorizationURL(std::move(authorizationURL)), m_tokenURL(std::move(tokenURL))
{
}

TodoistTask TodoistTask::fromJson(const QJsonObject &object)
{
    return {requiredText(object, "id"),         requiredText(object, "content"),
            optionalText(object, "description"), optionalText(object, "project_id"),
            requiredInteger(object, "priority"), requiredText(object, "url")};
}

QJsonObject TodoistTask::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("priority"), priority},
                       {QStringLiteral("url"), url}};
    if (description)
        object.insert(QStringLiteral("description"), *description);
    if (projectId)
        object.insert(QStringLiteral("project_id"), *projectId);
    return object;
}

TodoistProject TodoistProject::fromJson(const QJsonObject &object)
{
    return {requiredText(object, "id"), requiredText(object, "name"), optionalText(object, "color"),
            optionalInteger(object, "order")};
}

QJsonObject TodoistProject::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    if (color)
        object.insert(QStringLiteral("color"), *color);
    if (order)
        object.insert(QStringLiteral("order"), *order);
    return object;
}

QString TodoistError::description() const
{
    switch (m_kind) {
    case Kind::apiError:
        return QStringLiteral("Todoist API error: ") + m_text;
    case Kind::invalidConfiguration:
        return m_text;
    case Kind::notAuthenticated:
        return QStringLiteral("Not authenticated with Todoist. Please connect first.");
    }
    return {};
}

TodoistClient::TodoistClient() = default;

orvane::Task<TodoistTask> TodoistClient::createTask(QString accessToken, QString content,
                                                    std::optional<QString> description,
                                                    std::optional<QString> projectID, qint64 priority,
                                                    std::optional<QString> dueString)
{
    const std::optional<QUrl> base = restBase();
    if (!base)
        throw TodoistError::invalidConfiguration(invalidURLText());
    QNetworkRequest request(appending(*base, QStringLiteral("tasks")));
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Request-Id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1());
    QJsonObject body{{QStringLiteral("content"), content}, {QStringLiteral("priority"), priority}};
    if (description)
        body.insert(QStringLiteral("description"), *description);
    if (projectID)
        body.insert(QStringLiteral("project_id"), *projectID);
    if (dueString)
        body.insert(QStringLiteral("due_string"), *dueString);

    const net::HTTPResponse response =
        co_await send(QByteArrayLiteral("POST"), request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (response.statusCode && *response.statusCode >= 200 && *response.statusCode <= 299)
        co_return TodoistTask::fromJson(parsedObject(response.body, QStringLiteral("task")));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(response.body);
    if (decoder.hasError())
        text.clear();
    qCCritical(lcTodoist, "Todoist createTask failed: %s", qUtf8Printable(privateValue(text)));
    throw TodoistError::apiError(text);
}

orvane::Task<QList<TodoistProject>> TodoistClient::fetchProjects(QString accessToken)
{
    const std::optional<QUrl> base = restBase();
    if (!base)
        throw TodoistError::invalidConfiguration(invalidURLText());
    QNetworkRequest request(appending(*base, QStringLiteral("projects")));
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    const net::HTTPResponse response = co_await send(QByteArrayLiteral("GET"), request);
    if (response.statusCode != 200)
        throw TodoistError::apiError(QStringLiteral("Failed to fetch projects"));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonDecodingError(QStringLiteral("projects"), parseError.errorString(),
                                JsonDecodingError::Kind::malformed);
    if (!document.isArray())
        throw JsonDecodingError(QStringLiteral("projects"), QStringLiteral("expected an array"),
                                JsonDecodingError::Kind::typeMismatch);
    QList<TodoistProject> projects;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            throw JsonDecodingError(QStringLiteral("projects"), QStringLiteral("expected an object"),
                                    JsonDecodingError::Kind::typeMismatch);
        projects.append(TodoistProject::fromJson(value.toObject()));
    }
    co_return projects;
}

orvane::Task<bool> TodoistClient::testConnection(QString accessToken)
{
    QString sentence;
    try {
        (void)co_await fetchProjects(accessToken);
        co_return true;
    } catch (...) {
        sentence = errorDescription(std::current_exception());
    }
    qCCritical(lcTodoist, "Todoist connection test failed: %s", qUtf8Printable(privateValue(sentence)));
    m_lastError = sentence;
    co_return false;
}

} // namespace orvane
