#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace orvane {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The in-process notification centre: parts that do not know each other post
// a name with an object and a user-info map; observers subscribe by name. An
// observer runs on its context object's thread (queued when the post came from
// another thread) and is removed when the context is destroyed.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter &defaultCenter();

    explicit NotificationCenter(QObject *parent = nullptr) : QObject(parent) {}

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

    // Observes one name; an empty name observes every notification.
    QMetaObject::Connection addObserver(const QString &name, QObject *context,
                                        std::function<void(const Notification &)> handler);
    static void removeObserver(const QMetaObject::Connection &connection);

Q_SIGNALS:
    void posted(const orvane::Notification &notification);
};

} // namespace orvane

Q_DECLARE_METATYPE(orvane::Notification)
