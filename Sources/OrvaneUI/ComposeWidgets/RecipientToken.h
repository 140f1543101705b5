#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace orvane::ui {

// One recipient of an address line (To, Cc, Bcc). The token field makes
// tokens whose id and email are the address.
struct RecipientToken {
    QString id;
    QString name; // may be empty
    QString email;

    // What the chip shows: the name, or the address when there is none.
    QString shownText() const { return name.isEmpty() ? email : name; }
    bool operator==(const RecipientToken &) const = default;
};

// The form QML reads and writes: one {id, name, email, shownText} map per token.
inline QVariantList tokensToVariant(const QList<RecipientToken> &tokens)
{
    QVariantList list;
    for (const RecipientToken &token : tokens)
        list.append(QVariantMap{{QStringLiteral("id"), token.id},
                                {QStringLiteral("name"), token.name},
                                {QStringLiteral("email"), token.email},
                                {QStringLiteral("shownText"), token.shownText()}});
    return list;
}

inline QList<RecipientToken> tokensFromVariant(const QVariantList &list)
{
    QList<RecipientToken> tokens;
    for (const QVariant &item : list) {
        const QVariantMap map = item.toMap();
        tokens.append({map.value(QStringLiteral("id")).toString(), map.value(QStringLiteral("name")).toString(),
                       map.value(QStringLiteral("email")).toString()});
    }
    return tokens;
}

} // namespace orvane::ui
