#include "OrvaneCore/Settings/StructuredSetting.h"

namespace orvane {

std::optional<QJsonValue> StructuredSetting::read() const
{
    const std::optional<QVariant> stored = defaults().object(m_key);
    if (!stored)
        return std::nullopt;
    return QJsonValue::fromVariant(*stored);
}

void StructuredSetting::write(const QJsonValue &value) const
{
    defaults().set(m_key, value.toVariant());
}

} // namespace orvane
