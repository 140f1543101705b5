#pragma once

#include "OrvaneUI/Search/SearchResult.h"

#include <QAbstractListModel>

namespace orvane::ui {

// The overlay's entries for a sectioned ListView: the sections' entries one
// after another, each row naming its section.
class SearchResultListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ResultIDRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        IconRole,
        CategoryRole,
        SectionLabelRole,
        SectionSymbolRole,
        AccessibleNameRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setSections(const QList<SearchSection> &sections);
    int count() const { return int(m_rows.size()); }
    // The row of the entry with that id; -1 for none.
    Q_INVOKABLE int rowOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<SearchResult> m_rows;
};

} // namespace orvane::ui
