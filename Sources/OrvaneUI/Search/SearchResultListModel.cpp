/*
 * Flattens the sections into one list of rows and serves each row's texts to QML by role. A row's
 * section comes from its own category, so the section boundaries are not stored.
 */
#include "OrvaneUI/Search/SearchResultListModel.h"

using namespace Qt::StringLiterals;

namespace orvane::ui {

void SearchResultListModel::setSections(const QList<SearchSection> &sections)
{
    // Taken before the rows change, so that countChanged is sent only when the number differs.
    // Replacing 20 entries with 20 others still resets the model.
    const int before = count();
    beginResetModel();
    m_rows.clear();
    for (const SearchSection &section : sections)
        m_rows.append(section.second);
    endResetModel();
    if (before != count())
        Q_EMIT countChanged();
}

int SearchResultListModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id)
            return int(row);
    }
    return -1;
}

int SearchResultListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: the rows belong to the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : count();
}

QVariant SearchResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SearchResult &result = m_rows.at(index.row());
    switch (role) {
    case ResultIDRole:
        return result.id;
    case TitleRole:
        return result.title;
    case SubtitleRole:
        return result.subtitle.value_or(QString());
    case IconRole:
        return result.icon;
    case CategoryRole:
        return SearchResult::toString(result.category);
    case SectionLabelRole:
        return SearchResult::label(result.category);
    case SectionSymbolRole:
        return SearchResult::symbol(result.category);
    case AccessibleNameRole:
        // Joins both texts for a screen reader, as in "Inbox, Go to Inbox"; without a subtitle the
        // title stands alone, with no trailing comma.
        return result.subtitle ? result.title + u", "_s + *result.subtitle : result.title;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultListModel::roleNames() const
{
    return {{ResultIDRole, "resultID"},         {TitleRole, "title"},
            {SubtitleRole, "subtitle"},         {IconRole, "icon"},
            {CategoryRole, "category"},         {SectionLabelRole, "sectionLabel"},
            {SectionSymbolRole, "sectionSymbol"}, {AccessibleNameRole, "accessibleName"}};
}

} // namespace orvane::ui
