#pragma once

#include "OrvaneData/Database/DatabaseConnection.h"

namespace orvane {

// Counts rows of the mail tables whose parent row is missing. Reads only; it
// repairs and logs nothing. Works on any connection, e.g. the one a
// DatabaseManager::read block receives (the three counts of summarize() then
// see one snapshot). Each operation throws the failing query's SQLiteError.
namespace DatabaseReferentialIntegrityAudit {

struct Summary {
    qint64 orphanMessagesMissingAccount = 0;
    qint64 orphanAttachmentsMissingMessage = 0;
    qint64 orphanLabelsMissingAccount = 0;

    bool hasAnyIssue() const
    {
        return orphanMessagesMissingAccount > 0 || orphanAttachmentsMissingMessage > 0 || orphanLabelsMissingAccount > 0;
    }
    bool operator==(const Summary &) const = default;
};

qint64 orphanMessageRowCount(DatabaseConnection &db);
qint64 orphanAttachmentRowCount(DatabaseConnection &db);
qint64 orphanLabelRowCount(DatabaseConnection &db);
// The three counts, in that order; the first failure stops it.
Summary summarize(DatabaseConnection &db);

} // namespace DatabaseReferentialIntegrityAudit
} // namespace orvane
