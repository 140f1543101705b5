/*
 * Ties the SendIdentity fields to the columns of "send_identities" in one table, built on first
 * use, from which RecordStore takes the column names of its statements.
 */
#include "OrvaneData/Records/SendIdentity.h"

namespace orvane {

const RecordTable<SendIdentity> &SendIdentity::table()
{
    static const RecordTable<SendIdentity> instance{
        QStringLiteral("send_identities"),
        {
            column<&SendIdentity::id>("id"),
            column<&SendIdentity::accountID>("accountID"),
            column<&SendIdentity::fromName>("fromName"),
            column<&SendIdentity::fromAddress>("fromAddress"),
            column<&SendIdentity::replyTo>("replyTo"),
            column<&SendIdentity::isDefault>("isDefault"),
        },
    };
    return instance;
}

} // namespace orvane
