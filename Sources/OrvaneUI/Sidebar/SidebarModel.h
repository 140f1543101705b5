#pragma once

#include "OrvaneUI/Sidebar/SidebarRow.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace orvane {

class SidebarViewModel;

// The sidebar's rows for a QML ListView, one role per row field. When the
// rows keep their keys only their data is refreshed, so delegates (and an
// open context menu) survive a count update; otherwise the model is reset.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        TitleRole,
        DetailRole,
        IconRole,
        IconColorRole,
        SelectionTagRole,
        IdentifierRole,
        AccessibilityLabelRole,
        IndentRole,
        BadgeRole,
        BadgeColorRole,
        SecondaryBadgeRole,
        SemiboldRole,
        ExpandableRole,
        ExpandedRole,
        ToggleTextRole,
        IncludedRole,
        IncludeHelpRole,
        IncludeAccessibilityLabelRole,
        StatusRole,
        AssignedRole,
        AccountIDRole,
        MenuRole,
    };

    explicit SidebarModel(SidebarViewModel *viewModel, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    // The row whose selection tag is `tag`, or -1.
    Q_INVOKABLE int indexOfTag(const QString &tag) const;

    static QString kindName(SidebarRow::Kind kind);
    static QString statusName(SidebarRow::Status status);

Q_SIGNALS:
    void countChanged();

private:
    void refresh();

    QPointer<SidebarViewModel> m_viewModel;
    QList<SidebarRow> m_rows;
};

} // namespace orvane
