#include "Orvane/PendingNotificationStore.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/Row.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane {

namespace {

QString encodeUserInfo(const QMap<QString, QString> &userInfo)
{
    QJsonObject object;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Values that are not texts are left out: the map only ever holds texts.
QMap<QString, QString> decodeUserInfo(const QString &text)
{
    QMap<QString, QString> userInfo;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString())
            userInfo.insert(it.key(), it.value().toString());
    }
    return userInfo;
}

} // namespace

PendingNotification PendingNotification::from(const NotificationEnvelope &envelope, const QDateTime &dueAt)
{
    return {envelope.identifier, envelope.title,    envelope.body, envelope.categoryIdentifier,
            envelope.userInfo,   envelope.withSound, dueAt};
}

bool DatabasePendingNotificationStore::isReady() const
{
    return m_database.isOpen();
}

orvane::Task<> DatabasePendingNotificationStore::save(PendingNotification notification)
{
    co_await m_database.write([notification](DatabaseConnection &db) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO pending_notifications "
                                  "(identifier, title, body, categoryIdentifier, userInfo, withSound, dueAt) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {notification.identifier, notification.title, notification.body,
                    DatabaseValue(notification.categoryIdentifier), encodeUserInfo(notification.userInfo),
                    notification.withSound ? 1 : 0, notification.dueAt});
    });
}

orvane::Task<> DatabasePendingNotificationStore::remove(QStringList identifiers)
{
    if (identifiers.isEmpty())
        co_return;
    co_await m_database.write([identifiers](DatabaseConnection &db) {
        for (const QStringList &chunk : chunkedIdentifiers(identifiers)) {
            StatementArguments arguments(chunk.cbegin(), chunk.cend());
            db.execute(QStringLiteral("DELETE FROM pending_notifications WHERE identifier IN (%1)")
                           .arg(placeholders(int(chunk.size()))),
                       arguments);
        }
    });
}

orvane::Task<QList<PendingNotification>> DatabasePendingNotificationStore::loadAll()
{
    co_return co_await m_database.read([](DatabaseConnection &db) {
        QList<PendingNotification> stored;
        for (const Row &row : db.fetchAll(QStringLiteral("SELECT * FROM pending_notifications ORDER BY dueAt"))) {
            stored.append({row.text(QStringLiteral("identifier")), row.text(QStringLiteral("title")),
                           row.text(QStringLiteral("body")), row.optionalText(QStringLiteral("categoryIdentifier")),
                           decodeUserInfo(row.text(QStringLiteral("userInfo"))),
                           row.integer(QStringLiteral("withSound")) != 0, row.date(QStringLiteral("dueAt"))});
        }
        return stored;
    });
}

} // namespace orvane
