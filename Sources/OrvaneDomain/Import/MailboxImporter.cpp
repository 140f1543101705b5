#include "OrvaneDomain/Import/MailboxImporter.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/ViewMembership.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcMailboxImporter, "MailboxImporter")

// What some editors and Windows programs put in front of a UTF-8 file: it
// marks the file, and is no part of its first message.
constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

bool isBlankBytes(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// ">From ", ">>From "... : the line as a writer quoted it.
bool isQuotedFromLine(QByteArrayView line)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == '>')
        ++n;
    return n > 0 && line.sliced(n).startsWith("From ");
}

// The message between two separator lines: mboxrd quoting undone, and the
// blank line a writer puts before the next separator left out.
QByteArray unquotedMessage(QByteArrayView text)
{
    if (text.endsWith("\r\n\r\n"))
        text.chop(2);
    else if (text.endsWith("\n\n"))
        text.chop(1);
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line = text.sliced(start, end - start);
        out.append(isQuotedFromLine(line) ? line.sliced(1) : line);
        start = end;
    }
    return out;
}

std::optional<QString> headerValue(const MIMEParser::HeaderMap &headers, const QString &name)
{
    const auto found = headers.constFind(name);
    if (found == headers.constEnd())
        return std::nullopt;
    return *found;
}

// A Date header read as fetched mail's is, in every form a reader is to
// accept: a zone name ("GMT"), no seconds, comments.
std::optional<QDateTime> headerDate(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    return imap::IMAPEnvelopeParser::parseDate(*value);
}

// The mailboxes of an address header. The entries are found in the text as
// it stands and only then are their names decoded: an encoded word may hold
// a comma ("M=FCller=2C_J=FCrgen", as Exchange writes "Last, First") or an
// address of its own, which decoded first split the entry and made the
// name's text the address. An entry that is one encoded word and nothing
// else (a writer that encoded the whole field) is read as what it decodes to.
QList<EmailAddress> mailboxesOf(const std::optional<QString> &value)
{
    using imap::IMAPEnvelopeParser;
    QList<EmailAddress> out;
    if (!value)
        return out;
    for (EmailAddress mailbox : EmailAddress::parseList(*value)) {
        if (!mailbox.displayName && mailbox.address.startsWith(u"=?"_s)) {
            out += EmailAddress::parseList(IMAPEnvelopeParser::decodeRFC2047(mailbox.address));
            continue;
        }
        if (mailbox.displayName)
            mailbox.displayName = IMAPEnvelopeParser::decodeRFC2047(*mailbox.displayName);
        out.append(std::move(mailbox));
    }
    return out;
}

QStringList addressesOf(const std::optional<QString> &value)
{
    QStringList out;
    for (const EmailAddress &mailbox : mailboxesOf(value))
        out.append(mailbox.address);
    return out;
}

// Why a multipart entity (or one below it) is cut off: its closing
// delimiter never came.
std::optional<QString> cutOffPart(const MIMEParser::MIMEPart &part)
{
    if (!part.isMultipart() || part.cutOff)
        return std::nullopt;
    const std::optional<QString> boundary = MIMEParser::extractBoundary(part.contentType());
    if (!boundary)
        return std::nullopt;
    const QByteArray closing = "--" + boundary->toUtf8() + "--";
    const QByteArrayView body = part.body();
    if (!(body.startsWith(closing) || body.contains("\n" + closing)))
        return u"it ends before its last part is complete"_s;
    for (const MIMEParser::MIMEPart &child : part.subParts) {
        if (std::optional<QString> reason = cutOffPart(child))
            return reason;
    }
    return std::nullopt;
}

// Where the separator line that `bytes` begins with ends (its LF, or the
// end), or -1 when it begins with none. "From " opens a separator line, but
// "From :" is a From header written with a blank before its colon.
qsizetype separatorLineEnd(QByteArrayView bytes)
{
    if (!bytes.startsWith("From "))
        return -1;
    qsizetype n = 4;
    while (n < bytes.size() && (bytes[n] == ' ' || bytes[n] == '\t'))
        ++n;
    if (n < bytes.size() && bytes[n] == ':')
        return -1;
    const qsizetype lineEnd = bytes.indexOf('\n');
    return lineEnd < 0 ? bytes.size() : lineEnd;
}

// Hands `take` each message of the file in order, read a message at a time.
template<typename Take>
void forEachPiece(const QString &path, bool singleMessage, Take &&take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(path, file.errorString());
    if (singleMessage) {
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError(path, file.errorString());
        if (bytes.startsWith(byteOrderMark))
            bytes.remove(0, byteOrderMark.size());
        MailboxImporter::Piece piece{std::move(bytes), {}, false};
        // A message saved out of a mailbox begins with its separator line,
        // which dates it and is no line of the message: kept, it would be
        // written quoted as the first line of its header block.
        if (const qsizetype lineEnd = separatorLineEnd(piece.bytes); lineEnd >= 0) {
            piece.separatorDate = MailboxImporter::separatorLineDate(QByteArrayView(piece.bytes).first(lineEnd));
            piece.bytes.remove(0, lineEnd + 1);
            piece.separated = true;
        }
        if (!isBlankBytes(piece.bytes))
            take(std::move(piece));
        return;
    }
    MailboxImporter::MboxReader reader(file, path);
    while (std::optional<MailboxImporter::Piece> piece = reader.next())
        take(std::move(*piece));
}

// Whether the first line of `raw` is a header field ("Name:" with a name of
// printable ASCII), an mbox separator kept as the first line, or empty (no
// header block): how every message and mailbox begins, and what a PDF, an
// image or random bytes do not.
bool beginsAsMail(QByteArrayView raw)
{
    if (raw.startsWith(byteOrderMark))
        raw = raw.sliced(byteOrderMark.size());
    if (raw.startsWith("From ") || raw.startsWith("\n") || raw.startsWith("\r\n"))
        return true;
    qsizetype n = 0;
    while (n < raw.size() && raw[n] > ' ' && raw[n] < 127 && raw[n] != ':')
        ++n;
    // Some writers put blanks between the name and its colon.
    qsizetype colon = n;
    while (colon < raw.size() && (raw[colon] == ' ' || raw[colon] == '\t'))
        ++colon;
    return n > 0 && colon < raw.size() && raw[colon] == ':';
}

QString notMail()
{
    return u"it does not begin as mail does, with a header line"_s;
}

QString overlongLine()
{
    return u"a line is longer than %1 bytes"_s.arg(MailboxImporter::maxLineBytes);
}

// Whether the file's first line already shows it is no mailbox: not blank
// and not the beginning of mail. Such a file is refused before its first
// message, which would be the whole file, is read.
bool beginsAsNoMailbox(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray head = file.read(64 * 1024);
    if (const qsizetype newline = head.indexOf('\n'); newline >= 0)
        head.truncate(newline + 1);
    return !isBlankBytes(head) && !beginsAsMail(head);
}

// Attachment bytes an import keeps past its write to hand the cache; the
// rest are read from the kept sources when they are opened.
constexpr qint64 attachmentCacheBudget = 64LL * 1024 * 1024;

struct CachedAttachment {
    QString id;
    QByteArray bytes;
};

// What the write of an import leaves for after it: the sources it kept
// (taken away again when the write fails) and the attachments to cache.
struct ImportRun {
    QStringList kept;
    QList<CachedAttachment> cached;
    qint64 cachedBytes = 0;
};

} // namespace

QString MailboxImportError::description() const
{
    switch (m_kind) {
    case Kind::unreadableFile:
        return u"No file to import at %1"_s.arg(privateValue(m_url.toLocalFile()));
    case Kind::missingAccount:
        return u"No account to import into"_s;
    case Kind::damagedFile:
        return u"Message %1 of the file is not sound mail: %2. Nothing was imported."_s.arg(m_number).arg(m_reason);
    }
    return {};
}

std::optional<QDateTime> MailboxImporter::separatorLineDate(QByteArrayView line)
{
    // asctime, as mbox writers put it after the sender: "Mon Jan  1 10:00:00
    // 2024", some with a zone after the time or the year.
    static const QRegularExpression asctime(
        u"([A-Za-z]{3})\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?"
        "(?:\\s+([+-]\\d{4}))?\\s+(\\d{4})(?:\\s+([+-]\\d{4}))?"_s);
    static const QStringList months{u"jan"_s, u"feb"_s, u"mar"_s, u"apr"_s, u"may"_s, u"jun"_s,
                                    u"jul"_s, u"aug"_s, u"sep"_s, u"oct"_s, u"nov"_s, u"dec"_s};
    const QRegularExpressionMatch match = asctime.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return std::nullopt;
    const int month = int(months.indexOf(match.captured(2).toLower())) + 1;
    const QDate date(match.captured(8).toInt(), month, match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(7).isEmpty() ? match.captured(9) : match.captured(7);
    int offset = 0;
    if (!zone.isEmpty())
        offset = (zone.mid(1, 2).toInt() * 3600 + zone.mid(3, 2).toInt() * 60) * (zone.startsWith(u'-') ? -1 : 1);
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

bool MailboxImporter::MboxReader::readMore()
{
    if (m_atEnd)
        return false;
    constexpr qint64 readBytes = 1 << 20;
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + readBytes);
    qint64 n = m_device.read(m_buffer.data() + had, readBytes);
    if (n < 0) {
        m_buffer.resize(had);
        throw FileSystemError(m_name, m_device.errorString());
    }
    m_buffer.resize(had + n);
    if (n == 0)
        m_atEnd = true;
    return n > 0;
}

std::optional<MailboxImporter::Piece> MailboxImporter::MboxReader::next()
{
    if (m_first) {
        // A mark in front of the file would hide its first separator line.
        while (m_buffer.size() < 1 + byteOrderMark.size() && readMore()) {
        }
        if (QByteArrayView(m_buffer).sliced(1).startsWith(byteOrderMark))
            m_buffer.remove(1, byteOrderMark.size());
    }
    // The buffer begins with the line end before the message's separator
    // line (the one standing in front of the file for text before the
    // first separator, which has no separator line). A separator is "From "
    // at the start of a line; the message runs from the line after its own
    // up to and with the line end before the next one.
    while (!(m_buffer.size() == 1 && m_atEnd)) {
        const bool separated = !m_first;
        m_first = false;
        // A line past the limit holds no separator (none begins inside a
        // line): all of it but its end is let go as it is read.
        bool overlong = false;
        qsizetype lineEnd = 0;
        if (separated) {
            // Each read is searched once, however long the line.
            qsizetype from = 1;
            while ((lineEnd = m_buffer.indexOf('\n', from)) < 0) {
                if (m_buffer.size() - 1 > maxLineBytes) {
                    overlong = true;
                    m_buffer.truncate(1);
                }
                from = m_buffer.size();
                if (!readMore())
                    break;
            }
            if (lineEnd < 0)
                lineEnd = m_buffer.size();
        }
        std::optional<QDateTime> date;
        if (separated && !overlong)
            date = separatorLineDate(QByteArrayView(m_buffer).sliced(1, std::max<qsizetype>(lineEnd - 1, 0)));
        qsizetype scan = lineEnd;
        qsizetype next = -1;
        while ((next = m_buffer.indexOf("\nFrom ", scan)) < 0) {
            // The last five bytes stay: a separator may begin in them.
            const qsizetype lineStart = std::max(m_buffer.lastIndexOf('\n'), lineEnd) + 1;
            if (m_buffer.size() - lineStart > maxLineBytes + 5) {
                overlong = true;
                m_buffer.remove(lineStart, m_buffer.size() - 5 - lineStart);
            }
            scan = std::max(lineEnd, m_buffer.size() - 5);
            if (!readMore())
                break;
        }
        const qsizetype end = next < 0 ? m_buffer.size() : next + 1;
        const qsizetype start = std::min(lineEnd + 1, end);
        const QByteArrayView body = QByteArrayView(m_buffer).sliced(start, end - start);
        std::optional<Piece> piece;
        if (overlong)
            piece = Piece{{}, std::nullopt, separated, true};
        else if (!isBlankBytes(body))
            piece = Piece{unquotedMessage(body), std::move(date), separated};
        if (next < 0) {
            m_buffer = QByteArray(1, '\n');
            m_atEnd = true;
        } else {
            m_buffer.remove(0, next);
        }
        if (piece)
            return piece;
    }
    return std::nullopt;
}

QList<MailboxImporter::Piece> MailboxImporter::splitMBOX(const QByteArray &text)
{
    QBuffer device;
    device.setData(text);
    device.open(QIODevice::ReadOnly);
    MboxReader reader(device, {});
    QList<Piece> pieces;
    while (std::optional<Piece> piece = reader.next())
        pieces.append(std::move(*piece));
    return pieces;
}

std::optional<QString> MailboxImporter::damage(const QByteArray &raw, bool separated)
{
    if (!separated && !beginsAsMail(raw))
        return notMail();
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            end = raw.size();
        if (end - start > maxLineBytes)
            return overlongLine();
        start = end + 1;
    }
    return cutOffPart(MIMEParser::parsePart(raw));
}

MailboxImporter::ImportedMessage MailboxImporter::parseMessage(const QByteArray &raw, const QString &accountID,
                                                               const std::optional<QDateTime> &fallbackDate)
{
    // One tree for the bodies and every attachment's bytes: parsed again for
    // each part, a message of 2,000 attachments took 15 s.
    const MIMEParser::MIMEPart root = MIMEParser::parsePart(raw);
    MIMEParser::ParsedMessage parsed = MIMEParser::parse(root);
    const MIMEParser::HeaderMap &headers = parsed.headers;
    using imap::IMAPEnvelopeParser;

    ImportedMessage imported;
    Message &row = imported.row;
    row.accountID = accountID;
    row.messageIDRfc5322 = headerValue(headers, u"message-id"_s);
    row.inReplyTo = headerValue(headers, u"in-reply-to"_s);
    if (const std::optional<QString> from = headerValue(headers, u"from"_s)) {
        const QList<EmailAddress> senders = mailboxesOf(from);
        if (!senders.isEmpty()) {
            row.fromAddress = senders.first().address;
            row.fromName = senders.first().displayName;
        }
    }
    row.toAddresses = addressesOf(headerValue(headers, u"to"_s));
    row.ccAddresses = addressesOf(headerValue(headers, u"cc"_s));
    if (const std::optional<QString> subject = headerValue(headers, u"subject"_s))
        row.subject = IMAPEnvelopeParser::decodeRFC2047(*subject);
    row.date = headerDate(headerValue(headers, u"date"_s)).value_or(fallbackDate.value_or(RecordClock::now()));
    row.receivedDate = fallbackDate.value_or(row.date);
    row.bodyText = std::move(parsed.textBody);
    row.bodyHTML = std::move(parsed.htmlBody);
    // A message with neither body is stored with an empty text, as a fetched
    // one is, so nothing takes it for a body still to be fetched.
    if (!row.bodyText && !row.bodyHTML)
        row.bodyText = QString();
    row.snippet = Snippet::fromBody(row.bodyText, row.bodyHTML);
    row.listUnsubscribeHeader = headerValue(headers, u"list-unsubscribe"_s);
    row.size = raw.size();
    row.folderPath = importedFolder;
    row.labels = QStringList{importedLabel};
    row.hasAttachments = !parsed.attachments.isEmpty();
    row.attachmentCount = parsed.attachments.size();

    for (const AttachmentDescriptor &part : parsed.attachments) {
        Attachment attachment;
        attachment.id = part.id;
        attachment.messageID = row.id;
        attachment.filename = part.filename;
        attachment.mimeType = part.mimeType;
        attachment.size = part.size;
        attachment.contentID = part.contentID;
        attachment.isInline = part.isInline;
        attachment.remotePartID = part.remotePartID;
        attachment.transferEncoding = part.transferEncoding;
        attachment.downloadState = DownloadState::downloaded;
        imported.attachmentBytes.append(
            MessageSources::partContent(root, part.remotePartID.value_or(u"1"_s), part.transferEncoding.value_or(u"7bit"_s))
                .value_or(QByteArray()));
        imported.attachments.append(std::move(attachment));
    }
    imported.source = raw;
    return imported;
}

orvane::Task<qint64> MailboxImporter::importMessages(QUrl file, QString accountID) const
{
    // Taken now: the importer need not outlive the first wait.
    DatabaseManager &database = m_database;
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    if (!QFileInfo::exists(path))
        throw MailboxImportError::unreadableFile(file);
    const bool singleMessage = QFileInfo(path).suffix().toLower() == u"eml"_s;

    // Every message is checked before the first write; nothing of them is
    // kept but their number.
    const qsizetype count = co_await runOnPool([path, singleMessage, file] {
        if (beginsAsNoMailbox(path))
            throw MailboxImportError::damagedFile(file, 1, notMail());
        qsizetype number = 0;
        forEachPiece(path, singleMessage, [&](const Piece &piece) {
            ++number;
            if (piece.overlong)
                throw MailboxImportError::damagedFile(file, number, overlongLine());
            if (const std::optional<QString> reason = damage(piece.bytes, piece.separated))
                throw MailboxImportError::damagedFile(file, number, *reason);
        });
        return number;
    });

    // Read again and stored a message at a time in one transaction, each
    // row after the source it stands for; a failed write takes the sources
    // away again.
    auto run = std::make_shared<ImportRun>();
    MessageChange stored;
    std::exception_ptr failure;
    if (count > 0) {
        try {
            stored = co_await database.write([path, singleMessage, accountID, count, run](DatabaseConnection &db) {
                QStringList ids;
                ids.reserve(count);
                forEachPiece(path, singleMessage, [&](const Piece &piece) {
                    if (piece.overlong)
                        throw FileSystemError(path, u"The file changed while it was imported"_s);
                    const ImportedMessage message = parseMessage(piece.bytes, accountID, piece.separatorDate);
                    MessageSources::store(message.row.id, message.source);
                    run->kept.append(message.row.id);
                    records::insert(db, message.row);
                    ids.append(message.row.id);
                    for (qsizetype i = 0; i < message.attachments.size(); ++i) {
                        records::insert(db, message.attachments[i]);
                        const QByteArray &bytes = message.attachmentBytes[i];
                        if (run->cachedBytes + bytes.size() <= attachmentCacheBudget) {
                            run->cachedBytes += bytes.size();
                            run->cached.append({message.attachments[i].id, bytes});
                        }
                    }
                });
                if (ids.size() != count)
                    throw FileSystemError(path, u"The file changed while it was imported"_s);
                return MessageChange{ids, ViewMembership::placingColumns(),
                                     ViewMembership::movesBetween({}, ViewMembership::read(db, ids))};
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        for (const QString &id : std::as_const(run->kept))
            MessageSources::remove(id);
        std::rethrow_exception(failure);
    }

    // The cache spares the reading pane a parse of the source; the source
    // stays what the bytes are read from when the cache has let them go.
    for (const CachedAttachment &attachment : std::as_const(run->cached)) {
        try {
            co_await m_attachments.store(attachment.id, attachment.bytes);
        } catch (...) {
            qCWarning(lcMailboxImporter).noquote()
                << u"Imported attachment not cached: %1"_s.arg(errorDescription(std::current_exception()));
        }
    }
    run->cached.clear();
    // The lists and counts take the new rows in where they stand.
    if (count > 0)
        m_changes.publish(std::move(stored));
    qCInfo(lcMailboxImporter).noquote()
        << u"Imported %1 message(s) from %2"_s.arg(count).arg(privateValue(QFileInfo(path).fileName()));
    co_return count;
}

} // namespace orvane
