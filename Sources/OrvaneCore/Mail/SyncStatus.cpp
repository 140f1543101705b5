/*
 * Compares two sync statuses by kind, then by the one field that kind uses; differences in the
 * other fields are ignored.
 */
#include "OrvaneCore/Mail/SyncStatus.h"

namespace orvane {

bool SyncStatus::operator==(const SyncStatus &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::syncing:
        return progress == other.progress;
    case Kind::succeeded:
        return at == other.at;
    case Kind::failed:
    case Kind::authRequired:
        return message == other.message;
    case Kind::idle:
        return true;
    }
    return false;
}

} // namespace orvane
