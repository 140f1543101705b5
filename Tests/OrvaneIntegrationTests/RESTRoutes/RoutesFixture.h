#pragma once

#include "RESTClient.h"
#include "TestEnvironment.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace orvane::test {

// A private home with a migrated store, the REST server on a free loopback
// port with a known token, and the notifications posted meanwhile. The
// server's message actions are `actions` when given, else local ones over
// the process's repository.
class RoutesFixture {
public:
    explicit RoutesFixture(std::shared_ptr<MessageActions> actions = nullptr);
    ~RoutesFixture();
    RoutesFixture(const RoutesFixture &) = delete;
    RoutesFixture &operator=(const RoutesFixture &) = delete;

    static QString token();

    QString url(const QString &path) const;
    // With the bearer token unless `withToken` is false.
    CurlReply get(const QString &path, bool withToken = true);
    // A JSON body (may be empty: none is sent).
    CurlReply call(const QByteArray &method, const QString &path, const QByteArray &json = {});

    // Rows written straight into the store.
    void insert(const Account &account);
    void insert(const Message &message);
    void insert(const Contact &contact);
    std::optional<Message> message(const QString &id);
    QList<Message> messages(const QString &filter, const QList<QString> &arguments = {});
    void clearMail();

    QList<Notification> posted;

private:
    TestEnvironment m_environment;
    QTemporaryDir m_files;
    std::unique_ptr<LocalRESTServer> m_server;
    QMetaObject::Connection m_watch;
};

Account routesAccount(const QString &id, const QString &email, qint64 sortOrder = 0);
Message routesMessage(const QString &id, const QString &accountID, const QString &subject);

inline QJsonArray jsonArray(const CurlReply &reply)
{
    return QJsonDocument::fromJson(reply.body).array();
}

inline QJsonObject jsonObject(const CurlReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

inline QString reason(const CurlReply &reply)
{
    return jsonObject(reply).value(QStringLiteral("reason")).toString();
}

QByteArray jsonText(const QJsonObject &object);

// Every stored column of a row, for comparing rows whole.
inline bool sameRow(const Message &a, const Message &b)
{
    return Message::table().encode(a) == Message::table().encode(b);
}

} // namespace orvane::test
