/*
 * Finds the views of a row by running each view's own query narrowed to the given ids, instead of
 * judging the columns in C++. A writer takes one reading before its change and one after, and
 * movesBetween turns the pair into the views left and entered. canMove tells from column names
 * alone whether a write can matter to these views.
 */
#include "OrvaneDomain/Repository/ViewMembership.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace orvane::ViewMembership {

using namespace Qt::StringLiterals;

namespace {

// The unified views a move, its undo, a copy or a snooze can take a row
// into or out of. Pinned and the Outbox select by columns no move writes.
const QList<ViewSelection::Unified> &placedViews()
{
    using Unified = ViewSelection::Unified;
    // Both readings walk this list in the same order, so a row whose views did not change gets
    // equal lists, which Place's equality relies on.
    static const QList<Unified> views = {Unified::inboxes, Unified::setAside, Unified::sent,
                                         Unified::drafts,  Unified::trash,    Unified::spam,
                                         Unified::allMail, Unified::snoozed};
    return views;
}

// Packs the ids into one JSON array, such as ["a","b"], which json_each unfolds in SQL. However
// many ids there are, the statement needs a single bound value.
QString idListOf(const QStringList &ids)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

} // namespace

const QStringList &placingColumns()
{
    static const QStringList columns{u"folderPath"_s, u"labels"_s, u"isInbox"_s, u"isTrashed"_s, u"isDraft"_s};
    return columns;
}

bool canMove(const QStringList &columns)
{
    // Has to cover the columns that the conditions of the placed views test. If a view comes to
    // select by another column, add it here, or canMove answers false for a write that does move
    // rows.
    static const QSet<QString> selecting{u"isInbox"_s,    u"isDone"_s,  u"labels"_s,     u"isTrashed"_s,
                                         u"isArchived"_s, u"isDraft"_s, u"folderPath"_s, u"accountID"_s,
                                         u"snoozedUntil"_s};
    return std::any_of(columns.cbegin(), columns.cend(),
                       [](const QString &column) { return selecting.contains(column); });
}

// The first query records the stored rows and gathers their accounts; then one query per view
// appends that view's tag to the rows it lists. A stored row that no view lists stays in the
// result with an empty list.
QHash<QString, Place> read(DatabaseConnection &db, const QStringList &ids)
{
    QHash<QString, Place> places;
    if (ids.isEmpty())
        return places;
    const QString list = idListOf(ids);
    QSet<QString> accounts;
    for (const Row &row :
         db.fetchAll(u"SELECT id, accountID, labels FROM messages WHERE id IN (SELECT value FROM json_each(?))"_s,
                     {list})) {
        const QString accountID = row.text(u"accountID"_s);
        places.insert(row.text(u"id"_s), Place{accountID, {}, row.optionalText(u"labels"_s).value_or(QString())});
        accounts.insert(accountID);
    }
    if (places.isEmpty())
        return places;
    // One time serves all the views, so a condition that depends on the time is judged at the same
    // moment for each of them.
    const QDateTime now = RecordClock::now();
    for (const ViewSelection::Unified view : placedViews()) {
        const ViewSelection selection = ViewSelection::unified(view);
        std::optional<MessageRequest> request = FolderPathQuery::messageQuery(selection, accounts, now);
        if (!request)
            continue;
        // The rows by their key, one lookup each, rather than a walk of the
        // view's own index (CROSS JOIN keeps the id list outermost).
        StatementArguments arguments{list};
        // The id list comes first because its placeholder stands before those of the view's where
        // clause.
        arguments.insert(arguments.end(), request->arguments.begin(), request->arguments.end());
        for (const Row &row :
             db.fetchAll(u"SELECT messages.id AS id FROM json_each(?) AS wanted CROSS JOIN messages "
                         u"ON messages.id = wanted.value "_s
                             + request->whereClause(),
                         arguments))
            places[row.text(u"id"_s)].views.append(selection.toString());
    }
    return places;
}

// Walks the union of the ids in both readings, in no particular order. A row in inboxes and
// allMail before, and in allMail and snoozed after, has left inboxes and entered snoozed; allMail
// is not mentioned. Rows with the same views in both are dropped.
QList<MessageMove> movesBetween(const QHash<QString, Place> &before, const QHash<QString, Place> &after)
{
    QList<MessageMove> moves;
    QSet<QString> ids;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        ids.insert(it.key());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        ids.insert(it.key());
    for (const QString &id : std::as_const(ids)) {
        // value() gives an empty Place for a row missing from one reading, so an inserted row
        // enters all its views and a deleted one leaves all of them. The account then comes from
        // the reading that has the row.
        const Place was = before.value(id);
        const Place now = after.value(id);
        MessageMove move{id, now.accountID.isEmpty() ? was.accountID : now.accountID, {}, {}};
        for (const QString &view : was.views)
            if (!now.views.contains(view))
                move.left.append(view);
        for (const QString &view : now.views)
            if (!was.views.contains(view))
                move.entered.append(view);
        if (!move.left.isEmpty() || !move.entered.isEmpty())
            moves.append(std::move(move));
    }
    return moves;
}

} // namespace orvane::ViewMembership
