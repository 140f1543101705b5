#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <utility>

namespace orvane::oauth {

// The body of an "application/x-www-form-urlencoded" request: each pair as
// name "=" value, joined by "&" in the map's order. Each byte of the UTF-8 form
// of a name or value is kept when it is an ASCII letter or digit or one of
// -._~!$'()*,;:@/? (the characters a URL query may hold, less "&", "=" and
// "+"), otherwise written as "%" and two upper-case hex digits, so a space
// is %20, never "+". Callers set the Content-Type themselves.
QByteArray urlEncodedData(const QMap<QString, QString> &fields);
// The same encoding for pairs whose order matters (a URL query that a
// provider documents item by item).
QByteArray urlEncodedPairs(const QList<std::pair<QString, QString>> &pairs);
// The HTML form encoding some token endpoints expect: names as they are,
// values with ASCII letters, digits and "*-._" kept, a space as "+", and
// every other byte of the UTF-8 form as "%" and two upper-case hex digits.
QByteArray formEncodedData(const QMap<QString, QString> &fields);

} // namespace orvane::oauth
