#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <array>
#include <functional>
#include <vector>

// The pieces that let an archive be written and read a buffer at a time: the
// data folder may hold gigabytes, and neither the files, the manifest text nor
// the ciphertext is ever held whole.
namespace orvane::BackupStream {

// Where bytes go next: a file, the cipher, the base64 encoder.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char *data, qsizetype size) = 0;
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
};

// Buffered writes into an open device; throws FileSystemError naming `path`.
class DeviceSink final : public ByteSink {
public:
    DeviceSink(QIODevice &device, QString path);
    void write(const char *data, qsizetype size) override;
    using ByteSink::write;
    void flush();

private:
    void writeAll(const char *data, qsizetype size);

    QIODevice &m_device;
    QString m_path;
    std::vector<char> m_buffer;
    qsizetype m_used = 0;
};

// Standard padded base64 of a byte stream, written with every "/" as "\/"
// (the archive's form of a solidus inside a JSON string). Feeding the bytes in
// pieces gives exactly the text of encoding them whole.
class Base64Encoder {
public:
    explicit Base64Encoder(ByteSink &out) : m_out(out) {}
    void feed(const char *data, qsizetype size);
    void finish();

private:
    ByteSink &m_out;
    std::array<unsigned char, 3> m_carry{};
    int m_carried = 0;
    std::vector<char> m_text;
};

// Strict base64: the standard alphabet, "=" only as the last one or two
// characters, a length that is a multiple of four. Throws BackupFormatError
// naming `key` for anything else.
class Base64Decoder {
public:
    explicit Base64Decoder(QString key) : m_key(std::move(key)) {}
    // Writes what `text` decodes to at `out`, which has room for
    // maxDecoded(size) bytes, and answers how many; with no `out` it only checks.
    qsizetype feed(const char *text, qsizetype size, unsigned char *out);
    static qsizetype maxDecoded(qsizetype size) { return size / 4 * 3 + 3; }
    void finish();

private:
    [[noreturn]] void fail() const;
    QString m_key;
    quint32 m_quad = 0;
    int m_count = 0;
    int m_padding = 0;
    bool m_done = false;
};

// A pull reader of JSON text from a device, a buffer at a time, for the few
// fixed shapes of the archive and its manifest. Strings may be read whole (the
// small ones) or streamed to a callback (the base64 ones); anything of a key
// it does not know is skipped. Errors are BackupFormatError naming `what` and
// the byte they stopped at.
class JsonReader {
public:
    // `bufferSize` is the most read from the device at once.
    JsonReader(QIODevice &device, QString what, qsizetype bufferSize = 1 << 20);

    // Offset in the device of the next byte not yet consumed.
    qint64 offset() const { return m_base + m_at; }
    // Continues reading at `offset` (a place an earlier pass recorded).
    void seek(qint64 offset);

    // Skips white space; the next byte, or -1 at the end of the data.
    int peek();
    void expect(char c);
    // Consumes `c` when it comes next.
    bool take(char c);
    // Reads a string of at most `limit` bytes, unescaped, as UTF-8.
    QString readString(qsizetype limit = 64 * 1024);
    // Streams a string's unescaped bytes to `sink` in pieces; the pieces of a
    // string are contiguous runs of its text.
    void readString(const std::function<void(const char *, qsizetype)> &sink);
    double readNumber();
    void skipValue();
    // Only white space may follow.
    void expectEnd();

    [[noreturn]] void fail(const QString &problem) const;

private:
    bool fill();
    int nextByte();
    void skipValue(int depth);
    void readStringBytes(const std::function<void(const char *, qsizetype)> &sink, qsizetype limit);

    QIODevice &m_device;
    QString m_what;
    std::vector<char> m_buffer;
    std::vector<char> m_scratch;
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    qint64 m_base = 0;
};

// The text of a JSON object written the way the archive writes every object:
// compact, keys in order, every solidus escaped.
QByteArray compactJson(const QJsonObject &object);

} // namespace orvane::BackupStream
