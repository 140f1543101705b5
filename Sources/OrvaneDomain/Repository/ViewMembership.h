#pragma once

#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

class DatabaseConnection;

// Which of the unified views list a row, read inside a write's transaction
// before and after it changes the row, so that the write can say after its
// commit which rows left which views and entered which. Each view is
// tested with the conditions its own list and count use.
namespace ViewMembership {

struct Place {
    QString accountID;
    // The tags of the views listing the row, in a fixed order.
    QStringList views;
    // The row's labels as stored (their JSON list), for a writer that tells
    // which labels its rows took up or gave up.
    QString labels;

    bool operator==(const Place &) const = default;
};

// The columns by which a write that stores or deletes whole rows places
// them in views or takes them out: what a list and a count learn of them
// through.
const QStringList &placingColumns();

// Whether a write of these columns can take a row into or out of one of
// those views.
bool canMove(const QStringList &columns);

// Where each stored row of `ids` is; a row not stored is left out.
QHash<QString, Place> read(DatabaseConnection &db, const QStringList &ids);

// The rows whose views differ between the two readings of the same rows
// (a write moves no row to another account). A row only one of them holds
// (inserted, deleted) is in no view in the other.
QList<MessageMove> movesBetween(const QHash<QString, Place> &before, const QHash<QString, Place> &after);

} // namespace ViewMembership

} // namespace orvane
