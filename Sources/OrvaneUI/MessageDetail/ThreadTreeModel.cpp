/*
 * Turns a tree of thread nodes into a flat list model, with expansion kept apart from the rows.
 * Nodes arrive from the source's signal or through setNodes, which resets the model and empties
 * the body cache. The expanded set holds message IDs, not row numbers, so it stays valid when the
 * rows are replaced. Each change to that set goes through setExpanded, which tells the views and
 * the button title together.
 */
#include "OrvaneUI/MessageDetail/ThreadTreeModel.h"

#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/Support/TimeOfDay.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

QString senderText(const Message &message)
{
    // A stored name wins even when it is empty: the address is not shown
    // in its place.
    return message.fromName ? *message.fromName : message.fromAddress;
}

// The sender's first character in upper case: "ann" gives "A". Empty text gives an empty badge,
// which also guards the at(0) below.
QString badgeText(const QString &sender)
{
    if (sender.isEmpty())
        return {};
    // A character outside the basic plane, such as an emoji, takes two UTF-16 units; cutting after
    // one would leave half a surrogate pair.
    const qsizetype length = sender.at(0).isHighSurrogate() && sender.size() > 1 ? 2 : 1;
    return sender.left(length).toUpper();
}

// The time of day as the list and the header write it.
QString timeOfDay(const QDateTime &date)
{
    const QLocale locale;
    return locale.toString(date.toLocalTime().time(), timeOfDayFormat(locale));
}

} // namespace

ThreadTreeModel::ThreadTreeModel(QObject *parent) : QAbstractListModel(parent) {}

void ThreadTreeModel::setSource(MessageDetailViewModel *source)
{
    if (m_source == source)
        return;
    // Without this the former source would go on replacing the rows whenever its nodes changed.
    disconnect(m_sourceConnection);
    m_source = source;
    if (source)
        m_sourceConnection =
            connect(source->thread(), &MessageThreadModel::threadNodesChanged, this, &ThreadTreeModel::takeSourceNodes);
    // The signal reports later changes only, so the nodes the source already has are fetched here.
    // A null source empties the list.
    takeSourceNodes();
    Q_EMIT sourceChanged();
}

void ThreadTreeModel::takeSourceNodes()
{
    setNodes(m_source ? m_source->thread()->threadNodes() : std::vector<ThreadNode>());
}

namespace {

// The depth-first order of the builder's flattening, each row without the
// replies below it: a row copied with its subtree, at every level, made a
// deep conversation hold each message dozens of times.
void appendRows(const std::vector<ThreadNode> &nodes, std::vector<ThreadNode> &rows)
{
    for (const ThreadNode &node : nodes) {
        rows.push_back(ThreadNode{node.message, node.depth, node.isExpanded, {}});
        appendRows(node.children, rows);
    }
}

} // namespace

// m_expanded is left alone: a message that is still present keeps its state, and an ID with no row
// simply matches nothing.
void ThreadTreeModel::setNodes(std::vector<ThreadNode> nodes)
{
    beginResetModel();
    m_rows.clear();
    appendRows(nodes, m_rows);
    // Keeps one cache slot per row. bodyAt indexes m_bodies by row without a check, so the two
    // vectors must be resized together.
    m_bodies.assign(m_rows.size(), std::nullopt);
    endResetModel();
    Q_EMIT countChanged();
}

const std::optional<QString> &ThreadTreeModel::bodyAt(size_t row) const
{
    // Made when a row first shows its body: most rows of a long
    // conversation are never opened.
    std::optional<std::optional<QString>> &body = m_bodies[row];
    // The outer optional says whether the body was worked out, the inner one whether the message
    // has any. A message without a body is thus remembered as such and not looked up again.
    if (!body)
        body = MessageBodyText::storedBodyHTML(m_rows[row].message);
    return *body;
}

int ThreadTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ThreadTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const ThreadNode &node = m_rows[size_t(index.row())];
    const Message &message = node.message;
    switch (role) {
    case MessageIDRole:
        return message.id;
    case DepthRole:
        return node.depth;
    case IndentRole:
        return indent(node.depth);
    case BodyIndentRole:
        return indent(node.depth) + bodyExtraIndent;
    case SenderRole:
        return senderText(message);
    case BadgeRole:
        return badgeText(senderText(message));
    case TimeTextRole:
        return timeOfDay(message.date);
    case SnippetRole:
        return message.snippet.value_or(QString());
    case BodyHTMLRole:
        return bodyAt(size_t(index.row())).value_or(QString());
    case HasBodyRole:
        return bodyAt(size_t(index.row())).has_value();
    case IsExpandedRole:
        // Read from the model's own set, which is why the isExpanded copied into the row has no
        // effect.
        return m_expanded.contains(message.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> ThreadTreeModel::roleNames() const
{
    return {{MessageIDRole, "messageID"}, {DepthRole, "depth"},       {IndentRole, "indent"},
            {BodyIndentRole, "bodyIndent"}, {SenderRole, "sender"},   {BadgeRole, "badge"},
            {TimeTextRole, "timeText"},   {SnippetRole, "snippet"},   {BodyHTMLRole, "bodyHTML"},
            {HasBodyRole, "hasBody"},     {IsExpandedRole, "isExpanded"}};
}

QString ThreadTreeModel::countText() const
{
    return u"%1 messages"_s.arg(m_rows.size());
}

QString ThreadTreeModel::expandButtonTitle() const
{
    return m_allExpanded ? u"Collapse All"_s : u"Expand All"_s;
}

std::optional<QString> ThreadTreeModel::newestMessageID() const
{
    const ThreadNode *newest = nullptr;
    for (const ThreadNode &node : m_rows) {
        // Strictly earlier, so on equal dates the row found first stays the newest. No rows gives
        // nullopt.
        if (!newest || newest->message.date < node.message.date)
            newest = &node;
    }
    return newest ? std::optional<QString>(newest->message.id) : std::nullopt;
}

void ThreadTreeModel::setExpanded(QSet<QString> expanded)
{
    m_expanded = std::move(expanded);
    // With no rows the last index would be -1, so the range is announced only when there is one.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {IsExpandedRole});
    Q_EMIT expansionChanged();
}

void ThreadTreeModel::treeAppeared()
{
    // Skipped when the row is already open, which saves the signals. m_allExpanded is not touched.
    if (const std::optional<QString> newest = newestMessageID(); newest && !m_expanded.contains(*newest)) {
        QSet<QString> expanded = m_expanded;
        expanded.insert(*newest);
        setExpanded(std::move(expanded));
    }
}

void ThreadTreeModel::toggle(const QString &messageID)
{
    QSet<QString> expanded = m_expanded;
    // remove() returns false when the ID was not in the set, and that is the case in which the row
    // has to open.
    if (!expanded.remove(messageID))
        expanded.insert(messageID);
    setExpanded(std::move(expanded));
}

void ThreadTreeModel::toggleAll()
{
    // The flag follows this button alone. After every row has been opened by hand it is still
    // false, so the next call expands all and the one after that collapses. It is flipped before
    // setExpanded, whose signal makes the title be read again.
    m_allExpanded = !m_allExpanded;
    QSet<QString> expanded;
    if (m_allExpanded) {
        for (const ThreadNode &node : m_rows)
            expanded.insert(node.message.id);
    } else if (const std::optional<QString> newest = newestMessageID()) {
        expanded.insert(*newest);
    }
    setExpanded(std::move(expanded));
}

} // namespace orvane
