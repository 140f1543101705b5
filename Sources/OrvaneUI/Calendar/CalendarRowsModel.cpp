/*
 * Serves a list of maps to Qt views: the role list given at construction fixes which keys can be
 * read, and setRows() swaps the whole content under one model reset.
 */
#include "OrvaneUI/Calendar/CalendarRowsModel.h"

namespace orvane::ui {

CalendarRowsModel::CalendarRowsModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

int CalendarRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CalendarRowsModel::data(const QModelIndex &index, int role) const
{
    // Undoes the numbering of roleNames(): Qt::UserRole + 1 gives key 0, while Qt::DisplayRole
    // gives a negative key and so an empty answer.
    const int key = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || key < 0 || key >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(key)));
}

QHash<int, QByteArray> CalendarRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

void CalendarRowsModel::setRows(QList<QVariantMap> rows)
{
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

} // namespace orvane::ui
