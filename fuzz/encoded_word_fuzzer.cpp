// Feeds arbitrary header values to the encoded-word decoder: no crash, no
// hang, no read out of bounds, and a value with no encoded word and nothing
// folded comes back as it went in.
#include "OrvaneCore/Mail/EncodedWordDecoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString decoded = orvane::RFC2047::decode(value);
    const bool plain = !value.contains(QLatin1String("=?")) && !value.contains(QLatin1Char('\r'))
                       && !value.contains(QLatin1Char('\n'));
    if (plain && decoded != value)
        std::abort();
    return 0;
}
