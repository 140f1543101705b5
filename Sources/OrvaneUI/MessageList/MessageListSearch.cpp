/*
 * Drives a message list's search: the query and the searching flag live in the list's
 * MessageListState, while the filters and the offered labels are held here. submitSearch() and
 * applyFilters() both end in searchAgain(), which either runs the search directly or raises the
 * flag. The filter setters only store and signal; they start no search themselves. clearSearch()
 * drops query, flag and filters together and reloads the selected folder.
 */
#include "OrvaneUI/MessageList/MessageListSearch.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneUI/Support/MessageListState.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

MessageListSearch::MessageListSearch(MessageListViewModel &list) : QObject(&list), m_list(list)
{
    connect(&list.listState(), &MessageListState::searchQueryChanged, this, &MessageListSearch::searchChanged);
}

orvane::Task<> MessageListSearch::loadAllLabels()
{
    // The object may be destroyed while the fetch is suspended. The QPointer then turns null, and
    // the coroutine ends without touching a member.
    const QPointer<MessageListSearch> guard(this);
    QStringList labels;
    std::exception_ptr failure;
    try {
        labels = co_await m_list.data().fetchAllLabels();
    } catch (...) {
        // Stored rather than reported here, so that failure and success both pass the guard before
        // m_list is used. After a failure the labels offered so far stay.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        m_list.reportFailure(u"Failed to load labels: %1"_s, failure);
        co_return;
    }
    m_allLabels = labels;
    Q_EMIT allLabelsChanged();
}

QString MessageListSearch::searchQuery() const
{
    return m_list.listState().searchQuery();
}

void MessageListSearch::setSearchQuery(const QString &query)
{
    m_list.listState().setSearchQuery(query);
}

bool MessageListSearch::isSearching() const
{
    return m_list.listState().isSearching();
}

bool MessageListSearch::showClearSearch() const
{
    return !m_list.listState().searchQuery().isEmpty() || m_list.listState().isSearching();
}

void MessageListSearch::submitSearch()
{
    QStringView text(m_list.listState().searchQuery());
    // Only spaces and tabs are trimmed, and only for the test: the stored query keeps them. A
    // query of blanks alone ends the search instead of running one.
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    if (text.isEmpty())
        m_list.listState().setIsSearching(false);
    else
        searchAgain();
}

void MessageListSearch::searchAgain()
{
    // While searching the flag does not change, so the query and filters as
    // they are now run here; otherwise the flag's change starts the run.
    if (m_list.listState().isSearching())
        orvane::detach(m_list.performSearch(), u"MessageList search again"_s);
    else
        m_list.listState().setIsSearching(true);
}

void MessageListSearch::clearSearch()
{
    m_list.listState().setSearchQuery(QString());
    m_list.listState().setIsSearching(false);
    m_filterDateFrom.reset();
    m_filterDateTo.reset();
    m_filterHasAttachments = false;
    m_filterLabel.reset();
    Q_EMIT filtersChanged();
    // Started last, once query, flag and filters are cleared, and detached, so clearSearch()
    // returns without waiting for the rows.
    orvane::detach(m_list.loadMessages(m_list.selection().folderPath()), u"MessageList clear search"_s);
}

void MessageListSearch::setShowSearchFilters(bool show)
{
    // Setting the same value again is silent here, whereas the filter setters below signal each
    // time.
    if (m_showSearchFilters == show)
        return;
    m_showSearchFilters = show;
    Q_EMIT filtersChanged();
}

void MessageListSearch::setFilterHasAttachments(bool on)
{
    m_filterHasAttachments = on;
    Q_EMIT filtersChanged();
}

void MessageListSearch::setFilterDateFrom(std::optional<QDateTime> date)
{
    m_filterDateFrom = std::move(date);
    Q_EMIT filtersChanged();
}

void MessageListSearch::setFilterDateTo(std::optional<QDateTime> date)
{
    m_filterDateTo = std::move(date);
    Q_EMIT filtersChanged();
}

void MessageListSearch::setFilterLabel(std::optional<QString> label)
{
    // An empty label becomes unset, as hasActiveFilters() would otherwise count it as a filter.
    if (label && label->isEmpty())
        label.reset();
    m_filterLabel = std::move(label);
    Q_EMIT filtersChanged();
}

namespace {

QVariant dateVariant(const std::optional<QDateTime> &date)
{
    return date ? QVariant(*date) : QVariant();
}

std::optional<QDateTime> dateFromVariant(const QVariant &value)
{
    // toDateTime() gives an invalid date for a value it cannot convert, so such a value clears the
    // filter too.
    const QDateTime date = value.toDateTime();
    return date.isValid() ? std::optional(date) : std::nullopt;
}

} // namespace

QVariant MessageListSearch::filterDateFromVariant() const
{
    return dateVariant(m_filterDateFrom);
}

QVariant MessageListSearch::filterDateToVariant() const
{
    return dateVariant(m_filterDateTo);
}

void MessageListSearch::setFilterDateFromVariant(const QVariant &date)
{
    setFilterDateFrom(dateFromVariant(date));
}

void MessageListSearch::setFilterDateToVariant(const QVariant &date)
{
    setFilterDateTo(dateFromVariant(date));
}

bool MessageListSearch::hasActiveFilters() const
{
    return m_filterDateFrom || m_filterDateTo || m_filterHasAttachments || m_filterLabel;
}

QDateTime MessageListSearch::filterDateFromShown() const
{
    if (m_filterDateFrom)
        return *m_filterDateFrom;
    // The date is only suggested, not stored, so hasActiveFilters() is unaffected. addMonths()
    // settles on the last day of a shorter month: 31 March gives 28 or 29 February.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime monthAgo = now.addMonths(-1);
    return monthAgo.isValid() ? monthAgo : now;
}

QDateTime MessageListSearch::filterDateToShown() const
{
    return m_filterDateTo.value_or(QDateTime::currentDateTime());
}

// Unlike clearSearch(), this leaves the query and the searching flag alone and loads nothing.
void MessageListSearch::clearFilters()
{
    m_filterDateFrom.reset();
    m_filterDateTo.reset();
    m_filterHasAttachments = false;
    m_filterLabel.reset();
    Q_EMIT filtersChanged();
}

void MessageListSearch::applyFilters()
{
    setShowSearchFilters(false);
    searchAgain();
}

void MessageListSearch::offerLabel(const QString &label)
{
    if (m_allLabels.contains(label))
        return;
    m_allLabels.append(label);
    // QString's < compares code units, so capitals sort before small letters: "Zoo" comes before
    // "apple".
    std::sort(m_allLabels.begin(), m_allLabels.end());
    Q_EMIT allLabelsChanged();
}

void MessageListSearch::offerOnly(QStringList labels)
{
    // Replaces the whole offer, unlike offerLabel(), and signals even when the labels are the same
    // as before.
    m_allLabels = std::move(labels);
    std::sort(m_allLabels.begin(), m_allLabels.end());
    Q_EMIT allLabelsChanged();
}

} // namespace orvane
