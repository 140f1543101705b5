#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;

// How far the paging of an account's older mail has come in one folder, as
// the database keeps it (backfill_positions). The batch that moves it writes
// it in the transaction that stores its messages, so a position never names
// mail that is not stored, and both programs page on from the same place.
struct BackfillPosition {
    // An IMAP folder's path; empty for a Gmail mailbox, paged as a whole.
    QString folderPath;
    // IMAP: the UID below which older mail remains, valid only while the
    // folder keeps this UIDVALIDITY (0: the token knew none).
    qint64 uidValidity = 0;
    qint64 low = 0;
    // Gmail: the listing page to read next.
    std::optional<QString> pageToken;
    // Nothing older remains.
    bool done = false;
    bool operator==(const BackfillPosition &) const = default;
};

namespace BackfillPositions {

// The account's stored positions, by folder path.
QList<BackfillPosition> read(DatabaseConnection &db, const QString &accountID);

// Records `position` on an open transaction. A row already further under the
// same UIDVALIDITY stands (the other program may have paged on meanwhile):
// done before not done, else the lower UID; a Gmail page stands only once
// it is done, since listing pages have no order of their own.
void record(DatabaseConnection &db, const QString &accountID, const BackfillPosition &position);

// Forgets the account's positions (its token was reset: paging starts again
// from what the next full pass reads).
void forget(DatabaseConnection &db, const QString &accountID);

} // namespace BackfillPositions

} // namespace orvane
