/*
 * Delivers notifications through one Qt signal: post() emits it, and an observer is a connection
 * whose lambda filters by name.
 */
#include "OrvaneCore/Foundation/NotificationCenter.h"

namespace orvane {

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Not deleted at exit, so code running during static destruction can still reach it.
    static NotificationCenter *center = [] {
        qRegisterMetaType<orvane::Notification>();
        return new NotificationCenter;
    }();
    return *center;
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo)
{
    Q_EMIT posted(Notification{name, object, userInfo});
}

QMetaObject::Connection NotificationCenter::addObserver(const QString &name, QObject *context,
                                                        std::function<void(const Notification &)> handler)
{
    // A queued delivery copies the argument through Qt's metatype system, so the type is
    // registered before connecting; repeating this is harmless.
    qRegisterMetaType<orvane::Notification>();
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const Notification &notification) {
                       if (name.isEmpty() || notification.name == name)
                           handler(notification);
                   });
}

void NotificationCenter::removeObserver(const QMetaObject::Connection &connection)
{
    QObject::disconnect(connection);
}

} // namespace orvane
