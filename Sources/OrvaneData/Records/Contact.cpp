#include "OrvaneData/Records/Contact.h"

namespace orvane {

const RecordTable<Contact> &Contact::table()
{
    static const RecordTable<Contact> instance{
        QStringLiteral("contacts"),
        {
            column<&Contact::id>("id"),
            column<&Contact::email>("email"),
            column<&Contact::name>("name"),
            column<&Contact::avatarURL>("avatarURL"),
            column<&Contact::companyName>("companyName"),
            column<&Contact::title>("title"),
            column<&Contact::firstSeenDate>("firstSeenDate"),
            column<&Contact::lastSeenDate>("lastSeenDate"),
            column<&Contact::messageCount>("messageCount"),
            column<&Contact::lastMessageID>("lastMessageID"),
            column<&Contact::enrichmentData>("enrichmentData"),
            column<&Contact::identityClusterID>("identityClusterID"),
            column<&Contact::createdAt>("createdAt"),
            column<&Contact::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

Contact Contact::updatingTimestamp() const
{
    Contact copy = *this;
    copy.updatedAt = RecordClock::now();
    return copy;
}

} // namespace orvane
