#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QObject>

#include <optional>

namespace orvane {

// What an inbox list sorts by. Not the window's MessageSortOrder.
enum class MessageSortField { date, sender, subject, size };

template<>
struct EnumText<MessageSortField> {
    static constexpr std::pair<MessageSortField, std::string_view> cases[] = {
        {MessageSortField::date, "date"},
        {MessageSortField::sender, "sender"},
        {MessageSortField::subject, "subject"},
        {MessageSortField::size, "size"},
    };
};

// Which messages an inbox list keeps.
enum class FilterMode { all, unread, starred, attachments };

template<>
struct EnumText<FilterMode> {
    static constexpr std::pair<FilterMode, std::string_view> cases[] = {
        {FilterMode::all, "all"},
        {FilterMode::unread, "unread"},
        {FilterMode::starred, "starred"},
        {FilterMode::attachments, "attachments"},
    };
};

// The state of a message-list screen: the messages loaded so far and the
// selection, the sort and the filter, the search text, loading and paging.
// Nothing makes one yet and it has no operations of its own; each field
// announces its changes, the filtered list included (it is kept, not
// derived on reading).
class InboxViewModel : public QObject {
    Q_OBJECT

public:
    explicit InboxViewModel(QObject *parent = nullptr) : QObject(parent) {}

    const QList<Message> &messages() const { return m_messages; }
    void setMessages(QList<Message> messages) { assign(m_messages, std::move(messages), &InboxViewModel::messagesChanged); }
    const std::optional<Message> &selectedMessage() const { return m_selectedMessage; }
    void setSelectedMessage(std::optional<Message> message)
    {
        assign(m_selectedMessage, std::move(message), &InboxViewModel::selectedMessageChanged);
    }
    MessageSortField sortOrder() const { return m_sortOrder; }
    void setSortOrder(MessageSortField field) { assign(m_sortOrder, field, &InboxViewModel::sortOrderChanged); }
    bool sortAscending() const { return m_sortAscending; }
    void setSortAscending(bool ascending) { assign(m_sortAscending, ascending, &InboxViewModel::sortAscendingChanged); }
    FilterMode filterMode() const { return m_filterMode; }
    void setFilterMode(FilterMode mode) { assign(m_filterMode, mode, &InboxViewModel::filterModeChanged); }
    const QString &searchQuery() const { return m_searchQuery; }
    void setSearchQuery(QString query) { assign(m_searchQuery, std::move(query), &InboxViewModel::searchQueryChanged); }
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool loading) { assign(m_isLoading, loading, &InboxViewModel::isLoadingChanged); }
    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing) { assign(m_isSyncing, syncing, &InboxViewModel::isSyncingChanged); }
    bool hasMoreMessages() const { return m_hasMoreMessages; }
    void setHasMoreMessages(bool more) { assign(m_hasMoreMessages, more, &InboxViewModel::hasMoreMessagesChanged); }
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page) { assign(m_currentPage, page, &InboxViewModel::currentPageChanged); }
    int pageSize() const { return m_pageSize; }
    void setPageSize(int size) { m_pageSize = size; }
    const QList<Message> &filteredMessages() const { return m_filteredMessages; }
    void setFilteredMessages(QList<Message> messages)
    {
        assign(m_filteredMessages, std::move(messages), &InboxViewModel::filteredMessagesChanged);
    }

Q_SIGNALS:
    void messagesChanged();
    void selectedMessageChanged();
    void sortOrderChanged();
    void sortAscendingChanged();
    void filterModeChanged();
    void searchQueryChanged();
    void isLoadingChanged();
    void isSyncingChanged();
    void hasMoreMessagesChanged();
    void currentPageChanged();
    void filteredMessagesChanged();

private:
    // Records without equality announce every write.
    template<typename T>
    void assign(T &field, T value, void (InboxViewModel::*changed)())
    {
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    QList<Message> m_messages;
    std::optional<Message> m_selectedMessage;
    MessageSortField m_sortOrder = MessageSortField::date;
    bool m_sortAscending = false;
    FilterMode m_filterMode = FilterMode::all;
    QString m_searchQuery;
    bool m_isLoading = false;
    bool m_isSyncing = false;
    bool m_hasMoreMessages = false;
    int m_currentPage = 0;
    int m_pageSize = 0;
    QList<Message> m_filteredMessages;
};

} // namespace orvane
