#pragma once

#include <QByteArrayView>

namespace orvane::LineEnds {

// Mail arrives with CR LF, with LF alone (stored or converted by a Unix
// tool) and now and then with CR alone (old Mac software, some gateways).
// Readers take all three as the end of a line, so a message means the same
// whichever its sender's habit.

struct Break {
    // Where the line's end begins: the CR or LF, or the size of the text
    // when the line runs to the end without one.
    qsizetype at = 0;
    // Where the next line begins; -1 when there is no line end.
    qsizetype next = -1;
};

// The end of the line that contains `from`.
inline Break next(QByteArrayView text, qsizetype from)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = from; i < size; ++i) {
        if (data[i] == '\n')
            return {i, i + 1};
        if (data[i] == '\r')
            return {i, i + 1 < size && data[i + 1] == '\n' ? i + 2 : i + 1};
    }
    return {size, -1};
}

// Where the line end just in front of `at` begins, or `at` when the text
// there does not follow a line end.
inline qsizetype startOfBreakBefore(QByteArrayView text, qsizetype at)
{
    if (at <= 0)
        return at;
    if (text[at - 1] == '\n')
        return at >= 2 && text[at - 2] == '\r' ? at - 2 : at - 1;
    return text[at - 1] == '\r' ? at - 1 : at;
}

} // namespace orvane::LineEnds
