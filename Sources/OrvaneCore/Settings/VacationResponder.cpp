#include "OrvaneCore/Settings/VacationResponder.h"

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QMutexLocker>

namespace orvane {

QDateTime VacationResponder::defaultEndDate(const QDateTime &from)
{
    const QDateTime end = from.toLocalTime().addDays(7);
    return end.isValid() ? end : from;
}

VacationResponder VacationResponder::madeAt(const QDateTime &now)
{
    VacationResponder record;
    record.startDate = now;
    record.endDate = defaultEndDate(now);
    return record;
}

bool VacationResponder::isActive(const QDateTime &moment) const
{
    return isEnabled && startDate <= moment && moment <= endDate;
}

VacationResponderStore &VacationResponderStore::standard()
{
    static VacationResponderStore store;
    return store;
}

VacationResponder VacationResponderStore::load() const
{
    QMutexLocker lock(&m_setting.lock());
    if (const std::optional<QJsonValue> stored = m_setting.read()) {
        try {
            return json::read<VacationResponder>(*stored);
        } catch (const JsonDecodingError &) {
            // Undecodable: a default record, until the next save().
        }
    }
    return VacationResponder::madeAt(QDateTime::currentDateTime());
}

void VacationResponderStore::save(const VacationResponder &record)
{
    if (!record.startDate.isValid() || !record.endDate.isValid())
        throw GenericError(QStringLiteral("The vacation responder cannot be saved: its dates must be valid."));
    QMutexLocker lock(&m_setting.lock());
    m_setting.write(json::parse(json::encode(record)));
}

} // namespace orvane
