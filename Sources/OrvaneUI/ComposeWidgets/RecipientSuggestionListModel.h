#pragma once

#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include <QAbstractListModel>

namespace orvane::ui {

// The rows of a token field's suggestion list, keyed by the lower-cased
// address.
class RecipientSuggestionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SuggestionIDRole = Qt::UserRole + 1,
        PrimaryTextRole,   // the display name, else the address
        SecondaryTextRole, // the address when there is a display name, else ""
        EmailRole,
        InitialsRole,
        SourceLabelRole, // "Contacts" or "Recents"
        IsContactRole,
        AvatarSourceRole, // a data: URL of the picture, or empty
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<RecipientSuggestion> &suggestions() const { return m_suggestions; }
    void setSuggestions(const QList<RecipientSuggestion> &suggestions);

    // The first letters of the first two words of the display name, upper
    // case; without a name, the address's first letter.
    static QString initials(const std::optional<QString> &displayName, const QString &email);

private:
    QList<RecipientSuggestion> m_suggestions;
};

} // namespace orvane::ui
