/*
 * Parses IMAP response text into a flat table of nodes and gives out light values that point into
 * it. The reader makes one forward pass with a stack of open lists instead of recursion, and stops
 * at the first failure or at the requested number of top-level values. Nodes lie in text order, a
 * list before its contents, and each stores the index just past its last descendant, which is how
 * the accessors step over whole subtrees. Values share the table, but the text is held as a view,
 * so its bytes must outlive them.
 */
#include "OrvaneNetwork/IMAP/IMAPValue.h"

namespace orvane::imap {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool endsAtom(char c)
{
    return isSpace(c) || c == '(' || c == ')' || c == '"' || c == '{';
}

// Where the section opened just before `from` ends: the "]" that closes it
// with the parentheses inside balanced, or -1 when a ")" of an enclosing list,
// or the line end, comes first. `scanEnd` is where the search stopped.
qsizetype closingBracketFrom(QByteArrayView text, qsizetype from, qsizetype &scanEnd)
{
    // Parentheses are counted so that the list in "HEADER.FIELDS (DATE)]" is passed over, and a
    // "]" inside such a list does not close the section.
    qsizetype depth = 0;
    qsizetype i = from;
    for (; i < text.size(); ++i) {
        const char d = text[i];
        if (d == ']' && depth == 0)
            return i;
        if (d == '\r' || d == '\n')
            break;
        if (d == '(') {
            ++depth;
        } else if (d == ')') {
            if (depth == 0)
                break;
            --depth;
        }
    }
    scanEnd = i;
    return -1;
}

// Changes only a to z, so the comparison does not depend on the locale and other bytes must match
// exactly.
char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(QByteArrayView left, QByteArrayView right)
{
    if (left.size() != right.size())
        return false;
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (asciiUpper(left[i]) != asciiUpper(right[i]))
            return false;
    }
    return true;
}

} // namespace

QString IMAPValue::Reading::detail() const
{
    switch (failure) {
    case Failure::none:
        break;
    case Failure::unterminatedQuote:
        return QStringLiteral("Unterminated IMAP quoted string");
    case Failure::invalidLiteralLength:
        return QStringLiteral("Invalid IMAP literal length");
    case Failure::literalTooLarge:
        return QStringLiteral("IMAP literal over the size limit");
    case Failure::truncatedLiteral:
        return QStringLiteral("Truncated IMAP literal");
    case Failure::unbalancedParenthesis:
        return QStringLiteral("Unbalanced parenthesis in IMAP response");
    case Failure::nestingTooDeep:
        return QStringLiteral("IMAP lists nested too deeply");
    }
    return QString();
}

// Reads from `from`, clamped into the text, until the text ends or `maxValues` top-level values
// are complete; a negative maximum means no limit, and 0 returns at once without values.
IMAPValue::Reading IMAPValue::read(QByteArrayView text, qsizetype from, qsizetype maxValues, Budget budget)
{
    auto tree = std::make_shared<Tree>();
    tree->text = text;
    std::vector<Node> &nodes = tree->nodes;
    // Lists are kept as indices and not pointers, because adding nodes can move the vector's
    // storage.
    std::vector<qsizetype> open; // lists not closed yet, innermost last
    std::vector<qsizetype> topLevel;
    Reading reading;
    qsizetype pos = std::clamp<qsizetype>(from, 0, text.size());
    // A "[" before this position opens no section: the search from an
    // earlier "[" found no "]" up to there, so none after it can (which
    // keeps a line of many unclosed brackets linear).
    qsizetype noSectionBefore = 0;
    qsizetype sectionScanEnd = 0;

    auto fail = [&reading](Failure failure, qsizetype at) {
        reading.failure = failure;
        reading.offset = at;
    };
    auto add = [&](Kind kind, qsizetype start, qsizetype length, bool escaped) {
        const auto index = qsizetype(nodes.size());
        // A leaf's end is simply the next index. Inside an open list it is not recorded elsewhere:
        // its place in the table makes it a child.
        nodes.push_back(Node{kind, start, length, index + 1, escaped});
        if (open.empty())
            topLevel.push_back(index);
    };

    for (;;) {
        // Tested only between top-level values, so a list is never cut short. With a maximum of 1,
        // "(A) B" stops right after the ")", at position 3.
        if (open.empty() && maxValues >= 0 && qsizetype(topLevel.size()) >= maxValues)
            break;
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (pos >= text.size()) {
            // Reports the innermost unclosed list. Its start is the first content byte, so one
            // less is the "(" itself.
            if (!open.empty())
                fail(Failure::unbalancedParenthesis, nodes[std::size_t(open.back())].start - 1);
            break;
        }
        const char c = text[pos];
        if (c == '(') {
            if (qsizetype(open.size()) >= budget.maxDepth) {
                fail(Failure::nestingTooDeep, pos);
                break;
            }
            const auto index = qsizetype(nodes.size());
            // Length and end are provisional until the matching ")" is read.
            nodes.push_back(Node{Kind::list, pos + 1, 0, index + 1, false});
            open.push_back(index);
            ++pos;
        } else if (c == ')') {
            if (open.empty()) {
                fail(Failure::unbalancedParenthesis, pos);
                break;
            }
            const qsizetype index = open.back();
            open.pop_back();
            Node &list = nodes[std::size_t(index)];
            // The length leaves out both parentheses, and the end now covers the nodes added since
            // the list opened. For "(A (B C) D)" the outer list is node 0 with end 6, and the
            // inner one is node 2 with end 5.
            list.length = pos - list.start;
            list.end = qsizetype(nodes.size());
            if (open.empty())
                topLevel.push_back(index);
            ++pos;
        } else if (c == '"') {
            qsizetype i = pos + 1;
            bool escaped = false;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '\r' || d == '\n')
                    break;
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    // A backslash at the end of the line or text has nothing to escape, so the
                    // string counts as unterminated.
                    if (i + 1 >= text.size() || text[i + 1] == '\r' || text[i + 1] == '\n')
                        break;
                    escaped = true;
                    // Steps over both bytes, so an escaped quote does not close the string.
                    i += 2;
                    continue;
                }
                ++i;
            }
            if (!closed) {
                fail(Failure::unterminatedQuote, pos);
                break;
            }
            add(Kind::quoted, pos + 1, i - pos - 1, escaped);
            pos = i + 1;
        } else if (c == '{') {
            qsizetype i = pos + 1;
            qint64 count = 0;
            bool overflow = false;
            const qsizetype digits = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                const int digit = text[i] - '0';
                // Tests before multiplying, as signed overflow is undefined. After
                // 922337203685477580 a 7 still fits and gives the largest 64-bit value, while an 8
                // sets the flag.
                if (count > (std::numeric_limits<qint64>::max() - digit) / 10)
                    overflow = true;
                else
                    count = count * 10 + digit;
                ++i;
            }
            // The "+" is the non-synchronizing form of a literal, as in "{5+}"; it does not change
            // how the bytes are read.
            if (i < text.size() && text[i] == '+')
                ++i;
            if (i == digits || overflow || i >= text.size() || text[i] != '}') {
                fail(Failure::invalidLiteralLength, pos);
                break;
            }
            ++i;
            if (i < text.size() && text[i] == '\r')
                ++i;
            if (i < text.size() && text[i] == '\n')
                ++i;
            // The size limit comes before the bytes: an announcement over it
            // is refused whether or not its bytes are there.
            if (count > budget.maxLiteralBytes) {
                fail(Failure::literalTooLarge, pos);
                break;
            }
            // Compares with what remains and does not add to the position, so a huge count cannot
            // overflow.
            if (count > text.size() - i) {
                fail(Failure::truncatedLiteral, pos);
                break;
            }
            // The content is taken by count and never scanned, so quotes, parentheses and line
            // ends in it have no effect. With "{5}" and CR LF at position 0, the content starts at
            // 5 and reading resumes at 10.
            add(Kind::literal, i, qsizetype(count), false);
            pos = i + qsizetype(count);
        } else {
            // An atom. A "[" opens a section ("BODY[HEADER.FIELDS (DATE)]",
            // "[Gmail]/Sent") that blanks and parentheses do not end, when a
            // "]" closes it on the line with its parentheses balanced. A "["
            // without one is an atom's character like any other (a keyword
            // may be "todo[1"), so the atom ends where atoms end.
            qsizetype i = pos;
            qsizetype sectionEnd = -1; // the "]" of the open section
            while (i < text.size()) {
                const char d = text[i];
                if (sectionEnd >= 0) {
                    if (i == sectionEnd)
                        sectionEnd = -1;
                } else if (endsAtom(d)) {
                    break;
                } else if (d == '[' && i >= noSectionBefore) {
                    sectionEnd = closingBracketFrom(text, i + 1, sectionScanEnd);
                    // In "a[b[c" the search from the first bracket runs to the end at 5, so the
                    // bracket at 3 starts no new search.
                    if (sectionEnd < 0)
                        noSectionBefore = sectionScanEnd;
                }
                ++i;
            }
            const QByteArrayView atom = text.sliced(pos, i - pos);
            add(atom == "NIL" ? Kind::nil : Kind::atom, pos, i - pos, false);
            pos = i;
        }
    }

    reading.end = pos;
    // Values are handed out only after a pass without failure; otherwise the result has the
    // failure and its offset but no partial list.
    if (reading.ok()) {
        for (const qsizetype index : topLevel)
            reading.values.append(IMAPValue(tree, index));
    }
    return reading;
}

IMAPValue::Kind IMAPValue::kind() const
{
    // A null value reports nil too, so the kind alone does not tell a missing value from a NIL in
    // the text.
    return isNull() ? Kind::nil : node().kind;
}

bool IMAPValue::isAtom(QByteArrayView word) const
{
    return isAtom() && equalsIgnoringCase(m_tree->text.sliced(node().start, node().length), word);
}

// Returns a copy of the content without its quotes or literal header; null values, NIL and lists
// give an empty array.
QByteArray IMAPValue::bytes() const
{
    if (isNull())
        return QByteArray();
    const Node &n = node();
    switch (n.kind) {
    case Kind::nil:
    case Kind::list:
        return QByteArray();
    case Kind::atom:
    case Kind::literal:
        break;
    case Kind::quoted:
        // Only strings marked during parsing need rebuilding: the four raw bytes a\"b become the
        // three bytes a"b.
        if (n.escaped) {
            const QByteArrayView raw = m_tree->text.sliced(n.start, n.length);
            QByteArray value;
            value.reserve(raw.size());
            for (qsizetype i = 0; i < raw.size(); ++i) {
                // A backslash makes the next byte literal, whatever it is.
                if (raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                value.append(raw[i]);
            }
            return value;
        }
        break;
    }
    return m_tree->text.sliced(n.start, n.length).toByteArray();
}

qint64 IMAPValue::literalSize() const
{
    // Here 0 stands both for an empty literal and for a value that is no literal.
    return !isNull() && node().kind == Kind::literal ? node().length : 0;
}

qsizetype IMAPValue::offset() const
{
    if (isNull())
        return -1;
    const Node &n = node();
    // Back from the content to the quote or parenthesis that opens it.
    return n.kind == Kind::quoted || n.kind == Kind::list ? n.start - 1 : n.start;
}

QList<IMAPValue> IMAPValue::children() const
{
    QList<IMAPValue> values;
    if (!isList())
        return values;
    // The first child directly follows its list, and each child's end is the index of its next
    // sibling. In "(A (B C) D)" the walk visits 1, 2 and 5 and stops at 6, without entering the
    // inner list.
    for (qsizetype child = m_index + 1; child < node().end; child = m_tree->nodes[std::size_t(child)].end)
        values.append(IMAPValue(m_tree, child));
    return values;
}

qsizetype IMAPValue::count() const
{
    qsizetype count = 0;
    if (!isList())
        return count;
    for (qsizetype child = m_index + 1; child < node().end; child = m_tree->nodes[std::size_t(child)].end)
        ++count;
    return count;
}

// Treats the list as name and value pairs and returns the value after the first matching name, or
// a null value. On (UID 7 FLAGS (\Seen)), asking for "flags" passes over UID and 7 and returns the
// inner list.
IMAPValue IMAPValue::item(QByteArrayView name) const
{
    if (!isList())
        return IMAPValue();
    const qsizetype end = node().end;
    for (qsizetype child = m_index + 1; child < end;) {
        const IMAPValue key(m_tree, child);
        const qsizetype value = m_tree->nodes[std::size_t(child)].end;
        // A last name without a value ends the search, even if it matches.
        if (value >= end)
            break;
        if (key.isAtom(name))
            return IMAPValue(m_tree, value);
        // Moves on by a whole pair, so a value that looks like a name is not taken for one: in (A
        // UID UID 7), "UID" gives 7.
        child = m_tree->nodes[std::size_t(value)].end;
    }
    return IMAPValue();
}

} // namespace orvane::imap
