#include "OrvaneDomain/Backup/BackupStream.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneDomain/Backup/BackupArchive.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <cstring>

using namespace Qt::StringLiterals;

namespace orvane::BackupStream {

namespace {

constexpr qsizetype sinkBufferSize = 1 << 20;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for the alphabet, 64 for "=", 255 for anything else.
constexpr std::array<unsigned char, 256> decodeTable = [] {
    std::array<unsigned char, 256> table{};
    for (auto &value : table)
        value = 255;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    table['='] = 64;
    return table;
}();

void appendUtf8(char32_t code, char *out, int &length)
{
    if (code < 0x80) {
        out[length++] = char(code);
    } else if (code < 0x800) {
        out[length++] = char(0xC0 | (code >> 6));
        out[length++] = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out[length++] = char(0xE0 | (code >> 12));
        out[length++] = char(0x80 | ((code >> 6) & 0x3F));
        out[length++] = char(0x80 | (code & 0x3F));
    } else {
        out[length++] = char(0xF0 | (code >> 18));
        out[length++] = char(0x80 | ((code >> 12) & 0x3F));
        out[length++] = char(0x80 | ((code >> 6) & 0x3F));
        out[length++] = char(0x80 | (code & 0x3F));
    }
}

constexpr qsizetype scratchSize = 256 * 1024;

// True when none of the eight bytes ends a run of plain string text: no
// quote, no backslash, no control character.
bool plainWord(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto hasZero = [](quint64 x) { return (x - ones) & ~x & highs; };
    const quint64 below = (word - ones * 0x20) & ~word & highs;
    return !(hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\')) | below);
}

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

DeviceSink::DeviceSink(QIODevice &device, QString path)
    : m_device(device), m_path(std::move(path)), m_buffer(sinkBufferSize)
{
}

// A file's write stops short when the disk fills, without an error of its
// own: only the next write meets the refusal and names it.
void DeviceSink::writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        const qint64 written = m_device.write(data, size);
        if (written <= 0)
            throw FileSystemError(m_path, m_device.errorString());
        data += written;
        size -= written;
    }
}

void DeviceSink::write(const char *data, qsizetype size)
{
    while (size > 0) {
        if (m_used == 0 && size >= qsizetype(m_buffer.size())) {
            writeAll(data, size);
            return;
        }
        const qsizetype piece = std::min(size, qsizetype(m_buffer.size()) - m_used);
        std::memcpy(m_buffer.data() + m_used, data, size_t(piece));
        m_used += piece;
        data += piece;
        size -= piece;
        if (m_used == qsizetype(m_buffer.size()))
            flush();
    }
}

void DeviceSink::flush()
{
    if (m_used > 0)
        writeAll(m_buffer.data(), m_used);
    m_used = 0;
}

void Base64Encoder::feed(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    while (m_carried > 0 && m_carried < 3 && size > 0) {
        m_carry[size_t(m_carried++)] = *bytes++;
        --size;
    }
    // At most 5 characters per 3 bytes once a "/" is escaped.
    m_text.resize(size_t((size / 3 + 1) * 8));
    char *out = m_text.data();
    auto put = [&out](unsigned value) {
        const char c = alphabet[value & 0x3F];
        if (c == '/')
            *out++ = '\\';
        *out++ = c;
    };
    auto quad = [&put](const unsigned char *b) {
        const unsigned v = unsigned(b[0]) << 16 | unsigned(b[1]) << 8 | unsigned(b[2]);
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        put(v);
    };
    if (m_carried == 3) {
        quad(m_carry.data());
        m_carried = 0;
    }
    while (size >= 3) {
        quad(bytes);
        bytes += 3;
        size -= 3;
    }
    for (qsizetype i = 0; i < size; ++i)
        m_carry[size_t(m_carried++)] = bytes[i];
    m_out.write(m_text.data(), out - m_text.data());
}

void Base64Encoder::finish()
{
    if (m_carried == 0)
        return;
    const QByteArray tail = QByteArray(reinterpret_cast<const char *>(m_carry.data()), m_carried).toBase64();
    m_carried = 0;
    QByteArray escaped = tail;
    escaped.replace("/", "\\/");
    m_out.write(escaped);
}

void Base64Decoder::fail() const
{
    throw BackupFormatError(u"The value of \"%1\" is not valid base64"_s.arg(m_key));
}

qsizetype Base64Decoder::feed(const char *text, qsizetype size, unsigned char *out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = in + size;
    qsizetype written = 0;
    while (in < end) {
        // Whole quantums straight through while nothing is pending.
        if (m_count == 0 && !m_done) {
            unsigned char *to = out ? out + written : nullptr;
            while (end - in >= 4) {
                const unsigned a = decodeTable[in[0]], b = decodeTable[in[1]], c = decodeTable[in[2]],
                               d = decodeTable[in[3]];
                if ((a | b | c | d) >= 64)
                    break;
                const unsigned v = a << 18 | b << 12 | c << 6 | d;
                if (to) {
                    to[0] = static_cast<unsigned char>(v >> 16);
                    to[1] = static_cast<unsigned char>(v >> 8);
                    to[2] = static_cast<unsigned char>(v);
                    to += 3;
                    written += 3;
                }
                in += 4;
            }
            if (in == end)
                break;
        }
        const unsigned value = decodeTable[*in++];
        if (m_done || value == 255)
            fail();
        if (value == 64) {
            if (m_count < 2)
                fail();
            ++m_padding;
            m_quad <<= 6;
        } else {
            if (m_padding > 0)
                fail();
            m_quad = m_quad << 6 | value;
        }
        if (++m_count == 4) {
            if (out) {
                unsigned char *to = out + written;
                const unsigned char bytes[3] = {static_cast<unsigned char>(m_quad >> 16),
                                                static_cast<unsigned char>(m_quad >> 8),
                                                static_cast<unsigned char>(m_quad)};
                for (int i = 0; i < 3 - m_padding; ++i)
                    to[i] = bytes[i];
                written += 3 - m_padding;
            }
            m_done = m_padding > 0;
            m_count = 0;
            m_quad = 0;
        }
    }
    return written;
}

void Base64Decoder::finish()
{
    if (m_count != 0)
        fail();
}

JsonReader::JsonReader(QIODevice &device, QString what, qsizetype bufferSize)
    : m_device(device), m_what(std::move(what))
{
    m_buffer.resize(size_t(std::max<qsizetype>(bufferSize, 1)));
    m_base = device.pos();
}

void JsonReader::seek(qint64 offset)
{
    if (offset >= m_base && offset <= m_base + m_end) {
        m_at = offset - m_base;
        return;
    }
    if (!m_device.seek(offset))
        fail(u"the archive cannot be read again"_s);
    m_base = offset;
    m_at = 0;
    m_end = 0;
}

void JsonReader::fail(const QString &problem) const
{
    throw BackupFormatError(u"The %1 could not be read: %2 at byte %3"_s.arg(m_what, problem).arg(offset()));
}

bool JsonReader::fill()
{
    if (m_at < m_end)
        return true;
    m_base += m_end;
    m_at = 0;
    m_end = 0;
    const qint64 read = m_device.read(m_buffer.data(), qint64(m_buffer.size()));
    if (read < 0)
        throw FileSystemError(QString(), m_device.errorString());
    m_end = read;
    return read > 0;
}

int JsonReader::nextByte()
{
    if (!fill())
        fail(u"unterminated string"_s);
    return static_cast<unsigned char>(m_buffer[size_t(m_at++)]);
}

int JsonReader::peek()
{
    while (fill()) {
        const int c = static_cast<unsigned char>(m_buffer[size_t(m_at)]);
        if (!isSpace(c))
            return c;
        ++m_at;
    }
    return -1;
}

void JsonReader::expect(char c)
{
    const int next = peek();
    if (next == -1)
        fail(u"unexpected end of data"_s);
    if (next != static_cast<unsigned char>(c))
        fail(u"expected '%1'"_s.arg(QLatin1Char(c)));
    ++m_at;
}

bool JsonReader::take(char c)
{
    if (peek() != static_cast<unsigned char>(c))
        return false;
    ++m_at;
    return true;
}

void JsonReader::readStringBytes(const std::function<void(const char *, qsizetype)> &sink, qsizetype limit)
{
    expect('"');
    qsizetype total = 0;
    // Runs between escapes are gathered, so a base64 text whose every "/" is
    // escaped still reaches the sink in large pieces.
    m_scratch.resize(0);
    auto flush = [&] {
        if (!m_scratch.empty())
            sink(m_scratch.data(), qsizetype(m_scratch.size()));
        m_scratch.resize(0);
    };
    auto deliver = [&](const char *data, qsizetype size) {
        total += size;
        if (limit >= 0 && total > limit)
            fail(u"string too long"_s);
        if (qsizetype(m_scratch.size()) + size > scratchSize)
            flush();
        if (size >= scratchSize)
            sink(data, size);
        else
            m_scratch.insert(m_scratch.end(), data, data + size);
    };
    for (;;) {
        if (!fill()) {
            flush();
            fail(u"unterminated string"_s);
        }
        const char *start = m_buffer.data() + m_at;
        const char *end = m_buffer.data() + m_end;
        const char *p = start;
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (!plainWord(word))
                break;
            p += 8;
        }
        while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
        deliver(start, p - start);
        m_at += p - start;
        if (p == end)
            continue;
        const char c = *p;
        ++m_at;
        if (c == '"') {
            flush();
            return;
        }
        if (c != '\\') {
            --m_at;
            fail(u"control character in a string"_s);
        }
        const int escape = nextByte();
        char out[8];
        int length = 0;
        switch (escape) {
        case '"': out[length++] = '"'; break;
        case '\\': out[length++] = '\\'; break;
        case '/': out[length++] = '/'; break;
        case 'b': out[length++] = '\b'; break;
        case 'f': out[length++] = '\f'; break;
        case 'n': out[length++] = '\n'; break;
        case 'r': out[length++] = '\r'; break;
        case 't': out[length++] = '\t'; break;
        case 'u': {
            auto hex = [this] {
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = nextByte();
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0)
                        fail(u"invalid escape"_s);
                    value = value << 4 | char32_t(digit);
                }
                return value;
            };
            char32_t code = hex();
            if (code >= 0xD800 && code < 0xDC00) {
                if (nextByte() != '\\' || nextByte() != 'u')
                    fail(u"invalid escape"_s);
                const char32_t low = hex();
                if (low < 0xDC00 || low >= 0xE000)
                    fail(u"invalid escape"_s);
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                fail(u"invalid escape"_s);
            }
            appendUtf8(code, out, length);
            break;
        }
        default:
            fail(u"invalid escape"_s);
        }
        deliver(out, length);
    }
}

void JsonReader::readString(const std::function<void(const char *, qsizetype)> &sink)
{
    readStringBytes(sink, -1);
}

QString JsonReader::readString(qsizetype limit)
{
    QByteArray bytes;
    readStringBytes([&bytes](const char *data, qsizetype size) { bytes.append(data, size); }, limit);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        fail(u"invalid UTF-8 in a string"_s);
    return text;
}

double JsonReader::readNumber()
{
    if (peek() == -1)
        fail(u"unexpected end of data"_s);
    QByteArray text;
    while (fill()) {
        const char c = m_buffer[size_t(m_at)];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            break;
        if (text.size() > 64)
            fail(u"invalid number"_s);
        text.append(c);
        ++m_at;
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    bool valid = true;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else
        valid = digits() > 0;
    if (valid && i < text.size() && text[i] == '.') {
        ++i;
        valid = digits() > 0;
    }
    if (valid && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        valid = digits() > 0;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!valid || i != text.size() || !ok)
        fail(u"invalid number"_s);
    return value;
}

void JsonReader::skipValue()
{
    skipValue(0);
}

void JsonReader::skipValue(int depth)
{
    if (depth > 256)
        fail(u"too deeply nested"_s);
    const int c = peek();
    if (c == '"') {
        readStringBytes([](const char *, qsizetype) {}, -1);
    } else if (c == '{') {
        ++m_at;
        if (take('}'))
            return;
        do {
            readStringBytes([](const char *, qsizetype) {}, -1);
            expect(':');
            skipValue(depth + 1);
        } while (take(','));
        expect('}');
    } else if (c == '[') {
        ++m_at;
        if (take(']'))
            return;
        do
            skipValue(depth + 1);
        while (take(','));
        expect(']');
    } else if (c == 't' || c == 'f' || c == 'n') {
        const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        for (const char *w = word; *w; ++w)
            if (!fill() || m_buffer[size_t(m_at++)] != *w)
                fail(u"invalid value"_s);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        readNumber();
    } else if (c == -1) {
        fail(u"unexpected end of data"_s);
    } else {
        fail(u"invalid value"_s);
    }
}

void JsonReader::expectEnd()
{
    if (peek() != -1)
        fail(u"garbage at the end of the document"_s);
}

QByteArray compactJson(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A "/" can stand only inside a JSON string, so escaping all of them
    // escapes exactly those.
    json.replace("/", "\\/");
    return json;
}

} // namespace orvane::BackupStream
