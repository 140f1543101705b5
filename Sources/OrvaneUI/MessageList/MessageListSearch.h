#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

class MessageListViewModel;

// The message list's search field and its filters (attachments, a date
// range, a label), with the labels the filter offers. The query and the
// searching flag are the application state's; the rows a search finds are
// the list's.
class MessageListSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageListViewModel")
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY searchChanged)
    Q_PROPERTY(bool showClearSearch READ showClearSearch NOTIFY searchChanged)
    Q_PROPERTY(bool showSearchFilters READ showSearchFilters WRITE setShowSearchFilters NOTIFY filtersChanged)
    Q_PROPERTY(bool filterHasAttachments READ filterHasAttachments WRITE setFilterHasAttachments NOTIFY filtersChanged)
    Q_PROPERTY(QVariant filterDateFrom READ filterDateFromVariant WRITE setFilterDateFromVariant NOTIFY filtersChanged)
    Q_PROPERTY(QVariant filterDateTo READ filterDateToVariant WRITE setFilterDateToVariant NOTIFY filtersChanged)
    Q_PROPERTY(QString filterLabel READ filterLabelText WRITE setFilterLabelText NOTIFY filtersChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY filtersChanged)
    Q_PROPERTY(QStringList allLabels READ allLabels NOTIFY allLabelsChanged)

public:
    explicit MessageListSearch(MessageListViewModel &list);

    QString searchQuery() const;
    void setSearchQuery(const QString &query);
    bool isSearching() const;
    bool showClearSearch() const;
    // Return in the field.
    Q_INVOKABLE void submitSearch();
    Q_INVOKABLE void clearSearch();
    // Return or Apply: runs the search, a new one replacing shown results.
    void searchAgain();
    bool showSearchFilters() const { return m_showSearchFilters; }
    void setShowSearchFilters(bool show);
    bool filterHasAttachments() const { return m_filterHasAttachments; }
    void setFilterHasAttachments(bool on);
    const std::optional<QDateTime> &filterDateFrom() const { return m_filterDateFrom; }
    const std::optional<QDateTime> &filterDateTo() const { return m_filterDateTo; }
    void setFilterDateFrom(std::optional<QDateTime> date);
    void setFilterDateTo(std::optional<QDateTime> date);
    const std::optional<QString> &filterLabel() const { return m_filterLabel; }
    void setFilterLabel(std::optional<QString> label);
    // QML's forms: an invalid or undefined date and the empty label are unset.
    QVariant filterDateFromVariant() const;
    QVariant filterDateToVariant() const;
    void setFilterDateFromVariant(const QVariant &date);
    void setFilterDateToVariant(const QVariant &date);
    QString filterLabelText() const { return m_filterLabel.value_or(QString()); }
    void setFilterLabelText(const QString &label) { setFilterLabel(label); }
    bool hasActiveFilters() const;
    // The day a date picker shows while its filter is unset.
    Q_INVOKABLE QDateTime filterDateFromShown() const;
    Q_INVOKABLE QDateTime filterDateToShown() const;
    Q_INVOKABLE void clearFilters();
    Q_INVOKABLE void applyFilters();

    const QStringList &allLabels() const { return m_allLabels; }
    orvane::Task<> loadAllLabels();
    // A label given to a row: offered from now on.
    void offerLabel(const QString &label);
    // The labels of the rows listed, after a label change was refused.
    void offerOnly(QStringList labels);

Q_SIGNALS:
    void searchChanged();
    void filtersChanged();
    void allLabelsChanged();

private:
    void resetFilters();

    MessageListViewModel &m_list;
    QStringList m_allLabels;
    bool m_showSearchFilters = false;
    std::optional<QDateTime> m_filterDateFrom;
    std::optional<QDateTime> m_filterDateTo;
    bool m_filterHasAttachments = false;
    std::optional<QString> m_filterLabel;
};

} // namespace orvane
