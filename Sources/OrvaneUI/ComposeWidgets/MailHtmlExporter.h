#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QString>

class QTextDocument;

namespace orvane::ui {

// The body of a message as mail HTML: a full UTF-8 document written from the
// editor's document with plain CSS (none of the toolkit's own "-qt-"
// properties that QTextDocument::toHtml writes). Inline images are
// <img src="cid:..."> for the image resources the editor named by their
// content id.
class MailHtmlExporter {
public:
    struct InlineImage {
        QString contentID; // without "cid:"
        QByteArray png;
    };

    explicit MailHtmlExporter(const QFont &baseFont) : m_baseFont(baseFont) {}

    QByteArray html(const QTextDocument &document) const;
    // The inline images the document shows, each once, in order of first use.
    static QList<InlineImage> inlineImages(const QTextDocument &document);

private:
    QFont m_baseFont;
};

} // namespace orvane::ui
