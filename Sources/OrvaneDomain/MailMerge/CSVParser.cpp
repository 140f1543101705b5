#include "OrvaneDomain/MailMerge/CSVParser.h"

#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QSet>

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

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i))) {
            if (i > start)
                lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// Walks user-perceived characters, so a quote carrying a combining mark is
// a letter like any other and never toggles quoting.
QStringList parseFields(const QString &line)
{
    QStringList fields;
    QString current;
    bool inQuotes = false;
    const QList<qsizetype> bounds = perceived::boundaries(line);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView character = QStringView(line).mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (character == u"\"") {
            const bool nextIsQuote = i + 2 < bounds.size()
                                     && QStringView(line).mid(bounds[i + 1], bounds[i + 2] - bounds[i + 1]) == u"\"";
            if (inQuotes && nextIsQuote) {
                current += u'"';
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (character == u"," && !inQuotes) {
            fields.append(current);
            current.clear();
        } else {
            current += character;
        }
    }
    fields.append(current);
    return fields;
}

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
    const QStringList lines = nonEmptyLines(text);
    if (lines.isEmpty())
        return {};
    const QStringList columns = parseFields(lines.first());
    if (QSet<QString>(columns.begin(), columns.end()).size() != columns.size())
        throw ParseError::malformedCSV(1);
    QList<RecipientRow> rows;
    rows.reserve(lines.size() - 1);
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QStringList fields = parseFields(lines.at(n));
        if (fields.size() != columns.size())
            throw ParseError::malformedCSV(int(n + 1));
        RecipientRow row;
        row.reserve(columns.size());
        for (qsizetype i = 0; i < columns.size(); ++i)
            row.append({columns.at(i), fields.at(i)});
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
