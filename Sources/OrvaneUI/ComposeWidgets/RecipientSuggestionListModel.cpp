/*
 * Offers recipient suggestions to a view as a flat list whose texts, initials and picture are
 * worked out from the stored suggestion each time a role is read. Nothing derived is kept, so
 * replacing the list through setSuggestions() is all it takes to bring every role up to date.
 */
#include "OrvaneUI/ComposeWidgets/RecipientSuggestionListModel.h"
#include "OrvaneCore/Text/AvatarInitial.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

namespace orvane::ui {

namespace {

// An absent name and an empty one count alike; the primary and secondary texts both rest on this
// test, so the address is never shown twice.
bool hasName(const RecipientSuggestion &suggestion)
{
    return suggestion.displayName && !suggestion.displayName->isEmpty();
}

// Decodes, scales and encodes anew on each read of the role. Missing or undecodable data gives an
// empty string.
QString avatarSource(const RecipientSuggestion &suggestion)
{
    if (!suggestion.avatarData || suggestion.avatarData->isEmpty())
        return {};
    const QImage image = QImage::fromData(*suggestion.avatarData);
    if (image.isNull())
        return {};
    // Re-encoded, so only a picture that decodes reaches the view.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Scales until the picture covers the 52 by 52 square and crops nothing: 200 by 100 becomes
    // 104 by 52.
    image.scaled(52, 52, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace

int RecipientSuggestionListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children; a list model must answer 0 for a valid parent.
    return parent.isValid() ? 0 : int(m_suggestions.size());
}

QVariant RecipientSuggestionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_suggestions.size())
        return {};
    const RecipientSuggestion &suggestion = m_suggestions.at(index.row());
    switch (role) {
    case SuggestionIDRole:
        return suggestion.id();
    case PrimaryTextRole:
        return hasName(suggestion) ? *suggestion.displayName : suggestion.email;
    case SecondaryTextRole:
        return hasName(suggestion) ? suggestion.email : QString();
    case EmailRole:
        return suggestion.email;
    case InitialsRole:
        return initials(suggestion.displayName, suggestion.email);
    case SourceLabelRole:
        return suggestion.source == RecipientSuggestion::Source::contacts ? QStringLiteral("Contacts")
                                                                          : QStringLiteral("Recents");
    case IsContactRole:
        return suggestion.source == RecipientSuggestion::Source::contacts;
    case AvatarSourceRole:
        return avatarSource(suggestion);
    default:
        return {};
    }
}

QHash<int, QByteArray> RecipientSuggestionListModel::roleNames() const
{
    return {
        {SuggestionIDRole, "suggestionID"},   {PrimaryTextRole, "primaryText"},
        {SecondaryTextRole, "secondaryText"}, {EmailRole, "email"},
        {InitialsRole, "initials"},           {SourceLabelRole, "sourceLabel"},
        {IsContactRole, "isContact"},         {AvatarSourceRole, "avatarSource"},
    };
}

void RecipientSuggestionListModel::setSuggestions(const QList<RecipientSuggestion> &suggestions)
{
    // The list may change only between these two calls, since views drop their old indexes on the
    // reset.
    beginResetModel();
    m_suggestions = suggestions;
    endResetModel();
}

QString RecipientSuggestionListModel::initials(const std::optional<QString> &displayName, const QString &email)
{
    const QString name = displayName ? displayName->trimmed() : QString();
    if (!name.isEmpty()) {
        // Skipping empty parts keeps a double space from using up one of the two places. "anna
        // maria berg" takes its letters from "anna" and "maria".
        const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString letters;
        for (const QString &word : words.mid(0, 2))
            letters += text::avatarInitial(word);
        return letters;
    }
    return text::avatarInitial(email);
}

} // namespace orvane::ui
