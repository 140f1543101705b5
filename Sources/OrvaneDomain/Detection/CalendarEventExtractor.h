#pragma once

#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A calendar event proposed from one message by plain text patterns: dates,
// times and a place in the body, its first web link, the addresses for the
// attendees and the subject for the title. Local, synchronous and pure: no
// service, no stored data, safe from any thread (the agent links it too, so
// HTML is read by the text rules, never a renderer).
namespace orvane::CalendarEventExtractor {

// Always an event with a start, an end, notes and a title. A body without a
// date starts at the next whole hour after the message's date; times are
// read in the current local time zone.
ExtractedCalendarEvent extract(const std::optional<QString> &subject, const std::optional<QString> &bodyText,
                               const std::optional<QString> &bodyHTML, const QString &fromEmail,
                               const QStringList &toEmails, const QStringList &ccEmails, const QDateTime &emailDate);

namespace detail {

// The mail addresses written in a text, as written, in order.
QStringList addressesIn(const QString &text);

// The first place named as "at/in [the] ... Hall" (or Room, Office...), as
// matched, before trimming; none without one.
std::optional<QString> namedPlaceIn(const QString &text);

} // namespace detail

} // namespace orvane::CalendarEventExtractor
