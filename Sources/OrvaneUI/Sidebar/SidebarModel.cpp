#include "OrvaneUI/Sidebar/SidebarModel.h"

#include "OrvaneUI/Sidebar/SidebarViewModel.h"

namespace orvane {

using namespace Qt::StringLiterals;

SidebarModel::SidebarModel(SidebarViewModel *viewModel, QObject *parent)
    : QAbstractListModel(parent), m_viewModel(viewModel)
{
    if (m_viewModel) {
        connect(m_viewModel, &SidebarViewModel::rowsChanged, this, &SidebarModel::refresh);
        m_rows = m_viewModel->rows();
    }
}

void SidebarModel::refresh()
{
    if (!m_viewModel)
        return;
    QList<SidebarRow> rows = m_viewModel->rows();
    const bool sameKeys = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                      [](const SidebarRow &a, const SidebarRow &b) { return a.key == b.key; });
    if (sameKeys) {
        // Only the runs of rows that read differently are told, so that a
        // count going up repaints its badge and not the whole list.
        const QList<SidebarRow> previous = std::exchange(m_rows, std::move(rows));
        qsizetype row = 0;
        while (row < m_rows.size()) {
            if (m_rows.at(row) == previous.at(row)) {
                ++row;
                continue;
            }
            const qsizetype first = row;
            while (row < m_rows.size() && !(m_rows.at(row) == previous.at(row)))
                ++row;
            Q_EMIT dataChanged(index(int(first)), index(int(row) - 1));
        }
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString SidebarModel::kindName(SidebarRow::Kind kind)
{
    using K = SidebarRow::Kind;
    switch (kind) {
    case K::sectionHeader:
        return u"sectionHeader"_s;
    case K::unifiedFolder:
        return u"unifiedFolder"_s;
    case K::unifiedAccount:
        return u"unifiedAccount"_s;
    case K::accountHeader:
        return u"accountHeader"_s;
    case K::standardFolder:
        return u"standardFolder"_s;
    case K::subHeader:
        return u"subHeader"_s;
    case K::loadingFolders:
        return u"loadingFolders"_s;
    case K::serverFolder:
        return u"serverFolder"_s;
    case K::label:
        return u"label"_s;
    case K::bundle:
        return u"bundle"_s;
    case K::sharedInbox:
        return u"sharedInbox"_s;
    case K::flagTag:
        return u"flagTag"_s;
    case K::savedSearch:
        return u"savedSearch"_s;
    }
    return {};
}

QString SidebarModel::statusName(SidebarRow::Status status)
{
    switch (status) {
    case SidebarRow::Status::syncing:
        return u"syncing"_s;
    case SidebarRow::Status::signInRequired:
        return u"signInRequired"_s;
    case SidebarRow::Status::connectionLost:
        return u"connectionLost"_s;
    case SidebarRow::Status::none:
        break;
    }
    return u"none"_s;
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SidebarRow &row = m_rows.at(index.row());
    switch (Role(role)) {
    case KindRole:
        return kindName(row.kind);
    case KeyRole:
        return row.key;
    case TitleRole:
        return row.title;
    case DetailRole:
        return row.detail;
    case IconRole:
        return row.icon;
    case IconColorRole:
        return row.iconColor;
    case SelectionTagRole:
        return row.selectionTag;
    case IdentifierRole:
        return row.accessibilityIdentifier;
    case AccessibilityLabelRole:
        return row.accessibilityLabel;
    case IndentRole:
        return row.indent;
    case BadgeRole:
        return row.badge ? QVariant::fromValue(*row.badge) : QVariant(-1);
    case BadgeColorRole:
        return row.badgeColor;
    case SecondaryBadgeRole:
        return row.secondaryBadge ? QVariant::fromValue(*row.secondaryBadge) : QVariant(-1);
    case SemiboldRole:
        return row.semibold;
    case ExpandableRole:
        return row.expandable;
    case ExpandedRole:
        return row.expanded;
    case ToggleTextRole:
        return row.toggleText;
    case IncludedRole:
        return row.included;
    case IncludeHelpRole:
        return row.includeHelp;
    case IncludeAccessibilityLabelRole:
        return row.includeAccessibilityLabel;
    case StatusRole:
        return statusName(row.status);
    case AssignedRole:
        return row.assigned;
    case AccountIDRole:
        return row.accountID;
    case MenuRole:
        return row.menu;
    }
    return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {KeyRole, "rowKey"},
        {TitleRole, "title"},
        {DetailRole, "detail"},
        {IconRole, "icon"},
        {IconColorRole, "iconColor"},
        {SelectionTagRole, "selectionTag"},
        {IdentifierRole, "identifier"},
        {AccessibilityLabelRole, "accessibilityLabel"},
        {IndentRole, "indent"},
        {BadgeRole, "badge"},
        {BadgeColorRole, "badgeColor"},
        {SecondaryBadgeRole, "secondaryBadge"},
        {SemiboldRole, "semibold"},
        {ExpandableRole, "expandable"},
        {ExpandedRole, "expanded"},
        {ToggleTextRole, "toggleText"},
        {IncludedRole, "included"},
        {IncludeHelpRole, "includeHelp"},
        {IncludeAccessibilityLabelRole, "includeAccessibilityLabel"},
        {StatusRole, "status"},
        {AssignedRole, "assigned"},
        {AccountIDRole, "accountID"},
        {MenuRole, "menu"},
    };
}

int SidebarModel::indexOfTag(const QString &tag) const
{
    if (tag.isEmpty())
        return -1;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).selectionTag == tag)
            return int(i);
    }
    return -1;
}

} // namespace orvane
