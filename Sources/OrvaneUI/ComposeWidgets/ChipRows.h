#pragma once

#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QtQmlIntegration/qqmlintegration.h>

#include <vector>

namespace orvane::ui {

// Where an address line's chips lie, row by row: FlowLayout's rule over one
// chip per token and then the entry, in the given width. A chip is as wide
// as its text in `font` plus `chipPadding`; every row is `rowHeight` high.
//
// The model holds only the rows near the part of the line in view (from
// `viewTop`, `viewHeight` high, and a view's height above and below), so a
// reply to all of a list of sixty thousand makes a few screens of chips,
// not an item per recipient. Each model row has its place (role "y") and
// its chips ("chips", {id, shownText, x, width} each). As the view scrolls,
// rows come and go at the edges; a change of the tokens or the measures
// keeps the rows that stay and says that their chips changed.
class ChipRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvane::ui::TokenFieldModel *tokenModel READ tokenModel WRITE setTokenModel NOTIFY tokenModelChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY measuresChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY measuresChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY measuresChanged)
    Q_PROPERTY(qreal chipPadding READ chipPadding WRITE setChipPadding NOTIFY measuresChanged)
    Q_PROPERTY(qreal rowHeight READ rowHeight WRITE setRowHeight NOTIFY measuresChanged)
    // The entry's width: it follows the last chip when it fits there, and
    // starts a row of its own otherwise.
    Q_PROPERTY(qreal entryWidth READ entryWidth WRITE setEntryWidth NOTIFY measuresChanged)
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
    Q_PROPERTY(qreal entryX READ entryX NOTIFY placed)
    Q_PROPERTY(qreal entryY READ entryY NOTIFY placed)
    // The top of the first row to the bottom of the last.
    Q_PROPERTY(qreal height READ height NOTIFY placed)

public:
    enum Role { ChipsRole = Qt::UserRole + 1, YRole };

    explicit ChipRows(QObject *parent = nullptr);

    TokenFieldModel *tokenModel() const { return m_tokens; }
    void setTokenModel(TokenFieldModel *tokens);
    qreal width() const { return m_width; }
    void setWidth(qreal width);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    qreal chipPadding() const { return m_chipPadding; }
    void setChipPadding(qreal padding);
    qreal rowHeight() const { return m_rowHeight; }
    void setRowHeight(qreal height);
    qreal entryWidth() const { return m_entryWidth; }
    void setEntryWidth(qreal width);
    qreal viewTop() const { return m_viewTop; }
    void setViewTop(qreal top);
    qreal viewHeight() const { return m_viewHeight; }
    void setViewHeight(qreal height);

    qreal entryX() const { return m_placement.entryX; }
    qreal entryY() const { return m_placement.entryY; }
    qreal height() const;
    // A chip's width for this shown text.
    qreal chipWidth(const QString &shownText);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void tokenModelChanged();
    void measuresChanged();
    void viewChanged();
    void placed();

private:
    // Where everything lies: each token's x and width, where each row of
    // chips starts, and the entry's place.
    struct Placement {
        std::vector<qreal> x;
        std::vector<qreal> chipWidths;
        std::vector<int> rowStarts;
        qreal entryX = 0;
        qreal entryY = 0;
        bool entryOnItsOwnRow = true;

        int rows() const { return int(rowStarts.size()) + (entryOnItsOwnRow ? 1 : 0); }
    };

    void place();
    void placeEntry(Placement &placement) const;
    // Brings the model's rows to the ones near the view; `chipsMoved` says
    // the rows that stay have new chips. The placement is already the new
    // one: a row on its way out is not read.
    void moveWindow(bool chipsMoved);

    QPointer<TokenFieldModel> m_tokens;
    qreal m_width = 0;
    qreal m_spacing = 4;
    QFont m_font;
    qreal m_chipPadding = 0;
    qreal m_rowHeight = 0;
    qreal m_entryWidth = 0;
    qreal m_viewTop = 0;
    qreal m_viewHeight = 0;

    Placement m_placement;
    // The rows the model holds: [m_first, m_end) of the line's rows.
    int m_first = 0;
    int m_end = 0;
    // A text's width, kept until the font changes: adding one recipient to
    // a long list measures only that one.
    QHash<QString, qreal> m_textWidths;
};

} // namespace orvane::ui
