#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/DraftAttachment.h"
#include "OrvaneData/Records/Message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class MessageRepository;

// Writes stored messages into one mbox file that Dovecot, Python's mailbox
// module and the importer read back, each message as what it holds: its
// source bytes where the program keeps them (mail that came in from a
// file), otherwise a message rebuilt from the row with both bodies and the
// bytes of every attachment.
//
// The file is mboxrd: each message after a separator line in the asctime
// form readers expect ("From a@x Mon Jan  1 10:00:00 2024", UTC;
// "MAILER-DAEMON" for no address), ended by its own line end and a blank
// line; a line of the message that reads as a separator, or as one quoted
// already, gets one more ">" (">From ", ">>From ").
class MailboxExporter {
public:
    // One message with what its file form is made of.
    struct Entry {
        Message message;
        // The message as it came, when the program keeps it.
        std::optional<QByteArray> source;
        // Without a source: the attachments' bytes, in the row's order.
        QList<DraftAttachment> attachments;
    };

    // The entries of `messages`, in the same order: each one's source, else
    // its attachment rows with their bytes (from the cache, else the
    // server), read through `repository`. Throws the first failure: a
    // message is never written without what it holds.
    static orvane::Task<QList<Entry>> collect(MessageRepository &repository, QList<Message> messages);

    // Renders the entries in order and puts the file in place whole
    // (replacing what is there). Throws FileSystemError, leaving an existing
    // file as it was.
    void exportMessages(const QList<Entry> &entries, const QString &path) const;
    // The messages `ids` names, in that order, read through `repository`
    // and written into the file a run at a time: what an export of years
    // of mail holds at once is one run, not the selection. An id without a
    // row is passed over. The file is put in place whole when every message
    // is written; the first failure (a read, FileSystemError for the write)
    // is thrown and leaves an existing file as it was.
    orvane::Task<> exportMessages(MessageRepository &repository, QStringList ids, QString path) const;

    // One entry in its file form: the separator line, the message quoted,
    // its line end and the blank line after it.
    static QByteArray render(const Entry &entry);
    // The message an entry without a source stands for, lines ended by CR LF.
    static QByteArray rebuilt(const Entry &entry);
    // "Mon, 01 Jan 2024 10:00:00 +0000", in UTC and English whatever the
    // user's zone and language.
    static QString rfc2822Date(const QDateTime &date);
};

} // namespace orvane
