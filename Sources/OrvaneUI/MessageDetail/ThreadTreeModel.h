#pragma once

#include "OrvaneDomain/Threading/ThreadBuilder.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace orvane {

// The conversation as an indented reply tree: the depth-first list of the
// pane's thread nodes, one row per message, and which rows are expanded.
// Expansion is this model's own state: it starts when the tree is placed
// (treeAppeared) and survives new nodes for as long as the tree stays, as a
// view's own state does. The nodes' isExpanded is not read.
class ThreadTreeModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(orvane::MessageDetailViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(bool allExpanded READ allExpanded NOTIFY expansionChanged)
    Q_PROPERTY(QString expandButtonTitle READ expandButtonTitle NOTIFY expansionChanged)

public:
    enum Role {
        MessageIDRole = Qt::UserRole + 1,
        DepthRole,
        IndentRole,
        BodyIndentRole,
        SenderRole,
        BadgeRole,
        TimeTextRole,
        SnippetRole,
        // The body as HTML: the stored HTML, else the plain text made HTML
        // as the reading pane shows it.
        BodyHTMLRole,
        HasBodyRole,
        IsExpandedRole,
    };

    // Points per reply level, the leading inset of a root, and the body's
    // extra inset past the row's header indentation.
    static constexpr int indentPerLevel = 24;
    static constexpr int baseIndent = 16;
    static constexpr int bodyExtraIndent = 50;
    static int indent(int depth) { return depth * indentPerLevel + baseIndent; }

    explicit ThreadTreeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    MessageDetailViewModel *source() const { return m_source; }
    void setSource(MessageDetailViewModel *source);
    // The nodes to show (the source's, when it has one).
    void setNodes(std::vector<ThreadNode> nodes);

    int count() const { return int(m_rows.size()); }
    QString countText() const;
    bool allExpanded() const { return m_allExpanded; }
    QString expandButtonTitle() const;
    const QSet<QString> &expanded() const { return m_expanded; }
    // The row to open first: the latest date, the earliest row among equals.
    std::optional<QString> newestMessageID() const;

    // The tree came on screen: its newest row opens (others stay as they are).
    Q_INVOKABLE void treeAppeared();
    // A row header's click.
    Q_INVOKABLE void toggle(const QString &messageID);
    // "Expand All" / "Collapse All" (the newest row stays open).
    Q_INVOKABLE void toggleAll();

Q_SIGNALS:
    void sourceChanged();
    void countChanged();
    void expansionChanged();

private:
    void takeSourceNodes();
    void setExpanded(QSet<QString> expanded);

    QPointer<MessageDetailViewModel> m_source;
    QMetaObject::Connection m_sourceConnection;
    std::vector<ThreadNode> m_rows; // depth-first
    const std::optional<QString> &bodyAt(size_t row) const;

    // Each row's body as the reading pane shows it (a plain-text message's
    // text made HTML), none for a message stored without a body; unset
    // until the row is first drawn.
    mutable std::vector<std::optional<std::optional<QString>>> m_bodies;
    QSet<QString> m_expanded;
    bool m_allExpanded = false;
};

} // namespace orvane
