/*
 * Passes published maps through assignObserved, signalling when it returns true, and copies the
 * hash into a key-sorted QVariantMap for QML.
 */
#include "OrvaneDomain/App/StarUpdates.h"

#include "OrvaneDomain/App/ObservedValue.h"

namespace orvane {

QVariantMap StarUpdates::starsMap() const
{
    QVariantMap map;
    for (auto it = m_stars.cbegin(); it != m_stars.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void StarUpdates::publish(QHash<QString, bool> stars)
{
    if (assignObserved(m_stars, std::move(stars)))
        Q_EMIT starsChanged();
}

} // namespace orvane
