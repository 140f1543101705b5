#pragma once

#include "OrvaneCore/Logging/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QMimeData;

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcKanban, "Kanban")

// The board's four workflow columns; their raw values are the texts the
// repository's kanban column action takes.
enum class KanbanColumnID { inbox, inProgress, waiting, done };

QString rawValue(KanbanColumnID column);
// Exact raw values only: "In_progress" is no column.
std::optional<KanbanColumnID> kanbanColumnFromRawValue(const QString &rawValue);
// inbox, in progress, waiting, done.
QList<KanbanColumnID> allKanbanColumns();

// One message on the board. Its JSON form is one object keyed by the field
// names; "snippet" is written only when there is one, and reading wants
// every other key with its own type, ignoring keys it does not know. The
// date is a number of seconds since 2001-01-01 00:00:00 UTC, the reference
// date the drag payload's readers count from.
struct KanbanCard {
    QString id;
    QString messageID;
    QString sender;
    QString subject;
    QDateTime date;
    std::optional<QString> snippet;
    KanbanColumnID columnID = KanbanColumnID::inbox;

    // Unix time minus this is seconds since the reference date.
    static constexpr qint64 referenceDateOffset = 978307200;
    // The one content type of a dragged card: generic data.
    static QString dragMimeType();

    QJsonObject toJson() const;
    static std::optional<KanbanCard> fromJson(const QJsonObject &object);
    static std::optional<KanbanCard> fromJson(const QByteArray &json);

    // The card as it is dragged: its JSON form and nothing else.
    std::unique_ptr<QMimeData> dragPayload() const;
    static std::optional<KanbanCard> fromDragPayload(const QMimeData &payload);

    bool operator==(const KanbanCard &other) const;
};

// The board's cards and the last failure to show; nothing fills it yet.
class KanbanViewModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const QList<KanbanCard> &cards() const { return m_cards; }
    void setCards(QList<KanbanCard> cards);
    const std::optional<QString> &lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> error);
    const QLoggingCategory &logger() const { return lcKanban(); }

Q_SIGNALS:
    void cardsChanged();
    void lastErrorChanged();

private:
    QList<KanbanCard> m_cards;
    std::optional<QString> m_lastError;
};

} // namespace orvane::ui
