/*
 * Works out where each chip and the entry lie, and exposes the rows near the view as a list model.
 * A changed measure or token list runs place(), which lays out all tokens, places the entry and
 * then moves the window of rows. Scrolling only moves the window, and a growing entry only moves
 * the entry and the window. The new placement must be stored before the window moves, because
 * views may call data() while rows come and go.
 */
#include "OrvaneUI/ComposeWidgets/ChipRows.h"

#include "OrvaneUI/ComposeWidgets/FlowLayout.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// Tells the setters whether anything changed, so that setting the same value again neither signals
// nor starts a layout.
template<typename Value>
bool assign(Value &field, const Value &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

ChipRows::ChipRows(QObject *parent) : QAbstractListModel(parent)
{
    connect(this, &ChipRows::measuresChanged, this, &ChipRows::place);
    // Without chips the entry has a row of its own, so the model starts with one row, not none.
    moveWindow(false);
}

void ChipRows::setTokenModel(TokenFieldModel *tokens)
{
    if (m_tokens == tokens)
        return;
    if (m_tokens)
        disconnect(m_tokens, nullptr, this, nullptr);
    m_tokens = tokens;
    if (m_tokens)
        connect(m_tokens, &TokenFieldModel::tokensChanged, this, &ChipRows::place);
    emit tokenModelChanged();
    place();
}

void ChipRows::setWidth(qreal width)
{
    if (assign(m_width, width))
        emit measuresChanged();
}

void ChipRows::setSpacing(qreal spacing)
{
    if (assign(m_spacing, spacing))
        emit measuresChanged();
}

void ChipRows::setFont(const QFont &font)
{
    if (!assign(m_font, font))
        return;
    // Cleared before the signal, because measuresChanged runs place(), which would otherwise reuse
    // widths of the old font.
    m_textWidths.clear();
    emit measuresChanged();
}

void ChipRows::setChipPadding(qreal padding)
{
    if (assign(m_chipPadding, padding))
        emit measuresChanged();
}

void ChipRows::setRowHeight(qreal height)
{
    if (assign(m_rowHeight, height))
        emit measuresChanged();
}

void ChipRows::setEntryWidth(qreal width)
{
    // Only the entry moves as it grows with its text.
    if (!assign(m_entryWidth, width))
        return;
    // The chips are not laid out again, but the entry may gain or lose a row of its own, so the
    // window has to follow.
    placeEntry(m_placement);
    moveWindow(false);
    emit placed();
}

void ChipRows::setViewTop(qreal top)
{
    if (!assign(m_viewTop, top))
        return;
    emit viewChanged();
    moveWindow(false);
}

void ChipRows::setViewHeight(qreal height)
{
    if (!assign(m_viewHeight, height))
        return;
    emit viewChanged();
    moveWindow(false);
}

qreal ChipRows::chipWidth(const QString &shownText)
{
    // The stored width leaves out the padding, so a new padding needs no new measuring. A text
    // 40.2 wide is kept as 41 and gives a chip of 57 with a padding of 16.
    auto known = m_textWidths.constFind(shownText);
    if (known == m_textWidths.cend())
        known = m_textWidths.insert(shownText, std::ceil(QFontMetricsF(m_font).horizontalAdvance(shownText)));
    return *known + m_chipPadding;
}

void ChipRows::place()
{
    const QList<RecipientToken> none;
    const QList<RecipientToken> &tokens = m_tokens ? m_tokens->tokens() : none;
    Placement next;
    next.chipWidths.reserve(size_t(tokens.size()));
    QList<QSizeF> sizes;
    sizes.reserve(tokens.size());
    for (const RecipientToken &token : tokens) {
        next.chipWidths.push_back(chipWidth(token.shownText()));
        sizes.append(QSizeF(next.chipWidths.back(), m_rowHeight));
    }
    const FlowLayout::Placement flow = FlowLayout::arrange(sizes, m_width, m_spacing);
    next.x.reserve(next.chipWidths.size());
    for (qsizetype i = 0; i < flow.positions.size(); ++i) {
        const QPointF at = flow.positions[i];
        // A chip whose y differs from its predecessor's starts a row: y values 0, 0, 28, 28 give
        // the row starts 0 and 2.
        if (i == 0 || at.y() != flow.positions[i - 1].y())
            next.rowStarts.push_back(int(i));
        next.x.push_back(at.x());
    }
    placeEntry(next);
    m_placement = std::move(next);
    moveWindow(true);
    emit placed();
}

void ChipRows::placeEntry(Placement &placement) const
{
    // The same rule as a chip's: after the last chip, unless it would pass
    // the width there.
    const bool noChips = placement.x.empty();
    const qreal lastRowEnd = noChips ? 0 : placement.x.back() + placement.chipWidths.back();
    // With width 300, spacing 4 and a last chip ending at 180, an entry of 100 ends at 284 and
    // stays at x 184; one of 120 would end at 304 and goes to x 0 of a new row. This flag must be
    // set before entryY, since rows() reads it.
    placement.entryOnItsOwnRow = noChips || lastRowEnd + m_spacing + m_entryWidth > m_width;
    placement.entryX = placement.entryOnItsOwnRow ? 0 : lastRowEnd + m_spacing;
    placement.entryY = (placement.rows() - 1) * (m_rowHeight + m_spacing);
}

void ChipRows::moveWindow(bool chipsMoved)
{
    // The rows that meet the view, and a view's height on either side. A
    // view left below the end by fewer rows is taken at the end, where the
    // view goes back to.
    const int total = m_placement.rows();
    // At least 1, so the divisions below hold while row height and spacing are both 0.
    const qreal pitch = std::max<qreal>(1, m_rowHeight + m_spacing);
    const qreal margin = std::max<qreal>(m_viewHeight, pitch);
    const qreal top = std::clamp<qreal>(m_viewTop, 0, std::max<qreal>(0, height() - m_viewHeight));
    // With a pitch of 28, a view of 84 at top 280 and 100 rows, first is (280 - 84) / 28 = 7 and
    // end is (280 + 84 + 84) / 28 = 16, so rows 7 to 15 are held. There is at least one row in
    // total, so the window is never empty.
    const int first = std::clamp(int(std::floor((top - margin) / pitch)), 0, total - 1);
    const int end = std::clamp(int(std::ceil((top + m_viewHeight + margin) / pitch)), first + 1, total);

    // Rows leave at either edge, then come at either edge; the ones in
    // between stay with their items.
    if (first > m_first) {
        // Capped at the window's end: a jump from rows 7 to 15 down to row 40 removes just the 9
        // rows held.
        const int leaving = std::min(first, m_end) - m_first;
        if (leaving > 0) {
            beginRemoveRows({}, 0, leaving - 1);
            // rowCount() is computed from these bounds, so they change strictly between the begin
            // and end calls.
            m_first += leaving;
            endRemoveRows();
        }
    }
    if (end < m_end) {
        const int from = std::max(end, m_first);
        if (from < m_end) {
            beginRemoveRows({}, from - m_first, m_end - m_first - 1);
            m_end = from;
            endRemoveRows();
        }
    }
    // Remembered before the inserts, as only rows that were already there need dataChanged; new
    // ones are read afresh.
    const int stayFrom = m_first;
    const int stayEnd = m_end;
    // Nothing stayed, so the empty window jumps to its new start and the rows arrive in one
    // insert.
    if (m_first == m_end)
        m_first = m_end = first;
    if (first < m_first) {
        beginInsertRows({}, 0, m_first - first - 1);
        m_first = first;
        endInsertRows();
    }
    if (m_end < end) {
        beginInsertRows({}, m_end - m_first, end - m_first - 1);
        m_end = end;
        endInsertRows();
    }
    if (chipsMoved && stayFrom < stayEnd)
        emit dataChanged(index(stayFrom - m_first), index(stayEnd - m_first - 1), {ChipsRole, YRole});
}

qreal ChipRows::height() const
{
    const int rows = m_placement.rows();
    return rows * m_rowHeight + (rows - 1) * m_spacing;
}

int ChipRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_end - m_first;
}

QVariant ChipRows::data(const QModelIndex &index, int role) const
{
    const int line = m_first + index.row();
    // When the line has shrunk, rows waiting to be removed can lie past the new placement; they
    // give no data.
    if (!index.isValid() || index.row() >= rowCount() || line >= m_placement.rows())
        return {};
    if (role == YRole)
        return line * (m_rowHeight + m_spacing);
    if (role != ChipsRole)
        return {};
    QVariantList chips;
    const std::vector<int> &starts = m_placement.rowStarts;
    const size_t row = size_t(line);
    // The entry's own row comes after the last row start and has no chips, though it still has a
    // y.
    if (row >= starts.size() || !m_tokens)
        return chips;
    const QList<RecipientToken> &tokens = m_tokens->tokens();
    const size_t end = row + 1 < starts.size() ? size_t(starts[row + 1]) : m_placement.x.size();
    for (size_t i = size_t(starts[row]); i < end && i < size_t(tokens.size()); ++i)
        chips.append(QVariantMap{{QStringLiteral("id"), tokens[qsizetype(i)].id},
                                 {QStringLiteral("shownText"), tokens[qsizetype(i)].shownText()},
                                 {QStringLiteral("x"), m_placement.x[i]},
                                 {QStringLiteral("width"), m_placement.chipWidths[i]}});
    return chips;
}

QHash<int, QByteArray> ChipRows::roleNames() const
{
    return {{ChipsRole, "chips"}, {YRole, "y"}};
}

} // namespace orvane::ui
