// Feeds arbitrary FETCH response text to the ENVELOPE, address-list and
// label readers. They must never crash, hang or read out of bounds, and must
// read the same text the same way twice (no hidden state).
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"

#include <cstdint>
#include <cstdlib>

using namespace orvane::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const IMAPEnvelopeParser::EnvelopeFields fields = IMAPEnvelopeParser::parseEnvelopeFields(input);
    if (!(fields == IMAPEnvelopeParser::parseEnvelopeFields(input)))
        std::abort();
    // The address lists read alone are the envelope's own.
    if (!(IMAPEnvelopeParser::parseAddressLists(input) == fields.addresses))
        std::abort();
    IMAPEnvelopeParser::parseGmailLabels(input);
    if (fields.subject)
        IMAPEnvelopeParser::decodeRFC2047(*fields.subject);
    return 0;
}
