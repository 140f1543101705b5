#include "OrvaneDomain/MailMerge/CSVParser.h"

#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QSet>

#include <optional>

namespace orvane::CSVParser {

using namespace Qt::StringLiterals;

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// One physical line: [start, end) of the text, without its line break. Every
// line-break character ends a line, so CR LF leaves an empty line between.
struct Line {
    qsizetype start;
    qsizetype end;
};

QList<Line> physicalLines(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i))) {
            lines.append({start, i});
            start = i + 1;
        }
    }
    return lines;
}

// Calls `visit` with each user-perceived character of `line` in order.
template<typename Visit>
void walkCharacters(QStringView line, Visit &&visit)
{
    const QList<qsizetype> bounds = perceived::boundaries(line);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView character = line.mid(bounds[i], bounds[i + 1] - bounds[i]);
        const bool nextIsQuote = i + 2 < bounds.size() && line.mid(bounds[i + 1], bounds[i + 2] - bounds[i + 1]) == u"\"";
        if (visit(character, nextIsQuote))
            ++i;
    }
}

// Whether a line entered inside quotes leaves them: inside quotes a pair of
// quotes stands for one, so only a run of odd length closes.
bool closesQuoting(QStringView line)
{
    if (!line.contains(u'"'))
        return false;
    bool closes = false;
    qsizetype run = 0;
    walkCharacters(line, [&](QStringView character, bool) {
        if (character == u"\"") {
            ++run;
        } else {
            closes = closes || run % 2 == 1;
            run = 0;
        }
        return false;
    });
    return closes || run % 2 == 1;
}

// The fields of one record as the scan of its lines builds them.
struct FieldScan {
    QStringList fields;
    QString current;
    bool inQuotes = false;
    // Whether the current field has seen any character, quotes included.
    bool fieldBegun = false;
    // Whether the open quote was the first character of its field, as
    // spreadsheet programs write a cell that holds a line break.
    bool quoteOpensField = false;

    // Walks user-perceived characters, so a quote carrying a combining mark
    // is a letter like any other and never toggles quoting.
    void scan(QStringView line)
    {
        walkCharacters(line, [this](QStringView character, bool nextIsQuote) {
            if (character == u"\"") {
                if (inQuotes && nextIsQuote) {
                    current += u'"';
                    return true;
                }
                inQuotes = !inQuotes;
                if (inQuotes)
                    quoteOpensField = !fieldBegun;
                fieldBegun = true;
            } else if (character == u"," && !inQuotes) {
                fields.append(current);
                current.clear();
                fieldBegun = false;
            } else {
                current += character;
                fieldBegun = true;
            }
            return false;
        });
    }
};

// Reads the records of a text. A record is one non-empty line, unless a
// quote that opened a field is still open at its end and a later line
// closes it: the line breaks in between then belong to that field, as
// spreadsheet programs write a cell holding several lines. A quote left
// open in the middle of a field (24" for inches), or one that nothing
// closes, runs to the end of its line only.
class RecordReader {
public:
    explicit RecordReader(const QString &text) : m_text(text), m_lines(physicalLines(text))
    {
        m_nextCloser.resize(m_lines.size() + 1);
        m_nextCloser[m_lines.size()] = m_lines.size();
        for (qsizetype i = m_lines.size() - 1; i >= 0; --i)
            m_nextCloser[i] = closesQuoting(line(i)) ? i : m_nextCloser[i + 1];
    }

    // The next record's fields, never empty; none after the last record.
    // `number` is the position of its first line among the non-empty lines.
    std::optional<QStringList> next(int &number)
    {
        while (m_at < m_lines.size() && m_lines[m_at].start == m_lines[m_at].end)
            ++m_at;
        if (m_at == m_lines.size())
            return std::nullopt;
        number = ++m_nonEmpty;
        FieldScan scan;
        scan.scan(line(m_at));
        while (scan.inQuotes && scan.quoteOpensField && m_nextCloser[m_at + 1] < m_lines.size()) {
            scan.current += QStringView(m_text).mid(m_lines[m_at].end, m_lines[m_at + 1].start - m_lines[m_at].end);
            ++m_at;
            if (m_lines[m_at].start != m_lines[m_at].end)
                ++m_nonEmpty;
            scan.scan(line(m_at));
        }
        ++m_at;
        scan.fields.append(scan.current);
        return std::move(scan.fields);
    }

private:
    QStringView line(qsizetype i) const
    {
        return QStringView(m_text).mid(m_lines[i].start, m_lines[i].end - m_lines[i].start);
    }

    const QString &m_text;
    QList<Line> m_lines;
    // For each line, the first line from it on that closes quoting.
    QList<qsizetype> m_nextCloser;
    qsizetype m_at = 0;
    int m_nonEmpty = 0;
};

} // namespace

QString ParseError::description() const
{
    switch (m_case) {
    case Case::malformedCSV:
        return u"Malformed CSV at line %1."_s.arg(m_line);
    case Case::missingEmailColumn:
        return u"CSV must have an 'email' column (case-insensitive)."_s;
    }
    return {};
}

QList<RecipientRow> parse(const QString &text)
{
    RecordReader records(text);
    int number = 0;
    const std::optional<QStringList> header = records.next(number);
    if (!header)
        return {};
    const QStringList &columns = *header;
    // The columns the rows keep: every named one, and the first unnamed one.
    // A spreadsheet program writes a comma for every column it once used, so
    // a header may end in several empty names; no placeholder tells them
    // apart, and only the first is kept.
    QList<qsizetype> kept;
    QSet<QString> names;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (!names.contains(columns.at(i)))
            kept.append(i);
        else if (!columns.at(i).isEmpty())
            throw ParseError::malformedCSV(1);
        names.insert(columns.at(i));
    }
    QList<RecipientRow> rows;
    while (const std::optional<QStringList> fields = records.next(number)) {
        if (fields->size() != columns.size())
            throw ParseError::malformedCSV(number);
        RecipientRow row;
        row.reserve(kept.size());
        for (const qsizetype i : kept)
            row.append({columns.at(i), fields->at(i)});
        rows.append(std::move(row));
    }
    return rows;
}

QList<RecipientRow> parseValidated(const QString &text)
{
    QList<RecipientRow> rows = parse(text);
    if (!rows.isEmpty()) {
        for (const auto &[column, value] : rows.first()) {
            if (column.toLower() == u"email")
                return rows;
        }
    }
    throw ParseError::missingEmailColumn();
}

} // namespace orvane::CSVParser
