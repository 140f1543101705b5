#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace orvane::imap {

// One unit of server output as the command engine consumes it.
struct IMAPResponseUnit {
    enum class Kind {
        Untagged,     // a line that began with "* ", its literals joined in
        Continuation, // a line that began with "+ "
        Line,         // anything else: a tagged completion, a bare "+", junk
    };
    Kind kind = Kind::Line;
    // Untagged: the line without "* "; every literal it announced stands
    // inline as the announcement, CR LF, the literal's bytes, CR LF and the
    // rest of the line. Continuation: the text after "+ ". Line: the line.
    // Lines lose their LF and one CR before it.
    QByteArray bytes;

    bool operator==(const IMAPResponseUnit &) const = default;
};

// Limits on what one unit may hold. Checked before anything is allocated for
// it: an announced literal over the limit fails at its announcement.
struct IMAPReaderBudget {
    qsizetype maxLineBytes = 16 * 1024 * 1024;
    qint64 maxLiteralBytes = 100 * 1024 * 1024;
    // Lines and literals of one untagged unit together.
    qint64 maxUnitBytes = 128 * 1024 * 1024;
};

// Cuts server output into units. Pure: it never does I/O, never blocks and
// never throws. Feed it bytes as they arrive and call next() until it asks for
// more; the result is the same however the bytes were split. After a failure
// the stream is out of step and the reader stays failed.
//
// Only an untagged line carries literals here: a line that begins with "* "
// and ends with "{n}" or "{n+}" is followed by n bytes and then the rest of
// the line, which may announce the next literal.
class IMAPResponseReader {
public:
    enum class Status { NeedMore, Ready, Failed };
    enum class Failure {
        None,
        LineTooLong,          // no line feed within the line budget
        LiteralTooLarge,      // a literal announced over the literal budget
        InvalidLiteralLength, // a literal count too large for 64 bits
        UnitTooLarge,         // lines and literals of one unit over its budget
    };

    struct Result {
        Status status = Status::NeedMore;
        IMAPResponseUnit unit;          // when Ready
        Failure failure = Failure::None; // when Failed
        qint64 offset = 0;              // when Failed: stream offset of the fault
    };

    explicit IMAPResponseReader(IMAPReaderBudget budget = {}) : m_budget(budget) {}

    void feed(QByteArrayView bytes);
    Result next();

    // Drops everything fed and not yet returned, and any failure.
    void reset();

    // Bytes fed and not yet consumed.
    qsizetype bufferedByteCount() const { return m_buffer.size() - m_head; }

    // The byte count of a literal announcement that ends `line` ("{12}" or
    // "{12+}", after trailing white space), or -1 when there is none, or -2
    // when the digits do not fit a 64-bit count.
    static qint64 trailingLiteralCount(QByteArrayView line);

private:
    Result fail(Failure failure, qint64 offset);
    // The next complete line of the buffer, or false when none is complete.
    bool takeLine(QByteArray &line, Result &failure);
    void compact();

    IMAPReaderBudget m_budget;
    QByteArray m_buffer;
    qsizetype m_head = 0;
    qint64 m_consumed = 0; // stream offset of m_buffer[m_head]
    qsizetype m_scanned = 0; // bytes after m_head known to hold no LF

    // The untagged unit being assembled, if any.
    bool m_inUnit = false;
    QByteArray m_unit;
    qint64 m_pendingLiteral = -1; // bytes still awaited for the current literal
    Result m_failed;
};

} // namespace orvane::imap
