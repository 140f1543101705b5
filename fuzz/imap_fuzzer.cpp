// Feeds arbitrary server output through the IMAP response reader, in two
// pieces, and every unit it yields through the tokenizer and the response,
// envelope, label and body-part parsers. None of them may crash, hang or read out of bounds; the
// reader must give the same units however the input is split.
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/IMAP/IMAPMailboxName.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"
#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

#include <cstdint>
#include <cstdlib>

using namespace orvane;
using namespace orvane::imap;

namespace {
// Small budgets, so that the fuzzer reaches the limits.
constexpr IMAPReaderBudget kBudget{4096, 2048, 16384};

QList<IMAPResponseUnit> readAll(QByteArrayView input, qsizetype cut, bool *failed)
{
    IMAPResponseReader reader(kBudget);
    QList<IMAPResponseUnit> units;
    *failed = false;
    auto drain = [&]() {
        for (;;) {
            const auto result = reader.next();
            if (result.status == IMAPResponseReader::Status::Ready) {
                units.append(result.unit);
                continue;
            }
            if (result.status == IMAPResponseReader::Status::Failed)
                *failed = true;
            return;
        }
    };
    reader.feed(input.first(cut));
    drain();
    reader.feed(input.sliced(cut));
    drain();
    return units;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    bool wholeFailed = false;
    const QList<IMAPResponseUnit> units = readAll(input, input.size(), &wholeFailed);
    bool splitFailed = false;
    const QList<IMAPResponseUnit> split = readAll(input, input.size() / 2, &splitFailed);
    if (units != split || wholeFailed != splitFailed)
        std::abort();

    QList<QByteArray> lines;
    for (const IMAPResponseUnit &unit : units) {
        lines.append(unit.bytes);
        // Whatever it reads, the tokenizer must stay inside the text.
        const IMAPValue::Reading reading = IMAPValue::read(unit.bytes);
        if (reading.end > unit.bytes.size() || (!reading.ok() && reading.offset >= unit.bytes.size()))
            std::abort();
        for (const IMAPValue &value : reading.values) {
            for (const IMAPValue &child : value.children())
                child.bytes();
        }
        IMAPEnvelopeParser::parseEnvelopeFields(unit.bytes);
        IMAPEnvelopeParser::parseGmailLabels(unit.bytes);
        IMAPMailboxName::fromWire(unit.bytes);
        IMAPResponseParser::parseCapabilityCode(QString::fromUtf8(unit.bytes));
        try {
            IMAPBodyPart::decode(IMAPBodyPart::extractSection({unit.bytes}, QStringLiteral("1"), QString()),
                                 QStringLiteral("base64"));
        } catch (const MailProviderError &) {
        }
        IMAPBodyPart::decode(unit.bytes, QStringLiteral("quoted-printable"));
    }
    IMAPResponseParser::parseFolderStatus(lines);
    IMAPResponseParser::parseListResponse(lines);
    IMAPResponseParser::parseFetchResponse(lines);
    IMAPResponseParser::parseSearchResponse(lines);
    IMAPResponseParser::parseCapabilities(lines);
    return 0;
}
