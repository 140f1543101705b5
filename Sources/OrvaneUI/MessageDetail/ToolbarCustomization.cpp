/*
 * Holds the editable list of toolbar items, converts it to and from a comma-separated string, and
 * places the editing panel on screen. Each edit builds a changed copy of the list and passes it to
 * setItems, which works out the row signals and then emits itemsChanged. Drops arrive as raw
 * strings and are parsed before they reach the list. The list is not written to storage here:
 * loadItems takes the stored text as an argument.
 */
#include "OrvaneUI/MessageDetail/ToolbarCustomization.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace ToolbarItemsValue {

// Keeps order and duplicates, which repeated spacers need. Empty pieces and values fromRawValue
// does not know are dropped, so such text is gone once the list is written back.
QList<MessageToolbarItem> read(const QString &value)
{
    QList<MessageToolbarItem> items;
    for (const QString &piece : value.split(u',', Qt::SkipEmptyParts)) {
        if (const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(piece))
            items.append(*item);
    }
    return items;
}

QString write(const QList<MessageToolbarItem> &items)
{
    QStringList raw;
    raw.reserve(items.size());
    for (MessageToolbarItem item : items)
        raw.append(MessageToolbarItems::rawValue(item));
    return raw.join(u',');
}

} // namespace ToolbarItemsValue

// --- Placement ---------------------------------------------------------------

QPoint ToolbarPanelPlacement::position(const std::optional<QRect> &mainFrame, const QRect &screenArea, QSize panel)
{
    // Centred by the panelWidth constant rather than the panel's own width, with the panel's lower
    // edge 20 above the frame's. For a frame at (100, 50) of 1000 x 700 and a panel 300 high, the
    // centre is 600 and the bottom 750, so y is 750 - 20 - 300 = 430.
    if (mainFrame) {
        const int centreX = mainFrame->x() + mainFrame->width() / 2;
        const int bottom = mainFrame->y() + mainFrame->height();
        return {centreX - panelWidth / 2, bottom - 20 - panel.height()};
    }
    // Centred both ways by the panel's real size: a 600 x 400 panel in a 1920 x 1080 area at the
    // origin lands at (660, 340).
    return {screenArea.x() + (screenArea.width() - panel.width()) / 2,
            screenArea.y() + (screenArea.height() - panel.height()) / 2};
}

// Finds the window by its object name, so the name set on that window has to stay "mainWindow". A
// hidden one does not count, and the result may be null.
QWindow *ToolbarPanelPlacement::mainWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == "mainWindow"_L1 && window->isVisible())
            return window;
    }
    return nullptr;
}

QPoint ToolbarPanelPlacement::positionFor(QWindow *main, QWindow *panel)
{
    const QSize size = panel ? panel->size() : QSize(panelWidth, panelHeight);
    if (main && main->isVisible())
        return position(main->geometry(), {}, size);
    // Without a visible main window the panel's own screen is preferred to the primary one. With
    // no screen at all the area is an empty rectangle, so a position is still returned.
    QScreen *screen = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    return position(std::nullopt, screen ? screen->availableGeometry() : QRect(), size);
}

void ToolbarPanelPlacement::place(QWindow *panel)
{
    if (!panel)
        return;
    QWindow *main = mainWindow();
    // A null main window clears any transient parent set earlier.
    panel->setTransientParent(main);
    panel->setPosition(positionFor(main, panel));
}

// --- The working list --------------------------------------------------------

namespace {

// Decides in setItems whether a row can be kept: items of one kind swap their data in place,
// another kind needs a new row.
enum class TileKind { separator, flexibleSpace, item };

TileKind kindOf(MessageToolbarItem item)
{
    switch (item) {
    case MessageToolbarItem::separator:
        return TileKind::separator;
    case MessageToolbarItem::flexibleSpace:
        return TileKind::flexibleSpace;
    default:
        return TileKind::item;
    }
}

// The two spacers get fixed symbols here; the others use their own image. SymbolRole skips this
// mapping, while BadgeRole and the available tiles use it.
QString badgeOf(MessageToolbarItem item)
{
    switch (item) {
    case MessageToolbarItem::separator:
        return u"minus"_s;
    case MessageToolbarItem::flexibleSpace:
        return u"arrow.left.and.right"_s;
    default:
        return MessageToolbarItems::systemImage(item);
    }
}

} // namespace

ToolbarEditorModel::ToolbarEditorModel(QObject *parent) : QAbstractListModel(parent) {}

int ToolbarEditorModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ToolbarEditorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const MessageToolbarItem item = m_items.at(index.row());
    switch (role) {
    case RawRole:
        return MessageToolbarItems::rawValue(item);
    case TitleRole:
        return MessageToolbarItems::title(item);
    case SymbolRole:
        return MessageToolbarItems::systemImage(item);
    case BadgeRole:
        return badgeOf(item);
    case KindRole:
        switch (kindOf(item)) {
        case TileKind::separator:
            return u"separator"_s;
        case TileKind::flexibleSpace:
            return u"flexibleSpace"_s;
        case TileKind::item:
            return u"item"_s;
        }
    }
    return {};
}

QHash<int, QByteArray> ToolbarEditorModel::roleNames() const
{
    return {{RawRole, "raw"}, {TitleRole, "title"}, {SymbolRole, "symbol"}, {BadgeRole, "badge"}, {KindRole, "kind"}};
}

int ToolbarEditorModel::listHeight() const
{
    // 36 per row up to a cap of 220: six rows give 216, seven would give 252 and are held at 220.
    return std::min(36 * count(), 220);
}

QList<MessageToolbarItem> ToolbarEditorModel::availableItems() const
{
    QList<MessageToolbarItem> available;
    for (MessageToolbarItem item : MessageToolbarItems::actionItems()) {
        // An action already in the list is not offered again; availableTiles puts both spacers in
        // front regardless, as they may be used repeatedly.
        if (!m_items.contains(item))
            available.append(item);
    }
    return available;
}

QVariantList ToolbarEditorModel::availableTiles() const
{
    QList<MessageToolbarItem> tiles{MessageToolbarItem::separator, MessageToolbarItem::flexibleSpace};
    tiles.append(availableItems());
    QVariantList out;
    for (MessageToolbarItem item : tiles) {
        out.append(QVariantMap{{u"raw"_s, MessageToolbarItems::rawValue(item)},
                               {u"title"_s, MessageToolbarItems::title(item)},
                               {u"symbol"_s, badgeOf(item)}});
    }
    return out;
}

QString ToolbarEditorModel::draggedPreviewItem() const
{
    return m_draggedPreviewItem ? MessageToolbarItems::rawValue(*m_draggedPreviewItem) : QString();
}

void ToolbarEditorModel::setDraggedPreviewItem(const QString &raw)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(raw);
    // Unknown text parses to nullopt, so it clears the preview, and it signals only if something
    // was being dragged.
    if (item == m_draggedPreviewItem)
        return;
    m_draggedPreviewItem = item;
    Q_EMIT draggedPreviewItemChanged();
}

void ToolbarEditorModel::setItems(const QList<MessageToolbarItem> &next)
{
    // Position by position: the same kind of tile keeps its row (and its
    // delegate), another kind gets a new row in its place.
    const qsizetype common = std::min(m_items.size(), next.size());
    // Taking the first out of [separator, A, B], with A and B ordinary items, gives row 0 a new
    // row for A, changes row 1 to B in place, and leaves the old last row to the trimming below.
    for (qsizetype i = 0; i < common; ++i) {
        if (m_items.at(i) == next.at(i))
            continue;
        const int row = int(i);
        if (kindOf(m_items.at(i)) != kindOf(next.at(i))) {
            // Announced as a removal and then an insertion, with m_items changed between each
            // begin and end call as Qt requires. The size is back to what it was after the pair,
            // so i and common stay valid.
            beginRemoveRows({}, row, row);
            m_items.removeAt(i);
            endRemoveRows();
            beginInsertRows({}, row, row);
            m_items.insert(i, next.at(i));
            endInsertRows();
        } else {
            m_items[i] = next.at(i);
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
    // Only one of these branches can run: the shared positions already agree, so what differs is a
    // tail to add or to cut.
    if (next.size() > m_items.size()) {
        beginInsertRows({}, int(m_items.size()), int(next.size()) - 1);
        m_items.append(next.mid(m_items.size()));
        endInsertRows();
    } else if (next.size() < m_items.size()) {
        beginRemoveRows({}, int(next.size()), int(m_items.size()) - 1);
        m_items.resize(next.size());
        endRemoveRows();
    }
    // Emitted on every call, even when no row changed; callers that want silence compare first, as
    // handleAvailableDrop does.
    Q_EMIT itemsChanged();
}

void ToolbarEditorModel::loadItems(const QString &stored)
{
    setItems(ToolbarItemsValue::read(stored));
}

// Appends without looking for duplicates, so a caller passing an action that is already present
// gets it twice. Unknown raw values are ignored.
void ToolbarEditorModel::addItem(const QString &raw)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(raw);
    if (!item)
        return;
    QList<MessageToolbarItem> next = m_items;
    next.append(*item);
    setItems(next);
}

void ToolbarEditorModel::removeItem(int index)
{
    if (index < 0 || index >= count())
        return;
    QList<MessageToolbarItem> next = m_items;
    next.removeAt(index);
    setItems(next);
}

// toOffset is a gap in the list as it stands before the move, from 0 to count(). Moving offsets 0
// and 2 of [A, B, C, D] to 3 takes out A and C, both before the gap, so they go in at 3 - 2 = 1
// and the result is [B, A, C, D].
void ToolbarEditorModel::moveItems(const QList<int> &fromOffsets, int toOffset)
{
    QList<int> offsets;
    for (int offset : fromOffsets) {
        // Out-of-range and repeated offsets are dropped; if none remain the list is left alone and
        // nothing is signalled.
        if (offset >= 0 && offset < count() && !offsets.contains(offset))
            offsets.append(offset);
    }
    if (offsets.isEmpty())
        return;
    std::sort(offsets.begin(), offsets.end());
    const int destination = std::clamp(toOffset, 0, count());
    QList<MessageToolbarItem> moved;
    QList<MessageToolbarItem> rest;
    int before = 0; // taken entries that stood before the destination
    // Walking the list in order keeps the moved entries in their present order, whatever order the
    // offsets came in.
    for (int i = 0; i < count(); ++i) {
        if (offsets.contains(i)) {
            moved.append(m_items.at(i));
            if (i < destination)
                ++before;
        } else {
            rest.append(m_items.at(i));
        }
    }
    const qsizetype at = destination - before;
    for (qsizetype k = 0; k < moved.size(); ++k)
        rest.insert(at + k, moved.at(k));
    setItems(rest);
}

bool ToolbarEditorModel::handlePreviewDrop(const QStringList &dropped, double x)
{
    if (dropped.isEmpty())
        return false;
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(dropped.first());
    if (!item)
        return false;
    // The tile under the pointer, clamped to the list: x at 2.5 tile widths gives 2, a negative x
    // gives 0, and anything past the end gives count(), which appends. The clamp comes before the
    // cast, so a huge x cannot overflow the int.
    const int target = int(std::clamp(std::floor(x / previewTileWidth), 0.0, double(count())));
    const qsizetype present = MessageToolbarItems::isSpacer(*item) ? -1 : m_items.indexOf(*item);
    if (present >= 0) {
        // target counts the entry being moved, as moveItems expects: an action at 0 dropped on
        // tile 2 ends up at index 1, just before that tile.
        moveItems({int(present)}, target);
    } else {
        // A spacer always comes as a new entry, wherever it was dragged from.
        QList<MessageToolbarItem> next = m_items;
        next.insert(target, *item);
        setItems(next);
    }
    setDraggedPreviewItem({});
    return true;
}

bool ToolbarEditorModel::handleAvailableDrop(const QStringList &dropped)
{
    QList<MessageToolbarItem> next = m_items;
    for (const QString &raw : dropped) {
        // removeOne takes the first equal entry only, so one dropped spacer removes a single
        // spacer, the first of its sort, and not all of them.
        if (const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(raw))
            next.removeOne(*item);
    }
    // Dropping something that was not in the list would otherwise emit itemsChanged for no change.
    // The drop is still accepted.
    if (next != m_items)
        setItems(next);
    setDraggedPreviewItem({});
    return true;
}

void ToolbarEditorModel::resetToDefaults()
{
    // Goes through setItems like any edit, so rows whose kind matches the default at that position
    // are kept.
    setItems(MessageToolbarItems::defaultItems());
}

} // namespace orvane
