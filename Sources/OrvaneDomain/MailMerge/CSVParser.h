#pragma once

#include "OrvaneDomain/MailMerge/MailMergeTemplate.h"

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QList>
#include <QString>

namespace orvane {

// The recipient lists' CSV dialect: one record per non-empty line, commas
// between fields, double quotes around a field's commas and doubled to stand
// for themselves. A field whose opening quote is its first character runs
// on over line breaks until a later line closes it, as spreadsheet programs
// write a cell of several lines; any other open quote ends with its line.
// No other separator, no trimming, no byte-order-mark handling (a leading
// U+FEFF stays part of the first column's name).
namespace CSVParser {

class ParseError final : public OrvaneError {
public:
    enum class Case { malformedCSV, missingEmailColumn };

    static ParseError malformedCSV(int line) { return ParseError(Case::malformedCSV, line); }
    static ParseError missingEmailColumn() { return ParseError(Case::missingEmailColumn, 0); }

    Case errorCase() const { return m_case; }
    // The non-empty line's number (the header is line 1) of a malformed record.
    int line() const { return m_line; }
    QString description() const override;

private:
    ParseError(Case errorCase, int line) : m_case(errorCase), m_line(line) {}
    Case m_case;
    int m_line;
};

// Rows in the order of the records, each keyed by the header's names in the
// header's order. A record whose field count differs from the header's
// fails malformedCSV with the number of its first line among the non-empty
// lines; so does a header naming one column twice (line 1), whose rows
// could not keep both values. Of several unnamed columns, as a spreadsheet
// leaves after its last used one, the rows keep the first.
QList<RecipientRow> parse(const QString &text);
// parse(), then at least one data row and a column whose lower-case name is
// "email", else missingEmailColumn.
QList<RecipientRow> parseValidated(const QString &text);

} // namespace CSVParser

} // namespace orvane
