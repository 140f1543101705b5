/*
 * Turns the typed Markdown into an HTML document line by line: toHTML() splits the text,
 * lineToHTML() picks the block tag from the start of the trimmed line, and inlineToHTML() escapes
 * the rest and marks up the spans. No state passes from one line to the next, so a span can't
 * cross a line break.
 */
#include "OrvaneUI/Compose/MarkdownMail.h"

#include "OrvaneCore/Text/Trim.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane::ui::MarkdownMail {

namespace {

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last break is added even when empty, so a text ending in a newline gets a
    // final <br>, and an empty text gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

// Spaces and tabs (any white space but line breaks) off both ends.
QString trimBlanks(const QString &line)
{
    return text::trimmedBy(line, [](char32_t c) { return QChar::isSpace(c) && !(c <= 0xFFFF && isNewline(QChar(c))); });
}

} // namespace

QString toHTML(const QString &markdown)
{
    QStringList html;
    for (const QString &line : splitLines(markdown))
        html.append(lineToHTML(line));
    return QStringLiteral("<html><body>") + html.join(QLatin1Char('\n')) + QStringLiteral("</body></html>");
}

QString lineToHTML(const QString &line)
{
    const QString trimmed = trimBlanks(line);
    // Each marker includes its space, so "#tag" is a paragraph. A lone "# " is trimmed to "#" and
    // is one too.
    if (trimmed.startsWith(QLatin1String("### ")))
        return QStringLiteral("<h3>") + inlineToHTML(trimmed.mid(4)) + QStringLiteral("</h3>");
    if (trimmed.startsWith(QLatin1String("## ")))
        return QStringLiteral("<h2>") + inlineToHTML(trimmed.mid(3)) + QStringLiteral("</h2>");
    if (trimmed.startsWith(QLatin1String("# ")))
        return QStringLiteral("<h1>") + inlineToHTML(trimmed.mid(2)) + QStringLiteral("</h1>");
    if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* ")))
        return QStringLiteral("<p>&bull; ") + inlineToHTML(trimmed.mid(2)) + QStringLiteral("</p>");
    if (trimmed.isEmpty())
        return QStringLiteral("<br>");
    return QStringLiteral("<p>") + inlineToHTML(trimmed) + QStringLiteral("</p>");
}

QString inlineToHTML(const QString &text)
{
    static const QRegularExpression strong(QStringLiteral(R"(\*\*([^*]+)\*\*)"));
    static const QRegularExpression emphasis(QStringLiteral(R"(\*([^*]+)\*)"));
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\(([^)]+)\))"));
    QString out = text;
    // The ampersand goes first; later, it would turn a fresh "&lt;" into "&amp;lt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    // Bold goes before italics: the italic pattern would find "*b*" inside "**b**" and leave stray
    // asterisks around it.
    out.replace(strong, QStringLiteral("<strong>\\1</strong>"));
    out.replace(emphasis, QStringLiteral("<em>\\1</em>"));
    out.replace(link, QStringLiteral("<a href=\"\\2\">\\1</a>"));
    return out;
}

} // namespace orvane::ui::MarkdownMail
