/*
 * Maps each sort order to its English menu title, separate from its raw text; a value outside the
 * enumerators gives a null string.
 */
#include "OrvaneCore/Mail/MessageSortOrder.h"

namespace orvane {

QString displayName(MessageSortOrder order)
{
    switch (order) {
    case MessageSortOrder::dateDescending: return QStringLiteral("Date (Newest)");
    case MessageSortOrder::dateAscending: return QStringLiteral("Date (Oldest)");
    case MessageSortOrder::sender: return QStringLiteral("Sender");
    case MessageSortOrder::subject: return QStringLiteral("Subject");
    case MessageSortOrder::size: return QStringLiteral("Size");
    }
    return {};
}

} // namespace orvane
