/*
 * Gathers incoming bytes in m_buffer and cuts them into units by alternating between two states:
 * taking a line, and copying the announced bytes of a literal. m_head marks the consumed front of
 * the buffer, while m_unit and m_pendingLiteral carry a half-built untagged unit from one next()
 * call to the following one. That is why next() can stop at any byte and resume after the next
 * feed(). Going over a budget ends in fail(), whose result is then repeated until reset().
 */
#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"

#include <algorithm>
#include <limits>

namespace orvane::imap {

namespace {
constexpr qsizetype kCompactThreshold = 64 * 1024;
// What usually follows a literal on its line: the closing parenthesis, an
// item or two ("UID 42", "FLAGS (\\Seen)").
constexpr qsizetype kRoomAfterLiteral = 256;

bool isTrailingSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
} // namespace

// Works backwards from the end of the line: white space, "}", an optional "+", the digits, then
// "{". "BODY[] {12+}" gives 12, while "{}" and "12}" give -1.
qint64 IMAPResponseReader::trailingLiteralCount(QByteArrayView line)
{
    qsizetype end = line.size();
    while (end > 0 && isTrailingSpace(line[end - 1]))
        --end;
    if (end == 0 || line[end - 1] != '}')
        return -1;
    --end;
    if (end > 0 && line[end - 1] == '+')
        --end;
    qsizetype start = end;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9')
        --start;
    if (start == end || start == 0 || line[start - 1] != '{')
        return -1;
    qint64 value = 0;
    for (qsizetype i = start; i < end; ++i) {
        const int digit = line[i] - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return -2;
        value = value * 10 + digit;
    }
    return value;
}

void IMAPResponseReader::feed(QByteArrayView bytes)
{
    // Bytes after a failure are dropped, so the buffer cannot grow while nobody can read from it.
    if (m_failed.status == Status::Failed)
        return;
    m_buffer.append(bytes.data(), bytes.size());
}

void IMAPResponseReader::reset()
{
    m_buffer.clear();
    m_head = 0;
    m_scanned = 0;
    m_inUnit = false;
    m_unit.clear();
    m_pendingLiteral = -1;
    m_failed = Result();
}

IMAPResponseReader::Result IMAPResponseReader::fail(Failure failure, qint64 offset)
{
    m_failed.status = Status::Failed;
    m_failed.failure = failure;
    m_failed.offset = offset;
    m_buffer.clear();
    m_head = 0;
    m_unit.clear();
    return m_failed;
}

void IMAPResponseReader::compact()
{
    if (m_head >= m_buffer.size()) {
        m_buffer.clear();
        m_head = 0;
    } else if (m_head > kCompactThreshold && m_head * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_head);
        m_head = 0;
    }
}

bool IMAPResponseReader::takeLine(QByteArray &line, Result &failure)
{
    // Resumes where the last search gave up, so a long line arriving in small pieces is not
    // scanned again from its start.
    const qsizetype lineFeed = m_buffer.indexOf('\n', m_head + m_scanned);
    const qsizetype length = lineFeed >= 0 ? lineFeed - m_head : bufferedByteCount();
    // Applies to an unfinished line as well, so a stream without line feeds fails instead of
    // filling memory.
    if (length > m_budget.maxLineBytes) {
        failure = fail(Failure::LineTooLong, m_consumed + m_budget.maxLineBytes);
        return false;
    }
    if (lineFeed < 0) {
        m_scanned = length;
        return false;
    }
    // Copied out before compact(), which may shift or clear the buffer. The extra 1 steps over the
    // line feed, which length leaves out.
    line = m_buffer.mid(m_head, length);
    m_head += length + 1;
    m_consumed += length + 1;
    m_scanned = 0;
    compact();
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

IMAPResponseReader::Result IMAPResponseReader::next()
{
    if (m_failed.status == Status::Failed)
        return m_failed;
    for (;;) {
        if (m_pendingLiteral >= 0) {
            // The literal's bytes go into the unit as they arrive: a message
            // of many megabytes is held once, in the unit, and never whole in
            // the buffer beside it.
            const qsizetype taken = qsizetype(std::min<qint64>(bufferedByteCount(), m_pendingLiteral));
            m_unit.append(m_buffer.constData() + m_head, taken);
            m_head += taken;
            m_consumed += taken;
            m_pendingLiteral -= taken;
            compact();
            // The default Result means NeedMore; m_pendingLiteral keeps the remainder, so the next
            // call continues the same literal.
            if (m_pendingLiteral > 0)
                return Result();
            m_unit.append("\r\n", 2);
            m_pendingLiteral = -1;
        }

        QByteArray line;
        Result failure;
        // An untouched failure is still NeedMore, so this one return serves both an incomplete
        // line and a line over budget.
        if (!takeLine(line, failure))
            return failure;

        if (!m_inUnit) {
            if (line.startsWith("* ")) {
                m_inUnit = true;
                m_unit = line.mid(2);
            } else if (line.startsWith("+ ")) {
                return Result{Status::Ready, {IMAPResponseUnit::Kind::Continuation, line.mid(2)}};
            } else {
                return Result{Status::Ready, {IMAPResponseUnit::Kind::Line, line}};
            }
        } else {
            // m_consumed is already past the line feed, so m_consumed - 1 is the offset of the
            // line feed that ended this line.
            if (m_unit.size() + line.size() > m_budget.maxUnitBytes)
                return fail(Failure::UnitTooLarge, m_consumed - 1);
            m_unit.append(line);
        }

        // Looks at the line just taken and not at the whole unit, so literal content that happens
        // to end in "{5}" announces nothing.
        const qint64 literal = trailingLiteralCount(line);
        if (literal == -2)
            return fail(Failure::InvalidLiteralLength, m_consumed - 1);
        if (literal > m_budget.maxLiteralBytes)
            return fail(Failure::LiteralTooLarge, m_consumed - 1);
        if (literal >= 0) {
            // The 4 covers two CR LF pairs, one after the announcement and one after the literal.
            // "* 1 FETCH (BODY[] {5}" followed by "hello" and ")" becomes "1 FETCH (BODY[] {5}",
            // CR LF, "hello", CR LF, ")".
            if (m_unit.size() + literal + 4 > m_budget.maxUnitBytes)
                return fail(Failure::UnitTooLarge, m_consumed - 1);
            // Room for the whole literal at once, and for the rest of its
            // line, within the budgets just checked: growing by doubling, or
            // by the ")" that follows, would copy a large one and hold it
            // twice while doing so.
            m_unit.reserve(m_unit.size() + qsizetype(literal) + 4 + kRoomAfterLiteral);
            m_unit.append("\r\n", 2);
            // Zero is a real count: "{0}" takes no bytes on the next pass but still gets its
            // closing CR LF, which is why -1 stands for no literal.
            m_pendingLiteral = literal;
            continue;
        }
        m_inUnit = false;
        Result ready{Status::Ready, {IMAPResponseUnit::Kind::Untagged, std::exchange(m_unit, {})}};
        return ready;
    }
}

} // namespace orvane::imap
