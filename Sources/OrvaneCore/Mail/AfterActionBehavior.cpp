/*
 * Maps the behaviors to their English settings titles; a value outside the enum passes the switch
 * and gives an empty string.
 */
#include "OrvaneCore/Mail/AfterActionBehavior.h"

namespace orvane {

QString displayName(AfterActionBehavior behavior)
{
    switch (behavior) {
    case AfterActionBehavior::returnToList: return QStringLiteral("Return to Email List");
    case AfterActionBehavior::openNext: return QStringLiteral("Open Next Message");
    case AfterActionBehavior::openPrevious: return QStringLiteral("Open Previous Message");
    }
    return {};
}

} // namespace orvane
