#pragma once

#include <QString>
#include <QStringView>

namespace orvane::mimetext {

inline bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Trims spaces and tabs only: a CR or LF at either end is content here.
inline QStringView trimSpacesTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The number of bytes `text` takes as UTF-8, without building the bytes.
inline qint64 utf8Length(QStringView text)
{
    qint64 length = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else {
            length += 3; // BMP character; a lone surrogate becomes U+FFFD
        }
    }
    return length;
}

} // namespace orvane::mimetext
