/*
 * Ties each stored member of Account to its column in "accounts" through one shared table
 * description, and makes the re-stamped copy of an account.
 */
#include "OrvaneData/Records/Account.h"

namespace orvane {

const RecordTable<Account> &Account::table()
{
    // Built on the first call and shared by every later one, so the returned reference stays valid
    // until the program's statics are destroyed. Each entry pairs a member with its column's text;
    // renaming the member alone leaves the column name as it was.
    static const RecordTable<Account> instance{
        QStringLiteral("accounts"),
        {
            column<&Account::id>("id"),
            column<&Account::email>("email"),
            column<&Account::displayName>("displayName"),
            column<&Account::provider>("provider"),
            column<&Account::imapHost>("imapHost"),
            column<&Account::imapPort>("imapPort"),
            column<&Account::smtpHost>("smtpHost"),
            column<&Account::smtpPort>("smtpPort"),
            column<&Account::oauthTokenID>("oauthTokenID"),
            column<&Account::lastSyncedAt>("lastSyncedAt"),
            column<&Account::syncState>("syncState"),
            column<&Account::isEnabled>("isEnabled"),
            column<&Account::sortOrder>("sortOrder"),
            column<&Account::owner>("owner"),
            column<&Account::tier>("tier"),
            column<&Account::color>("color"),
            column<&Account::createdAt>("createdAt"),
            column<&Account::updatedAt>("updatedAt"),
            column<&Account::imapSecurity>("imapSecurity"),
            column<&Account::smtpSecurity>("smtpSecurity"),
            column<&Account::userName>("userName"),
        },
    };
    return instance;
}

Account Account::updatingTimestamp() const
{
    Account copy = *this;
    // Only this field differs from the source: id and createdAt carry over, so the copy still
    // stands for the same account. The result must be used, since the source keeps its old time.
    copy.updatedAt = RecordClock::now();
    return copy;
}

} // namespace orvane
