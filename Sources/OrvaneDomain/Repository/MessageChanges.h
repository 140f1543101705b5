#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace orvane {

// What the repository's areas changed in stored messages, told after the
// transaction that changed them committed: the ids of the rows and the
// columns written. A list or a count that shows those rows updates them
// from here instead of reading its whole page again; a change that adds or
// removes rows still goes through the state's list refresh.
//
// Main thread: an area that writes from another thread's loop publishes
// through a queued call.
class MessageChanges : public QObject {
    Q_OBJECT
public:
    static MessageChanges &shared();

    // Tells the change; nothing for no id or no column.
    void publish(QStringList ids, QStringList columns);

    // The columns a statement of ours sets ("UPDATE messages SET a = ?,
    // b = CASE ... END WHERE ..."): each name before an "=" outside
    // parentheses and CASE expressions, between SET and WHERE.
    static QStringList columnsSetBy(const QString &sql);

Q_SIGNALS:
    void messagesChanged(const QStringList &ids, const QStringList &columns);

private:
    MessageChanges() = default;
};

} // namespace orvane
