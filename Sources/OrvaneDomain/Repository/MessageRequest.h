#pragma once

#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneData/Database/DatabaseValue.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// Conditions over the messages table, joined with AND, with the values they
// bind in order. Built only from fixed SQL fragments: every value that came
// from a folder path or an account is in `arguments`.
struct MessageRequest {
    QStringList conditions;
    StatementArguments arguments;
    // The indexes a mailbox view's page and count read ("INDEXED BY"); empty
    // leaves the choice to the planner.
    QString pageIndex;
    QString countIndex;
    // The view's entry in "mailbox_counts", which the writes keep, for the
    // count to read in place of counting rows; empty counts rows.
    QString countMailbox;
    // The accounts the request spans, sorted.
    QStringList accountIDs;
    // For the inbox: the moment its snooze condition compares with. The kept
    // count holds the messages snoozed beyond it, which the count takes away.
    std::optional<QDateTime> snoozedBeyond;

    // A folder or label of one account, whose messages are found through
    // their entries in "message_folders": the conditions test the entries'
    // columns, the page walks the folder's entries by date and joins their
    // messages, and the count counts the entries alone.
    struct FolderEntries {
        QString name;
        QString accountID;
        bool labelsOnly = false;
    };
    std::optional<FolderEntries> folderEntries;

    // "WHERE a AND b", or "" without conditions.
    QString whereClause() const;
    // "messages", or "messages INDEXED BY "<index>"" for a named index.
    static QString source(const QString &index);
    // What a page reads from: source(pageIndex), or the folder's entries
    // joined with their messages. Select "messages.*" from it.
    QString pageSource() const;
    // The columns of the page order and its cursor, the date and the id,
    // named as the page source holds them.
    QString dateColumn() const;
    QString idColumn() const;

    void add(const QString &condition) { conditions.append(condition); }
    void add(const QString &condition, DatabaseValue argument)
    {
        conditions.append(condition);
        arguments.push_back(std::move(argument));
    }
};

// The sidebar's selections turned into message requests.
//
// Unified folders (All Inboxes ... Outbox) and bundles span the given
// accounts; an account's own views, labels and server folders need their
// account among them. Anything else (follow-ups, the panels, shared inboxes,
// tags, saved searches) names nothing the repository serves.
namespace FolderPathQuery {

// None when the path names nothing, or names a folder of an account outside
// `accountIDs`, or the account set is empty. `now` is the moment the snooze
// conditions compare with.
std::optional<MessageRequest> messageQuery(const ViewSelection &selection, const QSet<QString> &accountIDs,
                                           const QDateTime &now);

// Whether the view lists snoozed mail, which is ordered by wake-up time:
// the unified Snoozed and an account's own "Snoozed".
bool isSnoozedView(const ViewSelection &selection);

// The statement of a view's page: every column of the request's messages in
// the view's order (isSnoozedView()), with the limit as its last bound value
// after the request's own.
QString pageStatement(const ViewSelection &selection, const MessageRequest &request);
// The statement counting the request's messages and the values it binds: a
// count of rows, or the kept count of the view's mailbox.
struct CountStatement {
    QString sql;
    StatementArguments arguments;
};
CountStatement countStatement(const MessageRequest &request);

} // namespace FolderPathQuery

} // namespace orvane
