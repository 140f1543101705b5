#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

// Text measured in user-perceived characters (Unicode's extended grapheme
// clusters): an accented letter written as two code points, a flag or an
// emoji family counts once, and so does CR LF. Every count, cut and
// character walk over text that people read goes through here.
//
// Safe from any thread: each thread keeps its own break iterator, so a
// count costs no iterator construction, and text made only of ASCII
// (nearly every subject and header) needs no iterator at all.
namespace orvane::perceived {

// Offsets (UTF-16 code units) of every user-perceived character's start,
// plus the text's end: a text of n such characters gives n + 1 offsets.
QList<qsizetype> boundaries(QStringView text);

// Calls `visit` with the start and the end (UTF-16 code units) of each
// user-perceived character in order, until it answers false; nothing is
// kept, so a line of millions costs no list of them.
void forEachCharacter(QStringView text, const std::function<bool(qsizetype start, qsizetype end)> &visit);

// The number of user-perceived characters.
qsizetype count(QStringView text);

// The first `characters` user-perceived characters; the whole text when
// shorter.
QString prefix(const QString &text, qsizetype characters);

} // namespace orvane::perceived
