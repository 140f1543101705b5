#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneIntegration/Connectors/OAuthIntegration.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

// Todoist as a connected service: its web host's sign-in and token
// endpoints, the scopes to add tasks and read data, our redirect.
class TodoistOAuthConfig final : public OAuthIntegrationConfig {
public:
    // None when an endpoint address cannot be formed. The texts are kept as
    // given, empty or not.
    static std::shared_ptr<const TodoistOAuthConfig> make(QString clientID, QString clientSecret);

    QString serviceID() const override { return QStringLiteral("todoist"); }
    QString displayName() const override { return QStringLiteral("Todoist"); }
    QUrl authorizationURL() const override { return m_authorizationURL; }
    QUrl tokenURL() const override { return m_tokenURL; }
    QString clientID() const override { return m_clientID; }
    QString clientSecret() const override { return m_clientSecret; }
    QStringList scopes() const override { return {QStringLiteral("task:add"), QStringLiteral("data:read")}; }
    QString callbackScheme() const override { return QStringLiteral("orvane"); }
    QString redirectURI() const override { return QStringLiteral("orvane://oauth/todoist"); }

private:
    TodoistOAuthConfig(QString clientID, QString clientSecret, QUrl authorizationURL, QUrl tokenURL);

    QString m_clientID;
    QString m_clientSecret;
    QUrl m_authorizationURL;
    QUrl m_tokenURL;
};

struct TodoistTask {
    QString id;
    QString content;
    std::optional<QString> description;
    std::optional<QString> projectId;
    qint64 priority = 0;
    QString url;

    // Throws JsonDecodingError when a required member is missing or of
    // another type.
    static TodoistTask fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const TodoistTask &) const = default;
};

struct TodoistProject {
    QString id;
    QString name;
    std::optional<QString> color;
    std::optional<qint64> order;

    static TodoistProject fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const TodoistProject &) const = default;
};

class TodoistError : public OrvaneError {
public:
    enum class Kind { apiError, invalidConfiguration, notAuthenticated };

    static TodoistError apiError(QString text) { return {Kind::apiError, std::move(text)}; }
    static TodoistError invalidConfiguration(QString text) { return {Kind::invalidConfiguration, std::move(text)}; }
    static TodoistError notAuthenticated() { return {Kind::notAuthenticated, {}}; }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    TodoistError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

// A small client of Todoist's REST interface (v2). It keeps no token: each
// call sends the one it is given as a bearer token. Main thread.
class TodoistClient {
public:
    TodoistClient();

    orvane::Task<TodoistTask> createTask(QString accessToken, QString content, std::optional<QString> description,
                                         std::optional<QString> projectID, qint64 priority,
                                         std::optional<QString> dueString);
    orvane::Task<QList<TodoistProject>> fetchProjects(QString accessToken);
    // Whether the token can list the projects; never throws.
    orvane::Task<bool> testConnection(QString accessToken);

    // The sentence of the last failed connection test.
    std::optional<QString> lastError() const { return m_lastError; }

private:
    std::optional<QString> m_lastError;
};

} // namespace orvane
