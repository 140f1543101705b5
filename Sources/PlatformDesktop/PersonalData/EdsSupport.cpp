#include "PlatformDesktop/PersonalData/EdsSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QStringList>

namespace orvane::eds {

QString takeError(GError *error, const char *what)
{
    QString text = QString::fromUtf8(what);
    if (error) {
        text += QStringLiteral(": ") + QString::fromUtf8(error->message);
        g_error_free(error);
    }
    return text;
}

bool sourcesServiceAnswers()
{
    const QString service = QStringLiteral("org.gnome.evolution.dataserver.Sources5");
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *interface = bus.interface();
    if (!interface)
        return false;
    if (interface->isServiceRegistered(service))
        return true;
    const QDBusReply<QStringList> activatable = interface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace orvane::eds
