#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

namespace orvane::PropertyList {

// Property lists in their binary (format 1.0) and XML forms, through
// libplist. Settings values map both ways:
//   Boolean <-> bool, integer <-> qint64 (signed 64-bit), real <-> double,
//   string <-> QString, date <-> QDateTime (UTC, to the millisecond),
//   array <-> QVariantList, dictionary <-> QVariantMap;
// data reads as QByteArray and is written as data. A null inside a list or
// map (which no settings value holds) is left out; any other kind has no
// property-list form.

// The binary property list of `dictionary`. Throws GenericError for a value
// with no property-list form, or a date that 32-bit seconds around 2001
// cannot hold (before 1933 or after 2069).
QByteArray binary(const QVariantMap &dictionary);

// The top-level value of a binary or XML property list. Throws GenericError
// when the bytes are neither (the OpenStep text form included).
QVariant parse(const QByteArray &data);

} // namespace orvane::PropertyList
