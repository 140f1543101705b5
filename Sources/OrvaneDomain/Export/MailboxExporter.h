#pragma once

#include "OrvaneData/Records/Message.h"

#include <QList>
#include <QString>

namespace orvane {

// Writes stored messages into one mbox file that Dovecot, Python's mailbox
// module and the importer read back. The row keeps no source text, so each
// message is rebuilt as a single plain-text part from its fields: no
// encoded words, no folding, no transfer encoding.
//
// The separator line has the asctime form readers expect ("From a@x Mon Jan
// 1 10:00:00 2024", UTC; "MAILER-DAEMON" for no address), and body lines
// that would read as a separator get one more ">" (">From ", ">>From "),
// so a body line never splits a message.
class MailboxExporter {
public:
    // Renders the messages in order, joined by one LF, and puts the file in
    // place whole (replacing what is there). Throws FileSystemError, leaving
    // an existing file as it was.
    void exportMessages(const QList<Message> &messages, const QString &path) const;

    // One message in its file form, lines ended by CR LF, none at its end.
    static QString rfc2822(const Message &message);
    // "Mon, 01 Jan 2024 10:00:00 +0000", in UTC and English whatever the
    // user's zone and language.
    static QString rfc2822Date(const QDateTime &date);
};

} // namespace orvane
