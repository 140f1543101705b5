/*
 * Builds an action's user-visible text anew from its kind and the size of `ids`, so the text
 * follows any change to either.
 */
#include "OrvaneCore/Mail/UndoableAction.h"

namespace orvane {

QString UndoableAction::label() const
{
    const QString count = QString::number(ids.size());
    const QString noun = ids.size() == 1 ? QStringLiteral(" message") : QStringLiteral(" messages");
    switch (kind) {
    case Kind::archived: return QStringLiteral("Archive ") + count + noun;
    case Kind::deleted: return QStringLiteral("Delete ") + count + noun;
    case Kind::markedRead: return QStringLiteral("Mark as Read");
    case Kind::markedUnread: return QStringLiteral("Mark as Unread");
    case Kind::starred: return QStringLiteral("Star");
    case Kind::unstarred: return QStringLiteral("Unstar");
    // No noun follows the count here: three ids give "Mark 3 as Spam".
    case Kind::markedSpam: return QStringLiteral("Mark ") + count + QStringLiteral(" as Spam");
    case Kind::moved: return QStringLiteral("Move ") + count + noun;
    case Kind::copied: return QStringLiteral("Copy ") + count + noun;
    }
    // Reached only when `kind` holds a value outside the enumeration; the label is then empty.
    return {};
}

} // namespace orvane
