#include "OrvaneData/Records/EmailTemplate.h"

#include <limits>

namespace orvane {

const RecordTable<EmailTemplate> &EmailTemplate::table()
{
    static const RecordTable<EmailTemplate> instance{
        QStringLiteral("email_templates"),
        {
            column<&EmailTemplate::id>("id"),
            column<&EmailTemplate::name>("name"),
            column<&EmailTemplate::subject>("subject"),
            column<&EmailTemplate::bodyText>("bodyText"),
            column<&EmailTemplate::bodyHTML>("bodyHTML"),
            column<&EmailTemplate::category>("category"),
            column<&EmailTemplate::shortcut>("shortcut"),
            column<&EmailTemplate::accountID>("accountID"),
            column<&EmailTemplate::usageCount>("usageCount"),
            column<&EmailTemplate::lastUsedAt>("lastUsedAt"),
            column<&EmailTemplate::createdAt>("createdAt"),
            column<&EmailTemplate::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

EmailTemplate EmailTemplate::recordingUsage() const
{
    EmailTemplate copy = *this;
    if (copy.usageCount < std::numeric_limits<qint64>::max())
        ++copy.usageCount;
    copy.lastUsedAt = RecordClock::now();
    copy.updatedAt = RecordClock::now();
    return copy;
}

} // namespace orvane
