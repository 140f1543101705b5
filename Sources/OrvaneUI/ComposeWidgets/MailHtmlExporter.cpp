/*
 * Writes a text document as mail HTML by walking its blocks and, in each block, its runs of equal
 * format. A block becomes a paragraph with an inline style, a text run a span inside an optional
 * link, and an image run one tag per picture. inlineImages() walks the document the same way and
 * picks images by the same content id test, so each reference written by html() has an entry in
 * its list, as long as the document isn't edited between the two calls.
 */
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"

#include "OrvaneUI/ComposeWidgets/InlineImages.h"
#include "OrvaneUI/Support/AppPalettes.h"

#include <QGuiApplication>

#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariant>

namespace orvane::ui {

namespace {

// An opaque colour is written as #rrggbb, which has no place for alpha; any other keeps its alpha
// as a fraction of three digits, so 128 of 255 becomes 0.502.
QString cssColor(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'g', 3));
}

// The text colour of a theme (the current one, or either of ours) marks
// text that has no colour of its own: the editor's formatting paints plain
// text in it. The message carries no such colour, so a reader shows the text
// in its own.
// Taken once a document: made anew for each piece of text, the palettes
// cost more than the rest of a long quote's export.
struct ThemeTextColors {
    QList<QRgb> colors;
    ThemeTextColors()
    {
        for (const QPalette &palette : {QGuiApplication::palette(), AppPalettes::light(), AppPalettes::dark()})
            colors.append(palette.color(QPalette::Active, QPalette::Text).rgba());
    }
    // Compares red, green, blue and alpha exactly: a shade one step away from a theme's text
    // colour counts as a colour of its own and is written out.
    bool contains(const QColor &color) const { return colors.contains(color.rgba()); }
};

// A quote inside the name would end the CSS string early and a semicolon could split the
// declaration, so they are dropped. Single quotes go around the name because the style attribute
// itself stands in double quotes.
QString cssFamily(const QString &family)
{
    QString quoted = family;
    quoted.remove(QLatin1Char('\'')).remove(QLatin1Char('"')).remove(QLatin1Char(';'));
    return QLatin1Char('\'') + quoted.toHtmlEscaped() + QLatin1Char('\'');
}

// Gives up to six significant digits without trailing zeros, 12 as "12" and 10.5 as "10.5".
// QString::number ignores the user's locale, so the decimal separator is the point CSS needs.
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString blockStyle(const QTextBlockFormat &format)
{
    // Cancels the space readers put around a paragraph by default, which would show as blank lines
    // between the editor's lines.
    QStringList style{QStringLiteral("margin:0")};
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignHCenter)
        style << QStringLiteral("text-align:center");
    else if (alignment & Qt::AlignRight)
        style << QStringLiteral("text-align:right");
    else if (alignment & Qt::AlignJustify)
        style << QStringLiteral("text-align:justify");
    // The left margin goes out as padding, so it doesn't compete with the margin:0 above.
    if (format.leftMargin() > 0)
        style << QStringLiteral("padding-left:%1pt").arg(number(format.leftMargin()));
    // Tested against zero, not for being positive: a negative indent makes a hanging first line
    // and must be kept.
    if (format.textIndent() != 0)
        style << QStringLiteral("text-indent:%1pt").arg(number(format.textIndent()));
    return style.join(QLatin1Char(';'));
}

// Font properties are written only when the run sets them itself; whatever is missing here is
// inherited from the body element's style. A run with nothing to say gives an empty string, and
// html() then writes no span.
QString charStyle(const QTextCharFormat &format, const ThemeTextColors &themeText)
{
    QStringList style;
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty())
            style << QStringLiteral("font-family:%1").arg(cssFamily(families.first()));
    }
    if (format.hasProperty(QTextFormat::FontPointSize))
        style << QStringLiteral("font-size:%1pt").arg(number(format.fontPointSize()));
    if (format.hasProperty(QTextFormat::FontWeight))
        style << QStringLiteral("font-weight:%1").arg(format.fontWeight());
    if (format.hasProperty(QTextFormat::FontItalic))
        style << (format.fontItalic() ? QStringLiteral("font-style:italic") : QStringLiteral("font-style:normal"));
    // Both lines share one declaration, because a second text-decoration in the same style would
    // replace the first.
    QStringList decorations;
    if (format.fontUnderline())
        decorations << QStringLiteral("underline");
    if (format.fontStrikeOut())
        decorations << QStringLiteral("line-through");
    if (!decorations.isEmpty())
        style << QStringLiteral("text-decoration:%1").arg(decorations.join(QLatin1Char(' ')));
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush
        && !themeText.contains(format.foreground().color()))
        style << QStringLiteral("color:%1").arg(cssColor(format.foreground().color()));
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
        style << QStringLiteral("background-color:%1").arg(cssColor(format.background().color()));
    return style.join(QLatin1Char(';'));
}

// Escaping comes first, or the tags put in for the soft line breaks would be escaped too and show
// as text. So "a<b", a line separator and "c" give "a&lt;b<br>c".
QString escapedText(const QString &text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QChar(QChar::LineSeparator), QStringLiteral("<br>"));
    return out;
}

QString contentIDOf(const QTextImageFormat &format)
{
    return InlineImages::contentIDOf(format.name());
}

} // namespace

QByteArray MailHtmlExporter::html(const QTextDocument &document) const
{
    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n");
    out += QStringLiteral("<body style=\"font-family:%1;font-size:%2pt\">")
               .arg(cssFamily(m_baseFont.family()), number(m_baseFont.pointSizeF()));
    const ThemeTextColors themeText;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A line break ahead of each block and none after the last: a
        // reader (ours, when a draft is opened again) adds white space that
        // follows the last block to its text.
        out += QStringLiteral("\n<p style=\"%1\">").arg(blockStyle(block.blockFormat()));
        // A block's length counts its closing separator, so an empty one has length 1. Without the
        // break its paragraph would have no height and the blank line would vanish.
        if (block.length() <= 1)
            out += QStringLiteral("<br>");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                const QTextImageFormat image = format.toImageFormat();
                const QString contentID = contentIDOf(image);
                // Images that are not inline attachments have nothing to
                // point at in the message; they are left out.
                if (contentID.isEmpty())
                    continue;
                // A dimension that is unset or zero is left out, and the reader then takes it from
                // the picture.
                QString size;
                if (image.width() > 0)
                    size += QStringLiteral(" width=\"%1\"").arg(qRound(image.width()));
                if (image.height() > 0)
                    size += QStringLiteral(" height=\"%1\"").arg(qRound(image.height()));
                // Each image is one character of the document, and neighbours with the same format
                // merge into one fragment. Its length is therefore the number of pictures: the
                // same image three times in a row gives three tags.
                for (int i = 0; i < fragment.length(); ++i)
                    out += QStringLiteral("<img src=\"cid:%1\"%2 alt=\"\">").arg(contentID.toHtmlEscaped(), size);
                continue;
            }
            QString text = escapedText(fragment.text());
            const QString style = charStyle(format, themeText);
            if (!style.isEmpty())
                text = QStringLiteral("<span style=\"%1\">%2</span>").arg(style.toHtmlEscaped(), text);
            // The link goes outside the span, so the run's own colour and decoration apply over
            // the reader's link style.
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                text = QStringLiteral("<a href=\"%1\">%2</a>").arg(format.anchorHref().toHtmlEscaped(), text);
            out += text;
        }
        out += QStringLiteral("</p>");
    }
    out += QStringLiteral("</body></html>");
    return out.toUtf8();
}

// A picture used several times is listed at its first place only, since all its tags point to the
// same content id. The bytes are those given when the image was added, or a PNG made from the
// decoded image; they are empty if the document holds neither.
QList<MailHtmlExporter::InlineImage> MailHtmlExporter::inlineImages(const QTextDocument &document)
{
    QList<InlineImage> images;
    QSet<QString> seen;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            const QString contentID = contentIDOf(image);
            if (contentID.isEmpty() || seen.contains(contentID))
                continue;
            seen.insert(contentID);
            images.append({contentID, InlineImages::bytes(document, image.name())});
        }
    }
    return images;
}

} // namespace orvane::ui
