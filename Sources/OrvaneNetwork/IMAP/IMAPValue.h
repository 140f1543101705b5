#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

namespace orvane::imap {

// Limits on what one reading may hold.
struct IMAPValueBudget {
    qsizetype maxDepth = 512;
    qint64 maxLiteralBytes = std::numeric_limits<qint64>::max();
};

// One value of IMAP response syntax (RFC 3501, section 9): an atom, a quoted
// string, a literal, NIL or a parenthesised list of values. read() is the one
// tokenizer under every typed reader: the readers ask for items by name and
// position in the values it gives, never for substrings of the raw text, so
// whatever a string or literal holds stays data.
//
// Reading is one forward pass with no recursion (lists nest through an
// explicit stack, bounded by the budget) and never throws: a text that is not
// IMAP syntax gives a failure with its kind and byte offset, and no values.
// Literals stand inline as the command engine assembles them: "{n}" or
// "{n+}", CR LF, n bytes. White space between values is blanks, tabs, CR and
// LF (the engine joins a line and its literals with CR LF).
//
// A value is a small handle on the reading it came from; the text given to
// read() must outlive every value taken from it.
class IMAPValue {
public:
    enum class Kind { nil, atom, quoted, literal, list };
    enum class Failure {
        none,
        unterminatedQuote,     // no closing quote on the line
        invalidLiteralLength,  // "{" not followed by a count that fits 64 bits and "}"
        literalTooLarge,       // a count over the budget
        truncatedLiteral,      // fewer bytes follow than the count announces
        unbalancedParenthesis, // a ")" with no list open, or a list never closed
        nestingTooDeep,        // lists inside lists beyond the budget
    };

    using Budget = IMAPValueBudget;

    struct Reading {
        QList<IMAPValue> values;
        Failure failure = Failure::none;
        qsizetype offset = -1; // of the fault
        qsizetype end = 0;     // the position after the last value read
        bool ok() const { return failure == Failure::none; }
        // "Invalid IMAP literal length", "Truncated IMAP literal", ...
        QString detail() const;
    };

    // Reads values from `from` on, at most `maxValues` of them (all up to the
    // end of the text when negative).
    static Reading read(QByteArrayView text, qsizetype from = 0, qsizetype maxValues = -1, Budget budget = {});

    // A null value stands for an item or position that is not there.
    IMAPValue() = default;
    bool isNull() const { return !m_tree; }

    Kind kind() const;
    bool isNil() const { return !isNull() && kind() == Kind::nil; }
    bool isAtom() const { return !isNull() && kind() == Kind::atom; }
    bool isList() const { return !isNull() && kind() == Kind::list; }
    // A quoted string or a literal.
    bool isString() const { return !isNull() && (kind() == Kind::quoted || kind() == Kind::literal); }
    // An atom that reads `word`, letter case ignored.
    bool isAtom(QByteArrayView word) const;

    // An atom as written, a quoted string's value with its escapes undone, a
    // literal's bytes; empty for NIL, lists and null values.
    QByteArray bytes() const;
    // The length of a literal as announced, without copying it.
    qint64 literalSize() const;
    // The byte offset of the value in the text read.
    qsizetype offset() const;

    // The values of a list, in order; empty for anything else.
    QList<IMAPValue> children() const;
    qsizetype count() const;
    // In a list of name and value pairs (a FETCH response's items), the value
    // after the first atom `name`, letter case ignored; null when there is
    // none.
    IMAPValue item(QByteArrayView name) const;

private:
    struct Node {
        Kind kind;
        qsizetype start;  // of the content: after the quote, after the CR LF of a literal
        qsizetype length; // of the content as it stands in the text
        qsizetype end;    // index of the node after this one and everything inside it
        bool escaped;     // a quoted string holding backslashes
    };
    struct Tree {
        QByteArrayView text;
        std::vector<Node> nodes;
    };

    IMAPValue(std::shared_ptr<const Tree> tree, qsizetype index) : m_tree(std::move(tree)), m_index(index) {}
    const Node &node() const { return m_tree->nodes[std::size_t(m_index)]; }

    std::shared_ptr<const Tree> m_tree;
    qsizetype m_index = -1;
};

} // namespace orvane::imap
