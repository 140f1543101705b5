/*
 * Turns one command into edits of a QTextDocument and returns the selection to show afterwards.
 * apply first forces the requested range into the document, then picks the edit by kind. Character
 * commands change the selected text, or, when the selection is empty, the caller's typing format,
 * leaving the document alone. Paragraph commands widen the selection to whole blocks through
 * paragraphRange. fontOf reads a format's font on top of the base font and fontFormat writes one
 * back, so text without explicit font properties is judged by the base font. Edits made of several
 * steps sit in one edit block and undo together.
 */
#include "OrvaneUI/ComposeWidgets/RichTextFormatter.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace orvane::ui {

namespace {

using Kind = RichTextCommand::Kind;

// Used for indent, outdent and the block quote's margin alike, so one outdent takes back one
// indent or the margin of a quote.
constexpr double indentStep = 24;

// Document positions with the end excluded, and a copy of the format as it was when the list was
// built.
struct Run {
    int start;
    int end;
    QTextCharFormat format;
};

// The pieces of the fragments that lie inside [start, end), in order.
QList<Run> runsIn(const QTextDocument &document, int start, int end)
{
    // Collected in full before a caller edits, because changing formats can split or join the very
    // fragments walked here. Paragraph marks belong to no fragment, so no run crosses from one
    // paragraph into the next.
    QList<Run> runs;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment from 10 to 20 asked for 12 to 15 gives a run from 12 to 15; one outside
            // the range gives an empty piece and is skipped.
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from < to)
                runs.append({from, to, fragment.charFormat()});
        }
    }
    return runs;
}

void select(QTextCursor &cursor, int start, int end)
{
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
}

// Semi-bold counts as bold, so toggling it leads to normal weight and not to a heavier one.
bool isBold(const QFont &font)
{
    return font.weight() >= QFont::DemiBold;
}

} // namespace

// Works directly on the caller's document, which must stay alive as long as the formatter.
RichTextFormatter::RichTextFormatter(QTextDocument &document, const QFont &baseFont)
    : m_document(document), m_baseFont(baseFont)
{
}

// Each step has a lower bound so that headings stand out from small text: base 14 gives 26, 22 and
// 18, while base 10 gives 24, 20 and 17. Any other level gets the base size.
double RichTextFormatter::headingPointSize(int level, double baseSize)
{
    switch (level) {
    case 1:
        return std::max(baseSize + 12, 24.0);
    case 2:
        return std::max(baseSize + 8, 20.0);
    case 3:
        return std::max(baseSize + 4, 17.0);
    default:
        return baseSize;
    }
}

QFont RichTextFormatter::baseFont(const QString &name, double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A family that is not installed leaves the system font in place, as does the name "System". A
    // size of zero or less becomes 14.
    if (name != QLatin1String("System") && QFontDatabase::families().contains(name))
        font = QFont(name);
    font.setPointSizeF(pointSize > 0 ? pointSize : 14);
    return font;
}

QColor RichTextFormatter::systemTextColor()
{
    return QGuiApplication::palette().color(QPalette::Text);
}

QColor RichTextFormatter::quaternaryLabelColor()
{
    return QColor(0, 0, 0, 26);
}

QTextCharFormat RichTextFormatter::formatAt(const QTextDocument &document, int position)
{
    // QTextCursor takes only a non-const document; the cursor is used here for reading alone.
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(std::clamp(position, 0, std::max(0, document.characterCount() - 1)));
    // The cursor answers for the character before it, except at the start of a non-empty
    // paragraph, where it answers for the one after. Callers that want the character at a position
    // must ask for the next position.
    return cursor.charFormat();
}

QFont RichTextFormatter::fontOf(const QTextCharFormat &format, const QFont &base)
{
    // A property replaces the base font's value only where the format sets it. Reading them all
    // without the tests would give unformatted text a point size of 0.
    QFont font = base;
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty())
            font.setFamilies(families);
    }
    if (format.hasProperty(QTextFormat::FontPointSize))
        font.setPointSizeF(format.fontPointSize());
    if (format.hasProperty(QTextFormat::FontWeight))
        font.setWeight(QFont::Weight(format.fontWeight()));
    if (format.hasProperty(QTextFormat::FontItalic))
        font.setItalic(format.fontItalic());
    if (format.hasProperty(QTextFormat::FontFixedPitch))
        font.setFixedPitch(format.fontFixedPitch());
    return font;
}

// Carries family, size, weight, italic and fixed pitch, and nothing else. Merged into text it
// leaves underline and colours alone; set as the whole format it removes them.
QTextCharFormat RichTextFormatter::fontFormat(const QFont &font)
{
    QTextCharFormat format;
    format.setFontFamilies(font.families().isEmpty() ? QStringList{font.family()} : font.families());
    format.setFontPointSize(font.pointSizeF());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
    format.setFontFixedPitch(font.fixedPitch());
    return format;
}

double RichTextFormatter::headIndent(const QTextBlockFormat &format)
{
    return format.leftMargin();
}

double RichTextFormatter::firstLineHeadIndent(const QTextBlockFormat &format)
{
    // The text indent is relative to the left margin: a margin of 24 with an indent of -24 puts
    // the first line at 0.
    return format.leftMargin() + format.textIndent();
}

TextSelection RichTextFormatter::clamp(TextSelection selection) const
{
    // The count includes the final paragraph mark, so "hello" counts 6 and its last caret position
    // is 5. A selection of 10 to 2 there becomes 2 to 5.
    const int last = std::max(0, m_document.characterCount() - 1);
    const int start = std::clamp(std::min(selection.start, selection.end), 0, last);
    const int end = std::clamp(std::max(selection.start, selection.end), start, last);
    return {start, end};
}

RichTextFormatter::ParagraphRange RichTextFormatter::paragraphRange(TextSelection selection) const
{
    // Whole paragraphs holding the selected characters; a selection that ends
    // just after a paragraph's end does not reach into the next one.
    const int lastCharacter = selection.isEmpty() ? selection.start : selection.end - 1;
    // With paragraphs "ab" and "cd", a selection of 0 to 3 ends on character 2, the first
    // paragraph's mark, and covers only that paragraph; 0 to 4 covers both.
    return {m_document.findBlock(selection.start).blockNumber(), m_document.findBlock(lastCharacter).blockNumber()};
}

// typing goes in as the format at the caret and may come back changed. Returned positions count in
// the edited document, because lists, rules and clearing can add or remove characters.
TextSelection RichTextFormatter::apply(const RichTextCommand &command, TextSelection requested,
                                       QTextCharFormat &typing)
{
    const TextSelection selection = clamp(requested);
    switch (command.kind()) {
    case Kind::undo:
        m_document.undo();
        return selection;
    case Kind::redo:
        m_document.redo();
        return selection;
    case Kind::bold:
    case Kind::italic:
        toggleFontTrait(selection, typing, command.kind() == Kind::bold);
        return selection;
    case Kind::underline:
        toggleAttribute(selection, typing, QTextFormat::TextUnderlineStyle);
        return selection;
    case Kind::strikethrough:
        toggleAttribute(selection, typing, QTextFormat::FontStrikeOut);
        return selection;
    case Kind::textColor: {
        QTextCharFormat change;
        change.setForeground(command.color());
        mergeOrType(selection, typing, change);
        return selection;
    }
    case Kind::highlight: {
        QTextCharFormat change;
        change.setBackground(command.color());
        mergeOrType(selection, typing, change);
        return selection;
    }
    // Weight and italic are set outright, so code inside bold text comes out plain, and inside a
    // heading it drops to the base size. This is no toggle: a second use sets the same format
    // again.
    case Kind::inlineCode: {
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        code.setPointSizeF(m_baseFont.pointSizeF());
        code.setWeight(QFont::Normal);
        code.setItalic(false);
        code.setFixedPitch(true);
        QTextCharFormat change = fontFormat(code);
        change.setBackground(quaternaryLabelColor());
        mergeOrType(selection, typing, change);
        return selection;
    }
    case Kind::heading:
        heading(selection, typing, command.level());
        return selection;
    case Kind::alignLeft:
    case Kind::alignCenter:
    case Kind::alignRight:
    case Kind::alignJustify: {
        const Qt::Alignment alignment = command.kind() == Kind::alignLeft     ? Qt::AlignLeft
                                        : command.kind() == Kind::alignCenter ? Qt::AlignHCenter
                                        : command.kind() == Kind::alignRight  ? Qt::AlignRight
                                                                              : Qt::AlignJustify;
        editParagraphs(selection, [alignment](QTextBlockFormat &format) { format.setAlignment(alignment); });
        return selection;
    }
    case Kind::indent:
        // The text indent stays as it is, so the first line moves along with the rest.
        editParagraphs(selection, [](QTextBlockFormat &format) { format.setLeftMargin(format.leftMargin() + indentStep); });
        return selection;
    case Kind::outdent:
        // The first line and the others stop at 0 separately. A margin of 10 with a text indent of
        // 24 puts the first line at 34; after the step the margin is 0 and the first line is at
        // 10.
        editParagraphs(selection, [](QTextBlockFormat &format) {
            const double head = std::max(0.0, headIndent(format) - indentStep);
            const double first = std::max(0.0, firstLineHeadIndent(format) - indentStep);
            format.setLeftMargin(head);
            format.setTextIndent(first - head);
        });
        return selection;
    case Kind::bulletList:
        return prefixLines(selection, typing, QStringLiteral("\u2022 "), false);
    case Kind::numberedList:
        return prefixLines(selection, typing, {}, true);
    case Kind::blockQuote:
        return prefixLines(selection, typing, QStringLiteral("> "), false);
    case Kind::horizontalRule:
        return insertHorizontalRule(selection, typing);
    case Kind::clearFormatting:
        return clearFormatting(selection, typing);
    case Kind::insertImage:
        // The host inserts images itself (as attachments); the command
        // only reports a change.
        return selection;
    }
    return selection;
}

void RichTextFormatter::applyFontToWholeDocument()
{
    if (m_document.isEmpty())
        return;
    QTextCursor cursor(&m_document);
    cursor.select(QTextCursor::Document);
    // Size, weight and italic are part of this format, so headings, bold and italic text fall back
    // to the base font too. Merging keeps what it does not name, such as underline and background.
    QTextCharFormat format = fontFormat(m_baseFont);
    format.setForeground(systemTextColor());
    cursor.mergeCharFormat(format);
}

void RichTextFormatter::toggleFontTrait(TextSelection selection, QTextCharFormat &typing, bool bold)
{
    // Returns only the property that flips, so that merging it leaves the rest of a run's format
    // untouched.
    auto toggled = [bold, this](const QTextCharFormat &format) {
        const QFont font = fontOf(format, m_baseFont);
        QTextCharFormat change;
        if (bold)
            change.setFontWeight(isBold(font) ? QFont::Normal : QFont::Bold);
        else
            change.setFontItalic(!font.italic());
        return change;
    };
    if (selection.isEmpty()) {
        typing.merge(toggled(typing));
        return;
    }
    // Each run is inverted by itself: a partly bold selection comes out with
    // its bold and plain parts swapped.
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    // Merging formats moves no text, so the positions in the list hold for the whole loop.
    for (const Run &run : runsIn(m_document, selection.start, selection.end)) {
        select(cursor, run.start, run.end);
        cursor.mergeCharFormat(toggled(run.format));
    }
    cursor.endEditBlock();
}

// Unlike the font traits, the whole selection ends up in one state. formatAt answers for the
// character before a position, hence the start + 1 below: for a selection of 3 to 8 it is asked
// for 4 and reads character 3. property only chooses between underline and strikeout.
void RichTextFormatter::toggleAttribute(TextSelection selection, QTextCharFormat &typing, int property)
{
    auto isOn = [property](const QTextCharFormat &format) {
        return property == QTextFormat::TextUnderlineStyle ? format.fontUnderline() : format.fontStrikeOut();
    };
    auto set = [property](QTextCharFormat &format, bool on) {
        if (property == QTextFormat::TextUnderlineStyle)
            format.setFontUnderline(on);
        else
            format.setFontStrikeOut(on);
    };
    if (selection.isEmpty()) {
        set(typing, !isOn(typing));
        return;
    }
    // The first selected character decides for the whole selection.
    QTextCharFormat change;
    set(change, !isOn(formatAt(m_document, selection.start + 1)));
    QTextCursor cursor(&m_document);
    select(cursor, selection.start, selection.end);
    cursor.mergeCharFormat(change);
}

// A single merge is one undo step by itself, so no edit block is opened.
void RichTextFormatter::mergeOrType(TextSelection selection, QTextCharFormat &typing, const QTextCharFormat &change)
{
    if (selection.isEmpty()) {
        typing.merge(change);
        return;
    }
    QTextCursor cursor(&m_document);
    select(cursor, selection.start, selection.end);
    cursor.mergeCharFormat(change);
}

// Restyles the whole paragraphs around the selection, even for a bare caret. The family is the
// system font, not the compose font, and a level outside 1 to 3 gives bold text at the base size.
void RichTextFormatter::heading(TextSelection selection, QTextCharFormat &typing, int level)
{
    QFont font = baseFont(QStringLiteral("System"), headingPointSize(level, m_baseFont.pointSizeF()));
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    const QTextCharFormat change = fontFormat(font);
    const ParagraphRange range = paragraphRange(selection);
    const QTextBlock first = m_document.findBlockByNumber(range.first);
    const QTextBlock last = m_document.findBlockByNumber(range.last);
    // A block's length counts its paragraph mark. An empty paragraph at 5 has length 1, so both
    // sides are 5; with any text or a second paragraph the right side is larger.
    if (first.position() == last.position() + last.length() - 1) {
        // An empty paragraph has nothing to restyle: the heading starts with
        // what is typed there.
        typing.merge(change);
        return;
    }
    QTextCursor cursor(&m_document);
    select(cursor, first.position(), last.position() + last.length() - 1);
    cursor.mergeCharFormat(change);
}

void RichTextFormatter::editParagraphs(TextSelection selection,
                                       const std::function<void(QTextBlockFormat &)> &change)
{
    if (m_document.isEmpty())
        return;
    const ParagraphRange range = paragraphRange(selection);
    // Every paragraph takes the first one's style with the change.
    QTextBlockFormat format = m_document.findBlockByNumber(range.first).blockFormat();
    // Changed once, then set on each paragraph as a whole format: with margins of 0 and 48, indent
    // leaves both paragraphs at 24.
    change(format);
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    for (int number = range.first; number <= range.last; ++number) {
        cursor.setPosition(m_document.findBlockByNumber(number).position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

// Turns the selected paragraphs into plain lines with a typed prefix; the list exists as text, not
// as a document list. Repeating a bullet or quote adds no second prefix, and repeating a numbered
// list counts the lines afresh.
TextSelection RichTextFormatter::prefixLines(TextSelection selection, const QTextCharFormat &typing,
                                             const QString &prefix, bool numbered)
{
    static const QRegularExpression leadingNumber(QStringLiteral("^\\d+\\.\\s+"));
    const ParagraphRange range = paragraphRange(selection);
    // The font comes from the typing format, so the lines all take the font found at the
    // selection's start, including its weight and italic.
    QTextCharFormat plain = fontFormat(fontOf(typing, m_baseFont));
    plain.setForeground(systemTextColor());

    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    // Paragraphs are found by number because inserted prefixes shift later positions, while the
    // number of paragraphs stays the same.
    for (int number = range.first; number <= range.last; ++number) {
        const QTextBlock block = m_document.findBlockByNumber(number);
        const QString text = block.text();
        cursor.setPosition(block.position());
        if (numbered) {
            // An old number goes before the new one is written: "3. milk" as the first line loses
            // 3 characters and becomes "1. milk". Empty lines are numbered as well.
            const QRegularExpressionMatch match = leadingNumber.match(text);
            if (match.hasMatch()) {
                cursor.setPosition(block.position() + int(match.capturedLength()), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
            cursor.insertText(QStringLiteral("%1. ").arg(number - range.first + 1), plain);
        } else if (!text.isEmpty() && !text.startsWith(prefix)) {
            cursor.insertText(prefix, plain);
        }
        cursor.setPosition(block.position());
        cursor.setBlockFormat(QTextBlockFormat());
        // Also covers a line without text, where there is no run to format: what is typed there
        // later starts from this format.
        cursor.setBlockCharFormat(plain);
        // The lines become plain text, except that an inline image keeps its
        // format: dropping it would orphan its attachment.
        for (const Run &run : runsIn(m_document, block.position(), block.position() + block.length() - 1)) {
            if (run.format.isImageFormat())
                continue;
            select(cursor, run.start, run.end);
            cursor.setCharFormat(plain);
        }
    }
    // A second pass, because the loop above has just reset each paragraph's margin.
    if (prefix == QLatin1String("> ")) {
        QTextBlockFormat quoted;
        quoted.setLeftMargin(indentStep);
        for (int number = range.first; number <= range.last; ++number) {
            cursor.setPosition(m_document.findBlockByNumber(number).position());
            cursor.setBlockFormat(quoted);
        }
    }
    cursor.endEditBlock();
    const QTextBlock first = m_document.findBlockByNumber(range.first);
    const QTextBlock last = m_document.findBlockByNumber(range.last);
    // Covers the lines with their prefixes but without the last paragraph mark: "ab" at 0 becomes
    // a bulleted line of 4 characters, and the result is 0 to 4.
    return {first.position(), last.position() + last.length() - 1};
}

TextSelection RichTextFormatter::clearFormatting(TextSelection selection, QTextCharFormat &typing)
{
    const QColor textColor = systemTextColor();
    if (selection.isEmpty()) {
        // Family, size, weight and italic survive; underline, strikeout and background go, and the
        // colour returns to the system's.
        typing = fontFormat(fontOf(typing, m_baseFont));
        typing.setForeground(textColor);
        return selection;
    }
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    QList<int> images;
    for (const Run &run : runsIn(m_document, selection.start, selection.end)) {
        if (run.format.isImageFormat()) {
            // Neighbouring images can share one run, so each position is noted by itself.
            for (int position = run.start; position < run.end; ++position)
                images.append(position);
            continue;
        }
        QTextCharFormat format = fontFormat(fontOf(run.format, m_baseFont));
        format.setForeground(textColor);
        select(cursor, run.start, run.end);
        // Replaces the format instead of merging, since a merge would keep the underline and
        // background that must go.
        cursor.setCharFormat(format);
    }
    // Taken before the images are removed, while the selection still matches the text.
    const ParagraphRange range = paragraphRange(selection);
    for (int number = range.first; number <= range.last; ++number) {
        cursor.setPosition(m_document.findBlockByNumber(number).position());
        cursor.setBlockFormat(QTextBlockFormat());
    }
    // Clearing formatting removes inline images too (they are formatting of
    // the object character); last first, so the earlier positions hold.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        select(cursor, *it, *it + 1);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    // Each removed image shortens the text by one: a selection of 2 to 10 with images at 4 and 7
    // comes back as 2 to 8.
    return {selection.start, selection.end - int(images.size())};
}

TextSelection RichTextFormatter::insertHorizontalRule(TextSelection selection, const QTextCharFormat &typing)
{
    QTextCursor cursor(&m_document);
    select(cursor, selection.start, selection.end);
    // Replaces the selected text. The rule is 12 ordinary characters in a paragraph of its own, so
    // it appears in the plain text too. With the two line breaks it adds 14 positions, which takes
    // a caret at 5 to 19.
    cursor.insertText(QStringLiteral("\n") + QString(12, QChar(0x2500)) + QStringLiteral("\n"), typing);
    return {cursor.position(), cursor.position()};
}

} // namespace orvane::ui
