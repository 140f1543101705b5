#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Message.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace orvane {

// Why an import could not start. The menu shows its own sentence; the
// description here is for the log and names the file only privately.
class MailboxImportError : public OrvaneError {
public:
    enum class Kind { unreadableFile, missingAccount };
    static MailboxImportError unreadableFile(QUrl url) { return MailboxImportError(Kind::unreadableFile, std::move(url)); }
    static MailboxImportError missingAccount() { return MailboxImportError(Kind::missingAccount, {}); }
    Kind kind() const { return m_kind; }
    QUrl url() const { return m_url; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.MailboxImportError"); }
    int code() const override { return int(m_kind); }

private:
    MailboxImportError(Kind kind, QUrl url) : m_kind(kind), m_url(std::move(url)) {}
    Kind m_kind;
    QUrl m_url;
};

// Brings a single-message file (".eml") or an mbox file into one account as
// new rows of the folder "Imported", labelled "IMPORTED", unread and outside
// the inbox. The reader is shallow on purpose: of the headers it reads only
// Message-ID, From, To and Subject, unfolds nothing, decodes no MIME or
// encoded words, and dates each row at the moment of the import. The rest of
// the message stays as raw text in the body.
//
// The mbox boundary is every LF followed by "From "; a quoted ">From " line
// is left as it is, as Python's mailbox module and Dovecot leave it.
class MailboxImporter {
public:
    // Reads the whole file (UTF-8, else ISO 8859-1) and stores its messages
    // one write transaction each, in file order. A row the store already has
    // is skipped and still counted. Throws MailboxImportError::unreadableFile
    // when no file is there, FileSystemError when it cannot be read, and the
    // database's error of the first failed write (the rows before it stay).
    orvane::Task<qint64> importMessages(QUrl file, QString accountID) const;

    // The non-blank pieces of an mbox text, untrimmed, in file order.
    static QStringList splitMBOX(const QString &text);
    // The row of one message text; never fails.
    static Message parseRFC2822(const QString &raw, const QString &accountID);
    // The sender address of a From value: the text inside the first "<...>",
    // else the last space-separated word; none for no value or no word.
    static std::optional<QString> address(const std::optional<QString> &from);

    // The file's bytes as text: strict UTF-8, else ISO 8859-1.
    static QString decode(QByteArrayView bytes);
};

} // namespace orvane
