/*
 * Describes the "attachments" table and links its rows to messages in both directions. An
 * attachment finds its message through the stored messageID, and a message finds its attachments
 * by matching that same column against its own id. Message::attachments() is defined here too,
 * beside the foreign key it uses.
 */
#include "OrvaneData/Records/Attachment.h"

#include "OrvaneData/Records/Message.h"

namespace orvane {

const RecordTable<Attachment> &Attachment::table()
{
    static const RecordTable<Attachment> instance{
        QStringLiteral("attachments"),
        {
            column<&Attachment::id>("id"),
            column<&Attachment::messageID>("messageID"),
            column<&Attachment::filename>("filename"),
            column<&Attachment::mimeType>("mimeType"),
            column<&Attachment::size>("size"),
            column<&Attachment::localPath>("localPath"),
            column<&Attachment::downloadState>("downloadState"),
            column<&Attachment::contentID>("contentID"),
            column<&Attachment::isInline>("isInline"),
            column<&Attachment::remotePartID>("remotePartID"),
            column<&Attachment::transferEncoding>("transferEncoding"),
            column<&Attachment::createdAt>("createdAt"),
            column<&Attachment::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

const ForeignKey &Attachment::messageForeignKey()
{
    // The first part names the column in "attachments", the second the table it points to.
    static const ForeignKey key{{QStringLiteral("messageID")}, QStringLiteral("messages")};
    return key;
}

Attachment Attachment::updatingTimestamp() const
{
    Attachment copy = *this;
    // The messageID is copied with the rest, so the new value belongs to the same message.
    copy.updatedAt = RecordClock::now();
    return copy;
}

RecordRequest<Message> Attachment::message() const
{
    return requestByID<Message>(messageID);
}

RecordRequest<Attachment> Message::attachments() const
{
    // The id is the message's own: for a message "m1" the request covers attachments whose
    // messageID is "m1".
    return requestByForeignKey<Attachment>(Attachment::messageForeignKey(), id);
}

} // namespace orvane
