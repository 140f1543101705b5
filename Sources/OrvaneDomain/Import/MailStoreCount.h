#pragma once

#include <QByteArrayView>
#include <QString>

namespace orvane {

// Counts the messages of an mbox file as its bytes arrive, in pieces of any
// size: one per line that begins with "From " (a body line escaped as
// ">From " is not one).
class MboxMessageCounter {
public:
    void feed(QByteArrayView bytes);
    qint64 count() const { return m_count; }

private:
    qint64 m_count = 0;
    // How much of "From " the current line has matched so far; -1 once the
    // line can no longer be a separator.
    int m_matched = 0;
};

// Counts the messages stored beneath `root`, a Thunderbird mail folder: the
// separators of every mbox file (a regular file beginning with "From ") and
// every regular file in a Maildir "cur" or "new" folder. The walk follows no
// symbolic link (a root that is one counts 0), enters each folder (by device
// and inode) once, goes at most mailStoreMaximumDepth folders deep and opens
// every entry relative to its parent, so it never leaves `root`. What cannot
// be opened or read only lowers the count; a missing root counts 0.
qint64 countStoredMessages(const QString &root);

inline constexpr int mailStoreMaximumDepth = 16;

} // namespace orvane
