#pragma once

#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

// The stored toolbar list ("toolbar.messageItems"): raw values joined by ",".
namespace ToolbarItemsValue {
// Split at every comma; empty pieces and pieces that name no item (exact
// match, no trimming) are dropped; order and duplicates are kept.
QList<MessageToolbarItem> read(const QString &value);
// The raw values in order joined by ","; an empty list is the empty text.
QString write(const QList<MessageToolbarItem> &items);
} // namespace ToolbarItemsValue

// Where the customization panel opens: its left edge 310 left of the main
// window's horizontal centre and its bottom 20 above the main window's
// bottom; without a main window, centred in the screen's area.
class ToolbarPanelPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static constexpr int panelWidth = 620;
    static constexpr int panelHeight = 560;

    static QPoint position(const std::optional<QRect> &mainFrame, const QRect &screenArea,
                           QSize panel = {panelWidth, panelHeight});
    // The program's main window while it is shown, else null.
    static QWindow *mainWindow();
    // The position for a panel of that size: over `main` when one is given,
    // else centred on the screen the panel is on.
    static QPoint positionFor(QWindow *main, QWindow *panel);
    // Makes the panel transient for the main window, if one is shown, and
    // moves it to its place. The main window never passes through QML,
    // which would take a window without a parent for its own to collect.
    Q_INVOKABLE static void place(QWindow *panel);
};

// The working list of the toolbar editor: a private copy of the stored list
// that only "Done" writes back. Rows are positions, as the preview strip and
// the "In Toolbar" list show them: a change keeps a row where the kind of
// tile there (separator, flexible space, other item) stays, and replaces it
// where the kind changes, so a tile's animation belongs to its position.
class ToolbarEditorModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    // The "In Toolbar" list: 36 per entry, at most 220 (it scrolls beyond).
    Q_PROPERTY(int listHeight READ listHeight NOTIFY itemsChanged)
    // The grid's tiles: both spacers, then every item not in the list, as
    // {raw, title, symbol}.
    Q_PROPERTY(QVariantList availableTiles READ availableTiles NOTIFY itemsChanged)
    Q_PROPERTY(QString itemsString READ itemsString NOTIFY itemsChanged)
    Q_PROPERTY(int tileWidth READ tileWidth CONSTANT)
    // The item whose drag preview shows from the strip; "" for none.
    Q_PROPERTY(QString draggedPreviewItem READ draggedPreviewItem WRITE setDraggedPreviewItem NOTIFY
                   draggedPreviewItemChanged)

public:
    enum Role {
        RawRole = Qt::UserRole + 1,
        TitleRole,
        SymbolRole, // the item's own symbol ("" for the spacers)
        BadgeRole,  // the list's and the grid's symbol: spacers have one too
        KindRole,   // "separator", "flexibleSpace" or "item"
    };

    // The width of an ordinary preview tile, which maps a drop point to a position.
    static constexpr int previewTileWidth = 64;

    explicit ToolbarEditorModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<MessageToolbarItem> &items() const { return m_items; }
    int count() const { return int(m_items.size()); }
    int listHeight() const;
    QList<MessageToolbarItem> availableItems() const;
    QVariantList availableTiles() const;
    QString itemsString() const { return ToolbarItemsValue::write(m_items); }
    int tileWidth() const { return previewTileWidth; }
    QString draggedPreviewItem() const;
    void setDraggedPreviewItem(const QString &raw);

    Q_INVOKABLE void loadItems(const QString &stored);
    // The grid's tiles append; an unknown name changes nothing.
    Q_INVOKABLE void addItem(const QString &raw);
    Q_INVOKABLE void removeItem(int index);
    // The entries at `fromOffsets` go, in their order, before the entry that
    // stood at `toOffset` (at the end when it equals the count).
    Q_INVOKABLE void moveItems(const QList<int> &fromOffsets, int toOffset);
    // A drop on the preview strip at `x` in the strip's own coordinates.
    // Only the first text counts; false when it names no item.
    Q_INVOKABLE bool handlePreviewDrop(const QStringList &dropped, double x);
    // A drop on the available items: each named item's first entry goes.
    Q_INVOKABLE bool handleAvailableDrop(const QStringList &dropped);
    Q_INVOKABLE void resetToDefaults();

    void setItems(const QList<MessageToolbarItem> &next);

Q_SIGNALS:
    void itemsChanged();
    void draggedPreviewItemChanged();

private:
    std::optional<MessageToolbarItem> m_draggedPreviewItem;
    QList<MessageToolbarItem> m_items;
};

} // namespace orvane
