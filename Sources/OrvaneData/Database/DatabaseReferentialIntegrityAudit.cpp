/*
 * Each count is an anti-join: the LEFT JOIN keeps child rows that have no parent, and the IS NULL
 * test on the parent's id then leaves only those. summarize() runs the three queries one after
 * another on the caller's connection.
 */
#include "OrvaneData/Database/DatabaseReferentialIntegrityAudit.h"

namespace orvane::DatabaseReferentialIntegrityAudit {

qint64 orphanMessageRowCount(DatabaseConnection &db)
{
    // A row whose accountID is itself NULL matches no account, so it counts as an orphan too.
    return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages AS m\n"
                                          "LEFT JOIN accounts AS a ON a.id = m.accountID\n"
                                          "WHERE a.id IS NULL"))
        .value_or(0);
}

qint64 orphanAttachmentRowCount(DatabaseConnection &db)
{
    return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM attachments AS att\n"
                                          "LEFT JOIN messages AS m ON m.id = att.messageID\n"
                                          "WHERE m.id IS NULL"))
        .value_or(0);
}

qint64 orphanLabelRowCount(DatabaseConnection &db)
{
    return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM labels AS l\n"
                                          "LEFT JOIN accounts AS a ON a.id = l.accountID\n"
                                          "WHERE a.id IS NULL"))
        .value_or(0);
}

Summary summarize(DatabaseConnection &db)
{
    // No transaction is opened here: in autocommit mode, another connection's commit between two
    // counts shows up in the later ones.
    Summary summary;
    summary.orphanMessagesMissingAccount = orphanMessageRowCount(db);
    summary.orphanAttachmentsMissingMessage = orphanAttachmentRowCount(db);
    summary.orphanLabelsMissingAccount = orphanLabelRowCount(db);
    return summary;
}

} // namespace orvane::DatabaseReferentialIntegrityAudit
