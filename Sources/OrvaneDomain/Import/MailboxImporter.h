#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/Message.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

class AttachmentCache;
class DatabaseManager;
class MessageChanges;

// Why an import did not happen. The menu shows its own sentence and, for a
// file that is not sound mail, this one's description after it.
class MailboxImportError : public OrvaneError {
public:
    enum class Kind { unreadableFile, missingAccount, damagedFile };
    static MailboxImportError unreadableFile(QUrl url) { return MailboxImportError(Kind::unreadableFile, std::move(url)); }
    static MailboxImportError missingAccount() { return MailboxImportError(Kind::missingAccount, {}); }
    // Message `number` (from 1, in file order) cannot be read as mail.
    static MailboxImportError damagedFile(QUrl url, qsizetype number, QString reason)
    {
        MailboxImportError error(Kind::damagedFile, std::move(url));
        error.m_number = number;
        error.m_reason = std::move(reason);
        return error;
    }
    Kind kind() const { return m_kind; }
    QUrl url() const { return m_url; }
    qsizetype messageNumber() const { return m_number; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.MailboxImportError"); }
    int code() const override { return int(m_kind); }

private:
    MailboxImportError(Kind kind, QUrl url) : m_kind(kind), m_url(std::move(url)) {}
    Kind m_kind;
    QUrl m_url;
    qsizetype m_number = 0;
    QString m_reason;
};

// Brings a single-message file (".eml") or an mbox file into one account as
// new rows of its local folder "Imported" (labelled "IMPORTED", unread,
// outside the inbox), stored as synced mail is: each message read by the
// MIME parser into its text and HTML bodies and its attachments, dated by
// its Date header, the sender's name and address apart. The source bytes of
// every message are kept (MessageSources), so the export can write it back
// as it came and its attachments open without a server.
//
// The mbox is read as mboxrd: a message starts at every line beginning with
// "From ", and a body line of ">From ", ">>From "... loses one ">". The
// import is all or nothing: a file with a message that is not sound mail
// (cut off inside its parts, a line past maxLineBytes, or a file that does
// not begin as mail does, a PDF or random bytes) is refused before anything
// is written, and the rows go in one transaction. The file is read a message
// at a time, once to check it and once to store it, so what the import
// holds in memory does not grow with the file.
class MailboxImporter {
public:
    // `database`: where the imported rows are written; `attachments`: where
    // the imported attachments' bytes are kept for the reading pane;
    // `changes`: the feed of the repository over `database`, which the
    // imported rows are told on.
    MailboxImporter(DatabaseManager &database, AttachmentCache &attachments, MessageChanges &changes)
        : m_database(database), m_attachments(attachments), m_changes(changes)
    {
    }

    // Far past the 998 octets RFC 5322 allows a line: what no mail program
    // writes, and what would make one row of the list cost megabytes.
    static constexpr qsizetype maxLineBytes = 1 << 20;
    // The local folder and the label of imported mail.
    static inline const QString importedFolder = QStringLiteral("Imported");
    static inline const QString importedLabel = QStringLiteral("IMPORTED");

    // One message of a file: its bytes, mboxrd quoting undone, the date its
    // separator line gives (none without one, or when it reads as no date),
    // and whether a separator line came before it (not so for a whole .eml
    // file, nor for text before an mbox's first separator).
    struct Piece {
        QByteArray bytes;
        std::optional<QDateTime> separatorDate;
        bool separated = false;
        // A line of the message is longer than maxLineBytes: the message is
        // damaged, and its bytes were not kept (they are not all here).
        bool overlong = false;
    };

    // The messages of an mbox one after another as they are read from
    // `device`, holding no more of it than the message at hand and one
    // read's worth: a mailbox of years of mail need not fit in memory, and
    // a line past maxLineBytes (a file of one endless line) is not kept.
    // Blank messages are passed over. Throws FileSystemError (naming
    // `name`) when the device cannot be read.
    class MboxReader {
    public:
        MboxReader(QIODevice &device, QString name) : m_device(device), m_name(std::move(name)) {}
        // The next message; none after the last.
        std::optional<Piece> next();

    private:
        // Reads on; false at the end of the device.
        bool readMore();

        QIODevice &m_device;
        QString m_name;
        // What is read and not yet answered, from the line end before the
        // current separator line: a line end stands in front of the file.
        QByteArray m_buffer = QByteArray(1, '\n');
        bool m_first = true;
        bool m_atEnd = false;
    };

    // What one message becomes: its row, its attachment rows and their bytes
    // (in the same order), and its source.
    struct ImportedMessage {
        Message row;
        QList<Attachment> attachments;
        QList<QByteArray> attachmentBytes;
        QByteArray source;
    };

    // Reads the file and stores its messages, in file order, in one write
    // transaction; answers how many. Throws MailboxImportError::unreadableFile
    // when no file is there, ::damagedFile for a message that is not sound
    // mail, FileSystemError when it cannot be read or its sources cannot be
    // kept, and the database's error when the write fails; in every case
    // nothing is stored.
    orvane::Task<qint64> importMessages(QUrl file, QString accountID) const;

    // The messages of an mbox text in file order; blank ones dropped.
    static QList<Piece> splitMBOX(const QByteArray &text);
    // The row of one message; `fallbackDate` dates it when its Date header
    // is missing or reads as no date, else the current time does.
    static ImportedMessage parseMessage(const QByteArray &raw, const QString &accountID,
                                        const std::optional<QDateTime> &fallbackDate = std::nullopt);
    // Why the message is not sound mail, or none. A message that no
    // separator line came before (`separated` false) must begin as mail
    // does: with a header field, a "From " line or an empty header block.
    static std::optional<QString> damage(const QByteArray &raw, bool separated = true);
    // The date of an mbox separator line ("From a@x Mon Jan  1 10:00:00
    // 2024", UTC unless a zone follows); none when it has none.
    static std::optional<QDateTime> separatorLineDate(QByteArrayView line);

private:
    DatabaseManager &m_database;
    AttachmentCache &m_attachments;
    MessageChanges &m_changes;
};

} // namespace orvane
