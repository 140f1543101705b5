#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

namespace orvane::ui {

// The images the compose editor holds inline, named "cid:<Content-ID>". The
// text view of Qt Quick draws an image only from a decoded image kept under
// its name, never from encoded bytes (those leave an empty gap), while the
// mail must carry the bytes exactly as they came. So the document keeps both:
// the decoded image under the name, the bytes under a name of their own.
namespace InlineImages {

// Adds the image to the document and returns the name to give it.
QString add(QTextDocument &document, const QString &contentID, const QByteArray &bytes);
// The Content-ID an image's name stands for; empty for any other name.
QString contentIDOf(const QString &name);
// The bytes of the image with this name: as they were added, else the image
// the document holds, encoded as PNG. Empty when it holds none.
QByteArray bytes(const QTextDocument &document, const QString &name);
// Puts the whole of `from` (its text, formats and inline images) into the
// empty document `to`.
void moveContent(const QTextDocument &from, QTextDocument &to);

} // namespace InlineImages

} // namespace orvane::ui
