#pragma once

#include <QList>
#include <QString>

namespace orvane::perceived {

// Offsets (UTF-16 code units) of every user-perceived character's start,
// plus the text's end: a text of n such characters gives n + 1 offsets.
QList<qsizetype> boundaries(const QString &text);

// The first `count` user-perceived characters; the whole text when shorter.
QString prefix(const QString &text, qsizetype count);

} // namespace orvane::perceived
