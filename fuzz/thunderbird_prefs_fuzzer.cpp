// Feeds arbitrary bytes to the prefs.js reader and the mbox counter, whole
// and in two pieces split where the first byte says. Neither may crash, and
// both must answer the same however the bytes arrive: a file is read in
// chunks whose edges fall anywhere.
#include "OrvaneDomain/Import/MailStoreCount.h"
#include "OrvaneDomain/Import/ThunderbirdPrefs.h"

#include <cstdint>
#include <cstdlib>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype split = qsizetype(data[0]) % (bytes.size() + 1);

    ThunderbirdPrefsReader whole;
    whole.feed(bytes);
    ThunderbirdPrefsReader pieces;
    pieces.feed(bytes.first(split));
    pieces.feed(bytes.sliced(split));
    if (whole.finish() != pieces.finish())
        std::abort();

    MboxMessageCounter wholeCount;
    wholeCount.feed(bytes);
    MboxMessageCounter pieceCount;
    pieceCount.feed(bytes.first(split));
    pieceCount.feed(bytes.sliced(split));
    if (wholeCount.count() != pieceCount.count())
        std::abort();
    return 0;
}
