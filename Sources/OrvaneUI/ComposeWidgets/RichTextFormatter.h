#pragma once

#include "OrvaneUI/ComposeWidgets/RichTextCommand.h"

#include <QColor>
#include <QFont>
#include <QTextCharFormat>
#include <QTextDocument>

#include <functional>

namespace orvane::ui {

// A selection in document positions; start == end is a caret.
struct TextSelection {
    int start = 0;
    int end = 0;

    bool isEmpty() const { return start == end; }
    bool operator==(const TextSelection &) const = default;
};

// Carries out one RichTextCommand on a document, every rewrite as one undo
// step of the document's own stack (the stack the text area's Ctrl+Z uses).
// Commands that act on the selection change the text; with an empty
// selection the character commands change `typing`, the format the next
// typed text takes, instead.
class RichTextFormatter {
public:
    RichTextFormatter(QTextDocument &document, const QFont &baseFont);

    // Answers the selection to show afterwards.
    TextSelection apply(const RichTextCommand &command, TextSelection selection, QTextCharFormat &typing);

    // Sets the base font and the text colour over the whole document (the
    // compose font changed); an empty document is left alone.
    void applyFontToWholeDocument();

    // The heading sizes for a base size: 1 -> max(B+12, 24), 2 -> max(B+8, 20),
    // 3 -> max(B+4, 17), any other level B.
    static double headingPointSize(int level, double baseSize);
    // "System" (or a family no installed font has) is the system font.
    static QFont baseFont(const QString &name, double pointSize);
    static QColor systemTextColor();
    static QColor quaternaryLabelColor();
    // The format of the character before `position` (what typing there takes).
    static QTextCharFormat formatAt(const QTextDocument &document, int position);
    // The font a format shows, with `base` filling in what it does not set.
    static QFont fontOf(const QTextCharFormat &format, const QFont &base);
    // A format holding exactly the font properties of `font`.
    static QTextCharFormat fontFormat(const QFont &font);
    // The two indents of a paragraph: all lines but the first, and the first.
    static double headIndent(const QTextBlockFormat &format);
    static double firstLineHeadIndent(const QTextBlockFormat &format);

private:
    struct ParagraphRange {
        int first = -1; // block numbers, inclusive; -1 for an empty document
        int last = -1;
        bool isNull() const { return first < 0; }
    };

    ParagraphRange paragraphRange(TextSelection selection) const;
    TextSelection clamp(TextSelection selection) const;
    void toggleFontTrait(TextSelection selection, QTextCharFormat &typing, bool bold);
    void toggleAttribute(TextSelection selection, QTextCharFormat &typing, int property);
    void mergeOrType(TextSelection selection, QTextCharFormat &typing, const QTextCharFormat &change);
    void heading(TextSelection selection, QTextCharFormat &typing, int level);
    void editParagraphs(TextSelection selection, const std::function<void(QTextBlockFormat &)> &change);
    TextSelection prefixLines(TextSelection selection, const QTextCharFormat &typing, const QString &prefix,
                              bool numbered);
    TextSelection clearFormatting(TextSelection selection, QTextCharFormat &typing);
    TextSelection insertHorizontalRule(TextSelection selection, const QTextCharFormat &typing);

    QTextDocument &m_document;
    QFont m_baseFont;
};

} // namespace orvane::ui
