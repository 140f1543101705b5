/*
 * Reads the server's IMAP answers by two routes. LIST lines and FETCH item lists go through
 * IMAPValue::read, because quoting, nesting and literals matter there; capabilities, folder
 * counters, search results and the start of a FETCH block are found by plain prefix and word
 * tests. Numbers pass through parseInteger, whose empty result means "not a number", and each
 * caller decides what that costs. No state is kept between calls, so the order of calls is free,
 * though a block cut out by parseFetchResponse is what fetchItems later opens.
 */
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include "OrvaneNetwork/IMAP/IMAPMailboxName.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"

#include <limits>

namespace orvane::imap {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Narrows the view from both ends without copying, so the result is valid only as long as the
// bytes behind it.
QByteArrayView trimmedWhitespace(QByteArrayView view)
{
    auto space = [](char c) { return isBlank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!view.isEmpty() && space(view.front()))
        view = view.sliced(1);
    while (!view.isEmpty() && space(view.back()))
        view.chop(1);
    return view;
}

// Pieces between single spaces; empty pieces kept, as a split would.
QList<QByteArrayView> splitAtSpaces(QByteArrayView view)
{
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    // The loop runs one step past the end so that the last piece is emitted too; the size test
    // must come first, as it keeps view[i] in range. "A  B" gives "A", "" and "B", and an empty
    // view gives one empty piece.
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i == view.size() || view[i] == ' ') {
            pieces.append(view.sliced(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::optional<IMAPFolderInfo> listLine(QByteArrayView line)
{
    // LIST (attributes) delimiter name, and possibly extended data after it.
    if (!line.startsWith("LIST "))
        return std::nullopt;
    // Four values are enough: the word LIST, the attribute list, the delimiter and the name. The
    // size test must precede the indexing below, since a line may hold fewer.
    const IMAPValue::Reading reading = IMAPValue::read(line, 0, 4);
    if (!reading.ok() || reading.values.size() < 4 || !reading.values[1].isList())
        return std::nullopt;
    const IMAPValue &delimiter = reading.values[2];
    const IMAPValue &name = reading.values[3];
    // A NIL delimiter is accepted, but a NIL name is refused, since there would be no folder to
    // report.
    if (delimiter.isList() || name.isList() || name.isNil())
        return std::nullopt;

    IMAPFolderInfo folder;
    for (const IMAPValue &attribute : reading.values[1].children())
        folder.attributes.insert(QString::fromUtf8(attribute.bytes()));
    // A hierarchy without a delimiter stays the word NIL.
    folder.delimiter = delimiter.isNil() ? QStringLiteral("NIL") : QString::fromUtf8(delimiter.bytes());
    folder.name = IMAPMailboxName::fromWire(name.bytes());
    return folder;
}

// Tells whether a line opens a FETCH block. "12 FETCH (UID 4)" gives 12, "12 EXISTS" gives
// nothing, and a number too large for qint64 gives -1.
std::optional<qint64> fetchSequenceNumber(QByteArrayView line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits == 0 || !line.sliced(digits).startsWith(" FETCH"))
        return std::nullopt;
    const auto number = IMAPResponseParser::parseInteger(line.first(digits));
    // A block whose number does not fit is still a block; it is dropped later.
    return number ? number : std::optional<qint64>(-1);
}

QSet<QString> capabilityTokens(QByteArrayView text)
{
    QSet<QString> tokens;
    for (const QByteArrayView token : splitAtSpaces(text)) {
        // Skipping empty tokens makes doubled spaces harmless, and skipping the leading word lets
        // both callers pass it along. The set folds repeated tokens into one.
        if (!token.isEmpty() && token != "CAPABILITY")
            tokens.insert(QString::fromUtf8(token));
    }
    return tokens;
}

} // namespace

std::optional<qint64> IMAPResponseParser::parseInteger(QByteArrayView digits)
{
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits = digits.sliced(1);
    }
    // Tested after the sign is removed, so a lone "-" is refused just like empty text.
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With value at
        // 922337203685477580, a next digit of 7 passes and reaches exactly the qint64 maximum,
        // while 8 lowers the limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

IMAPResponse::Status IMAPResponseParser::parseResponseStatus(QStringView text)
{
    using Status = IMAPResponse::Status;
    if (text.startsWith(QLatin1String("OK")))
        return Status::ok;
    if (text.startsWith(QLatin1String("NO")))
        return Status::no;
    if (text.startsWith(QLatin1String("BAD")))
        return Status::bad;
    if (text.startsWith(QLatin1String("BYE")))
        return Status::bye;
    return Status::untagged;
}

IMAPCapabilities IMAPResponseParser::parseCapabilities(const QList<QByteArray> &lines)
{
    IMAPCapabilities capabilities;
    for (const QByteArray &line : lines) {
        // Capabilities spread over several lines are united; with no such line the set stays
        // empty.
        if (line.startsWith("CAPABILITY"))
            capabilities.raw.unite(capabilityTokens(line));
    }
    return capabilities;
}

std::optional<IMAPCapabilities> IMAPResponseParser::parseCapabilityCode(QStringView completionText)
{
    const qsizetype space = completionText.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    // Skips the status word, whatever it is, so the code must come directly after it; a bracket
    // further on in the human-readable text does not count.
    const QStringView rest = completionText.sliced(space + 1).trimmed();
    if (!rest.startsWith(QLatin1String("[CAPABILITY ")))
        return std::nullopt;
    const qsizetype close = rest.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    // Takes what stands between the brackets: for "OK [CAPABILITY IMAP4rev1 IDLE] Logged in",
    // close is 26 and the 25 characters from index 1 are kept. The local array must outlive the
    // call below, which splits it into views before copying each token.
    const QByteArray tokens = rest.sliced(1, close - 1).toUtf8();
    return IMAPCapabilities{capabilityTokens(tokens)};
}

qint64 IMAPResponseParser::extractNumber(QByteArrayView line)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || isBlank(line[i])) {
            // A word must be an integer as a whole: "3 EXISTS" gives 3 here, but in "OK
            // [UIDVALIDITY 42] UIDs valid" the word "42]" is refused and the search moves on to
            // the bracket group.
            if (const auto number = parseInteger(line.sliced(start, i - start)))
                return *number;
            start = i + 1;
        }
    }
    const qsizetype open = line.indexOf('[');
    if (open < 0)
        return 0;
    const qsizetype close = line.indexOf(']', open + 1);
    if (close < 0)
        return 0;
    const QByteArrayView group = line.sliced(open, close - open + 1);
    start = 0;
    for (qsizetype i = 0; i <= group.size(); ++i) {
        if (i == group.size() || isBlank(group[i])) {
            // Brackets cling to the first and last word of the group, so they are stripped before
            // parsing: "42]" becomes 42.
            QByteArrayView piece = group.sliced(start, i - start);
            while (!piece.isEmpty() && (piece.front() == '[' || piece.front() == ']'))
                piece = piece.sliced(1);
            while (!piece.isEmpty() && (piece.back() == '[' || piece.back() == ']'))
                piece.chop(1);
            if (const auto number = parseInteger(piece))
                return *number;
            start = i + 1;
        }
    }
    return 0;
}

FolderStatus IMAPResponseParser::parseFolderStatus(const QList<QByteArray> &lines)
{
    FolderStatus status;
    const std::pair<const char *, qint64 FolderStatus::*> counters[] = {
        {"EXISTS", &FolderStatus::messageCount},     {"RECENT", &FolderStatus::recentCount},
        {"UNSEEN", &FolderStatus::unseenCount},      {"UIDVALIDITY", &FolderStatus::uidValidity},
        {"UIDNEXT", &FolderStatus::uidNext},         {"HIGHESTMODSEQ", &FolderStatus::highestModSeq},
    };
    for (const QByteArray &line : lines) {
        // Upper case serves only to find the keyword; the number is read from the line as
        // received.
        const QByteArray upper = line.toUpper();
        for (const auto &[word, counter] : counters) {
            // The first keyword found in table order claims the line, so one line sets at most one
            // counter. When several lines name the same counter, the last one wins.
            if (upper.contains(word)) {
                status.*counter = extractNumber(line);
                break;
            }
        }
    }
    return status;
}

QList<IMAPFolderInfo> IMAPResponseParser::parseListResponse(const QList<QByteArray> &lines)
{
    QList<IMAPFolderInfo> folders;
    for (const QByteArray &line : lines) {
        if (auto folder = listLine(line))
            folders.append(std::move(*folder));
    }
    return folders;
}

std::optional<IMAPFolderInfo> IMAPResponseParser::parseListLine(QByteArrayView line)
{
    return listLine(line);
}

QList<IMAPFetchResult> IMAPResponseParser::parseFetchResponse(const QList<QByteArray> &lines)
{
    QList<IMAPFetchResult> results;
    // Empty until the first FETCH line, which is how lines before it get ignored; -1 marks a block
    // whose number did not fit.
    std::optional<qint64> current;
    QByteArray block;
    // Runs when the next block starts and once more after the loop, without which the last block
    // would be lost. A -1 block is dropped here rather than at its first line, so its follow-up
    // lines do not end up in the block before it.
    auto emitBlock = [&]() {
        if (current && *current >= 0)
            results.append(IMAPFetchResult{*current, block});
    };
    for (const QByteArray &line : lines) {
        if (const auto number = fetchSequenceNumber(line)) {
            emitBlock();
            current = number;
            block = line;
        } else if (current) {
            // The line feed restores the break between list entries, so the block reads as the
            // original lines joined.
            block.append('\n').append(line);
        }
    }
    emitBlock();
    return results;
}

IMAPValue IMAPResponseParser::fetchItems(QByteArrayView response, IMAPValue::Reading *reading,
                                         IMAPValue::Budget budget)
{
    // "<n> FETCH (items)": three values, and nothing after the list is read
    // (the block may go on with other untagged lines).
    IMAPValue::Reading read = IMAPValue::read(response, 0, 3, budget);
    IMAPValue items;
    // The size test guards the indexing that follows. The sequence number must be an unquoted
    // atom, and value_or(-1) makes an unreadable number fail the same test as a negative one.
    if (read.ok() && read.values.size() == 3 && read.values[0].isAtom()
        && parseInteger(read.values[0].bytes()).value_or(-1) >= 0 && read.values[1].isAtom("FETCH")
        && read.values[2].isList())
        items = read.values[2];
    // Moved out only after items has been taken, since the move may leave read.values empty. The
    // caller gets the reading on success as well as on failure.
    if (reading)
        *reading = std::move(read);
    return items;
}

QStringList IMAPResponseParser::parseSearchResponse(const QList<QByteArray> &lines)
{
    QStringList identifiers;
    for (const QByteArray &line : lines) {
        if (!line.startsWith("SEARCH"))
            continue;
        const QList<QByteArrayView> pieces = splitAtSpaces(line);
        // Starts at 1 to step over the word SEARCH itself: "SEARCH 2 84" gives "2" and "84", and a
        // bare "SEARCH" adds nothing.
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            const QByteArrayView piece = trimmedWhitespace(pieces[i]);
            if (!piece.isEmpty())
                identifiers.append(QString::fromUtf8(piece));
        }
    }
    return identifiers;
}

} // namespace orvane::imap
