#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// The source bytes of messages that have no server behind them (mail read
// in from mbox or .eml files): one file per message row under the data
// folder ("Message Sources/<row id>.eml"), so an export can write each
// message exactly as it came and its attachments can always be read again.
// Unlike the attachment cache nothing here is ever evicted.
namespace MessageSources {

// The folder; none when there is no data home.
std::optional<QString> folder();
// Puts the bytes in place atomically (0600). Throws FileSystemError.
void store(const QString &messageID, const QByteArray &source);
// The stored bytes, or none when the message has none (or the id cannot
// name a file).
std::optional<QByteArray> load(const QString &messageID);
// Removes the message's file; nothing when there is none.
void remove(const QString &messageID);

// Removes the sources of messages no row names any more (an emptied trash,
// a removed account or a reset deletes rows in many places, and mail the
// user deleted must not stay on disk), and those of an import that died
// before its rows were written. Only files last written before `before` are
// looked at, so an import running meanwhile keeps its own. The rows are
// those of `database`. Answers how many were removed.
orvane::Task<qsizetype> removeUnreferenced(DatabaseManager &database, QDateTime before);

// The content of one part of a message, its transfer encoding undone, found
// by the part number the MIME parser gave its attachment ("1.2"; "1" for a
// single-part message, "TEXT" for a multipart body offered whole); none when
// the message has no such part.
std::optional<QByteArray> partContent(const QByteArray &source, const QString &partNumber,
                                      const QString &transferEncoding);
// The same, from the message already parsed: a reader taking every part of
// one message parses it once, not once a part.
std::optional<QByteArray> partContent(const MIMEParser::MIMEPart &root, const QString &partNumber,
                                      const QString &transferEncoding);

} // namespace MessageSources

} // namespace orvane
