#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A row that a write took out of some of the unified views listing it, or
// put into others: its account and the views' tags ("ALL_INBOXES") it left
// and entered.
struct MessageMove {
    QString id;
    QString accountID;
    QStringList left;
    QStringList entered;

    bool operator==(const MessageMove &) const = default;
};

// A label of an account that a write's rows took up or gave up.
struct TouchedLabel {
    QString accountID;
    QString label;

    bool operator==(const TouchedLabel &) const = default;
};

// One write's notice.
struct MessageChange {
    QStringList ids;
    QStringList columns;
    // Set by the writes that can move rows between views (moves, undo, the
    // folder copies): the rows that changed views, each once; empty when
    // none did. Unset: the writer does not know where its rows went.
    std::optional<QList<MessageMove>> moves;
    // Set by the sync's writes: what the server added, changed or took
    // away, rather than what the user did here.
    bool fromServer = false;
    // Set by the sync's writes that store or delete whole rows: each label
    // (of its account) that the rows carried before the write and not after
    // it, or after and not before. Only these can have come to an account's
    // rows or gone from all of them; a label on no row of the write is on
    // neither side. Unset: the writer does not say.
    std::optional<QList<TouchedLabel>> touchedLabels;
    // The rows among `ids` that the write stored anew (the sync's new mail,
    // another process's new rows); empty when there are none or the writer
    // does not say.
    QStringList stored;
    // Set by the notices of what another process (or another connection)
    // wrote: the rows' ids and the columns written are all that is known;
    // rows may have been stored, changed or deleted, entered views or left
    // them. A view reads each of them again where it shows them, and its
    // counts.
    bool fromElsewhere = false;
};

// What the repository's areas changed in stored messages, told after the
// transaction that changed them committed: the ids of the rows and the
// columns written. A list or a count that shows those rows updates them
// from here instead of reading its whole page again. A write that can move
// rows between views says where each went (MessageChange::moves), so that a
// list takes out or puts in only those rows and a count changes by them.
//
// Each repository owns one, and the writers over its store (its areas, the
// engines that write rows of their own) are handed it; a view listens to the
// feed of the repository it reads.
//
// Changes made by other processes on the same store come on the same feed
// (ExternalMessageChanges), marked fromElsewhere.
//
// Main thread: it is made there, and an area that writes from another
// thread's loop publishes through a queued call.
class MessageChanges : public QObject {
    Q_OBJECT
public:
    // Lives on the application's thread wherever it is made.
    MessageChanges();

    // Tells the change; nothing for no id or no column.
    void publish(QStringList ids, QStringList columns);
    void publish(MessageChange change);

    // The columns a statement of ours sets ("UPDATE messages SET a = ?,
    // b = CASE ... END WHERE ..."): each name before an "=" outside
    // parentheses and CASE expressions, between SET and WHERE.
    static QStringList columnsSetBy(const QString &sql);

Q_SIGNALS:
    // Each write's notice, then the same ids and columns alone.
    void changed(const orvane::MessageChange &change);
    void messagesChanged(const QStringList &ids, const QStringList &columns);
};

} // namespace orvane
