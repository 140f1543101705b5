// Feeds arbitrary sync tokens to their decoder. Whatever it reads from a
// token must write back to a token that reads the same: a stored token that
// changed meaning on the next pass would move a folder's cursor.
#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"

#include <cstdint>
#include <cstdlib>

using namespace orvane::imap;

namespace {
// Keys without a UTF-8 form cannot be written; such a map is left out.
template <typename Map> bool writable(const Map &map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!QStringView(it.key()).isValidUtf16())
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString token = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const DecodedSyncToken decoded = synctoken::decode(token);
    if (decoded.uidCursors && writable(*decoded.uidCursors)) {
        const BackfillMap backfill = decoded.backfill.value_or(BackfillMap{});
        const UIDCursorMap validity = decoded.uidValidity.value_or(UIDCursorMap{});
        const UIDCursorMap modSeq = decoded.modSeq.value_or(UIDCursorMap{});
        if (writable(backfill) && writable(validity) && writable(modSeq)) {
            const DecodedSyncToken again = synctoken::decode(synctoken::encode(decoded));
            if (again.uidCursors != decoded.uidCursors || again.backfill.value_or(BackfillMap{}) != backfill
                || again.uidValidity.value_or(UIDCursorMap{}) != validity
                || again.modSeq.value_or(UIDCursorMap{}) != modSeq)
                std::abort();
        }
    }

    synctoken::condstoreModSeq(token);
    return 0;
}
