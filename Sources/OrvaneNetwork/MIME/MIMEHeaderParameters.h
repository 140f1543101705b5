#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace orvane::MIMEHeaderParameters {

// The parameters of a structured header value such as
// `attachment; filename="a.pdf"` or `multipart/mixed; boundary=x`.
//
// Names compare without case and the first occurrence of a name wins.
// Quoted values run to the closing quote with backslash escapes undone (to
// the end of the value when the quote never closes); bare values run to the
// next ";", trimmed of spaces and tabs. RFC 2231 forms are put together and
// decoded: `name*=charset'lang'%XX`, and continuations `name*0`, `name*1*`,
// ... in order, which win over a plain `name=`. A sender that forgot the ";"
// after the type (`multipart/mixed boundary=x`) is still understood.

struct Value {
    QString text;
    // Given as a quoted string or in an RFC 2231 form: its exact text (a
    // bare value may not hold blanks).
    bool quoted = false;
};

// The value of the parameter `name` (lower case), or none when absent.
std::optional<Value> find(QStringView headerValue, QStringView name);

} // namespace orvane::MIMEHeaderParameters
