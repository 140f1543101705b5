/*
 * Converts kanban cards to JSON and back, and carries them through a drag as those bytes.
 * dragPayload() wraps what toJson() builds; fromDragPayload() unwraps it through both fromJson()
 * overloads, and a check that fails along the way ends in an empty optional instead of a
 * half-filled card. The column texts written and read come from one table, so both directions
 * agree. KanbanViewModel merely holds the cards and an error text and signals their changes.
 */
#include "OrvaneUI/Companions/KanbanBoard.h"

#include "OrvaneCore/Settings/RawValueTable.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMimeData>

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace {

struct ColumnRow {
    KanbanColumnID value;
    const char16_t *raw;
};
constexpr ColumnRow columns[] = {
    {KanbanColumnID::inbox, u"inbox"},
    {KanbanColumnID::inProgress, u"in_progress"},
    {KanbanColumnID::waiting, u"waiting"},
    {KanbanColumnID::done, u"done"},
};

} // namespace

QString rawValue(KanbanColumnID column)
{
    return rawvalues::rawValueOf(columns, column);
}

std::optional<KanbanColumnID> kanbanColumnFromRawValue(const QString &text)
{
    return rawvalues::caseNamed<KanbanColumnID>(columns, text);
}

QList<KanbanColumnID> allKanbanColumns()
{
    return rawvalues::allCasesOf<KanbanColumnID>(columns);
}

QString KanbanCard::dragMimeType()
{
    return u"application/octet-stream"_s;
}

QJsonObject KanbanCard::toJson() const
{
    // The date leaves as fractional seconds: a card at Unix millisecond 978307201500 is
    // 978307201.5 seconds, less the offset of 978307200, and so is written as 1.5.
    QJsonObject object{
        {u"id"_s, id},
        {u"messageID"_s, messageID},
        {u"sender"_s, sender},
        {u"subject"_s, subject},
        {u"date"_s, double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateOffset)},
        {u"columnID"_s, rawValue(columnID)},
    };
    if (snippet)
        object.insert(u"snippet"_s, *snippet);
    return object;
}

std::optional<KanbanCard> KanbanCard::fromJson(const QJsonObject &object)
{
    // Tells a missing or wrongly typed key from an empty text: the first two give nothing and
    // reject the card, while "" is accepted.
    const auto text = [&object](const QString &key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const std::optional<QString> id = text(u"id"_s);
    const std::optional<QString> messageID = text(u"messageID"_s);
    const std::optional<QString> sender = text(u"sender"_s);
    const std::optional<QString> subject = text(u"subject"_s);
    const std::optional<QString> column = text(u"columnID"_s);
    const QJsonValue date = object.value(u"date"_s);
    if (!id || !messageID || !sender || !subject || !column || !date.isDouble() || !std::isfinite(date.toDouble()))
        return std::nullopt;
    const std::optional<KanbanColumnID> columnID = kanbanColumnFromRawValue(*column);
    if (!columnID)
        return std::nullopt;
    std::optional<QString> snippet;
    if (object.contains(u"snippet"_s)) {
        // Present means a text; null is read as absent, as a missing key is.
        const QJsonValue value = object.value(u"snippet"_s);
        if (value.isString())
            snippet = value.toString();
        else if (!value.isNull())
            return std::nullopt;
    }
    // The way back of toJson(): 1.5 becomes 978307201.5 and then millisecond 978307201500.
    // Rounding matters, since a fraction such as 0.001 has no exact double and truncating could
    // lose a millisecond.
    const double seconds = date.toDouble() + double(referenceDateOffset);
    KanbanCard card;
    card.id = *id;
    card.messageID = *messageID;
    card.sender = *sender;
    card.subject = *subject;
    card.date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
    card.snippet = std::move(snippet);
    card.columnID = *columnID;
    return card;
}

std::optional<KanbanCard> KanbanCard::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Parsing may succeed on a top-level array, which is no card either.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

std::unique_ptr<QMimeData> KanbanCard::dragPayload() const
{
    auto payload = std::make_unique<QMimeData>();
    payload->setData(dragMimeType(), QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
    return payload;
}

std::optional<KanbanCard> KanbanCard::fromDragPayload(const QMimeData &payload)
{
    if (!payload.hasFormat(dragMimeType()))
        return std::nullopt;
    return fromJson(payload.data(dragMimeType()));
}

bool KanbanCard::operator==(const KanbanCard &other) const
{
    // QDateTime compares moments, so a card read back in UTC equals its source even when that held
    // local time.
    return id == other.id && messageID == other.messageID && sender == other.sender && subject == other.subject
        && date == other.date && snippet == other.snippet && columnID == other.columnID;
}

void KanbanViewModel::setCards(QList<KanbanCard> cards)
{
    // Signals on every call, even for an equal list, whereas setLastError() stays silent when
    // nothing changes.
    m_cards = std::move(cards);
    emit cardsChanged();
}

void KanbanViewModel::setLastError(std::optional<QString> error)
{
    if (error == m_lastError)
        return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

} // namespace orvane::ui
