#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The outgoing message the Gmail send endpoint takes as "raw": our own MIME
// text with a fixed header order (From, To, Cc, Bcc, Subject, Date,
// Message-ID, In-Reply-To, References, the draft's own headers), values in
// UTF-8 on one line each (every CR and LF in a value becomes a space) and
// one of three body forms:
//   text only         text/plain in quoted-printable;
//   text and HTML     multipart/alternative;
//   with attachments  multipart/mixed around the body (the alternative when
//                     there is HTML, its HTML in a multipart/related beside
//                     the inline parts) and the other attachments.
// Boundaries are "boundary-" and a whole upper-case UUID.
namespace orvane::gmail {

// "<UPPER-CASE-UUID@domain>": the domain is the address's last "@" piece,
// lower-cased, without "<" and ">", trimmed; the bundle identifier when
// nothing is left.
QString makeMessageID(const QString &address);

// Lines joined by CR LF, no CR LF after the last, as UTF-8.
QByteArray buildRawRFC2822(const ComposeDraft &draft, const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace orvane::gmail
