#include "OrvaneData/Records/Label.h"

#include "OrvaneData/Records/Account.h"

namespace orvane {

const RecordTable<MailLabel> &MailLabel::table()
{
    static const RecordTable<MailLabel> instance{
        QStringLiteral("labels"),
        {
            column<&MailLabel::id>("id"),
            column<&MailLabel::accountID>("accountID"),
            column<&MailLabel::name>("name"),
            column<&MailLabel::color>("color"),
            column<&MailLabel::providerLabelID>("providerLabelID"),
            column<&MailLabel::isSystem>("isSystem"),
            column<&MailLabel::createdAt>("createdAt"),
            column<&MailLabel::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

const ForeignKey &MailLabel::accountForeignKey()
{
    static const ForeignKey key{{QStringLiteral("accountID")}, QStringLiteral("accounts")};
    return key;
}

MailLabel MailLabel::updatingTimestamp() const
{
    MailLabel copy = *this;
    copy.updatedAt = RecordClock::now();
    return copy;
}

RecordRequest<Account> MailLabel::account() const
{
    return requestByID<Account>(accountID);
}

RecordRequest<MailLabel> Account::labels() const
{
    return requestByForeignKey<MailLabel>(MailLabel::accountForeignKey(), id);
}

} // namespace orvane
