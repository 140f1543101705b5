#pragma once

#include "OrvaneCore/Mail/MessageSortOrder.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

// What the message list shares with the rest of the window: its search,
// its order, the rows hidden while their change is under way, the rows it
// shows (which the account manager fetches first, and the keys step
// through), and the requests to read the lists again. The program's state
// keeps these; each announces its own changes. Main thread.
class MessageListState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString searchQuery() const = 0;
    virtual void setSearchQuery(QString query) = 0;
    virtual bool isSearching() const = 0;
    virtual void setIsSearching(bool searching) = 0;
    virtual MessageSortOrder sortOrder() const = 0;
    virtual void setSortOrder(MessageSortOrder order) = 0;
    virtual QSet<QString> pendingRemovalIDs() const = 0;
    virtual void setPendingRemovalIDs(QSet<QString> ids) = 0;
    // Every store, an equal one included, hands the rows on.
    virtual void setVisibleMessageIDs(QStringList ids) = 0;
    virtual void modifyVisibleMessageIDs(const std::function<void(QStringList &)> &change) = 0;
    // Tells the message list and the sidebar to read their lists again.
    virtual void requestRefresh() = 0;

Q_SIGNALS:
    void searchQueryChanged();
    void isSearchingChanged();
    void sortOrderChanged();
    void pendingRemovalIDsChanged();
    // Every requestRefresh(), whoever made it.
    void refreshRequested();
    // An undo changed these messages back in the store; the list reload
    // follows.
    void undoApplied(const QStringList &ids);
};

} // namespace orvane
