#include "OrvaneData/Records/Message.h"

#include "OrvaneData/Records/Account.h"

namespace orvane {

const RecordTable<Message> &Message::table()
{
    static const RecordTable<Message> instance{
        QStringLiteral("messages"),
        {
            column<&Message::id>("id"),
            column<&Message::accountID>("accountID"),
            column<&Message::messageIDRfc5322>("messageIDRfc5322"),
            column<&Message::threadID>("threadID"),
            column<&Message::inReplyTo>("inReplyTo"),
            column<&Message::fromAddress>("fromAddress"),
            column<&Message::fromName>("fromName"),
            column<&Message::toAddresses>("toAddresses"),
            column<&Message::ccAddresses>("ccAddresses"),
            column<&Message::bccAddresses>("bccAddresses"),
            column<&Message::subject>("subject"),
            column<&Message::bodyText>("bodyText"),
            column<&Message::bodyHTML>("bodyHTML"),
            column<&Message::snippet>("snippet"),
            column<&Message::date>("date"),
            column<&Message::receivedDate>("receivedDate"),
            column<&Message::isRead>("isRead"),
            column<&Message::isStarred>("isStarred"),
            column<&Message::isTrashed>("isTrashed"),
            column<&Message::isDraft>("isDraft"),
            column<&Message::isArchived>("isArchived"),
            column<&Message::isPinned>("isPinned"),
            column<&Message::isInbox>("isInbox"),
            column<&Message::isDone>("isDone"),
            column<&Message::flagColor>("flagColor"),
            column<&Message::priorityScore>("priorityScore"),
            column<&Message::bundleID>("bundleID"),
            column<&Message::snoozedUntil>("snoozedUntil"),
            column<&Message::screenerStatus>("screenerStatus"),
            column<&Message::providerUID>("providerUID"),
            column<&Message::folderPath>("folderPath"),
            column<&Message::labels>("labels"),
            column<&Message::hasAttachments>("hasAttachments"),
            column<&Message::attachmentCount>("attachmentCount"),
            column<&Message::size>("size"),
            column<&Message::isTrackingEnabled>("isTrackingEnabled"),
            column<&Message::trackingPixelID>("trackingPixelID"),
            column<&Message::openedAt>("openedAt"),
            column<&Message::openCount>("openCount"),
            column<&Message::expirationDate>("expirationDate"),
            column<&Message::expiresAt>("expiresAt"),
            column<&Message::requestReadReceipt>("requestReadReceipt"),
            column<&Message::isMuted>("isMuted"),
            column<&Message::spamScore>("spamScore"),
            column<&Message::remoteImagesLoaded>("remoteImagesLoaded"),
            column<&Message::listUnsubscribeHeader>("listUnsubscribeHeader"),
            column<&Message::outboxStatus>("outboxStatus"),
            column<&Message::scheduledSendAt>("scheduledSendAt"),
            column<&Message::sendFailureReason>("sendFailureReason"),
            column<&Message::createdAt>("createdAt"),
            column<&Message::updatedAt>("updatedAt"),
            column<&Message::sendAttempts>("sendAttempts"),
            column<&Message::firstSendFailureAt>("firstSendFailureAt"),
            column<&Message::nextSendAttemptAt>("nextSendAttemptAt"),
            column<&Message::lastSendError>("lastSendError"),
        },
        // A copy of one blank made once: a default message makes a new record
        // id and reads the clock three times, and decoding then replaces all
        // four (they are required columns). Each decoded row paid for them.
        [] {
            static const Message blank;
            return blank;
        },
    };
    return instance;
}

const ForeignKey &Message::accountForeignKey()
{
    static const ForeignKey key{{QStringLiteral("accountID")}, QStringLiteral("accounts")};
    return key;
}

Message Message::updatingTimestamp() const
{
    Message copy = *this;
    copy.updatedAt = RecordClock::now();
    return copy;
}

RecordRequest<Account> Message::account() const
{
    return requestByID<Account>(accountID);
}

RecordRequest<Message> Account::messages() const
{
    return requestByForeignKey<Message>(Message::accountForeignKey(), id);
}

} // namespace orvane
