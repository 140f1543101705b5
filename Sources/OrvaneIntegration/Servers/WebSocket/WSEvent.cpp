/*
 * Writes an event as the compact JSON text that goes to clients, and an instant as its timestamp.
 */
#include "OrvaneIntegration/Servers/WebSocket/WSEvent.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane {

QByteArray WSEvent::toJson() const
{
    // QJsonObject keeps its members sorted by name, at every depth.
    QJsonObject details;
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        details.insert(it.key(), it.value());
    // An event without details still carries "data", as an empty object.
    const QJsonObject object{{QStringLiteral("data"), details},
                             {QStringLiteral("event"), event},
                             {QStringLiteral("timestamp"), timestamp}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString WSEvent::timestampText(const QDateTime &instant)
{
    // 10:30 at UTC+1 is written as 09:30 with a "Z".
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace orvane
