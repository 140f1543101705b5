// Feeds arbitrary bytes to the backup archive's JSON reader as one value to
// skip and, when it is a string, to stream through the strict base64
// decoder. Neither may crash, and the answer (the decoded bytes or the error's
// text, which names the byte) must not depend on the buffer size it is read
// with: an archive is read a buffer at a time and escapes fall on any edge.
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Backup/BackupStream.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

using namespace orvane;
using namespace orvane::BackupStream;

namespace {

QByteArray readWith(const QByteArray &json, qsizetype bufferSize)
{
    QBuffer device;
    device.setData(json);
    device.open(QIODevice::ReadOnly);
    JsonReader reader(device, QStringLiteral("backup archive"), bufferSize);
    QByteArray answer;
    try {
        if (reader.peek() == '"') {
            Base64Decoder decoder(QStringLiteral("data"));
            reader.readString([&](const char *text, qsizetype size) {
                QByteArray piece(Base64Decoder::maxDecoded(size), Qt::Uninitialized);
                piece.truncate(decoder.feed(text, size, reinterpret_cast<unsigned char *>(piece.data())));
                answer += piece;
            });
            decoder.finish();
        } else {
            reader.skipValue();
        }
        reader.expectEnd();
        answer += "|ok";
    } catch (const OrvaneError &error) {
        answer = error.description().toUtf8();
    }
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray json(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype bufferSize = qsizetype(data[0] % 16) + 1;
    if (readWith(json, bufferSize) != readWith(json, 1 << 16))
        std::abort();
    return 0;
}
