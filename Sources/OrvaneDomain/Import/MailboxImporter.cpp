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
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/IMAP/IMAPEnvelopeParser.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcMailboxImporter, "MailboxImporter")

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

// A Date header as mail programs write it, a trailing comment ("(UTC)")
// allowed.
std::optional<QDateTime> headerDate(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    static const QRegularExpression comment(u"\\s*\\([^()]*\\)\\s*$"_s);
    QString text = *value;
    text.remove(comment);
    return gmail::parseRFC2822Date(text);
}

QStringList addressesOf(const std::optional<QString> &value)
{
    QStringList out;
    if (!value)
        return out;
    for (const EmailAddress &mailbox : EmailAddress::parseList(imap::IMAPEnvelopeParser::decodeRFC2047(*value)))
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

QList<MailboxImporter::Piece> readPieces(const QString &path, bool singleMessage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(path, file.errorString());
    if (singleMessage)
        return isBlankBytes(bytes) ? QList<MailboxImporter::Piece>() : QList<MailboxImporter::Piece>{{bytes, {}}};
    return MailboxImporter::splitMBOX(bytes);
}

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

QList<MailboxImporter::Piece> MailboxImporter::splitMBOX(const QByteArray &text)
{
    QList<Piece> pieces;
    // Separator lines: the file's first line and every line after an LF,
    // when they begin with "From ".
    QList<qsizetype> starts;
    if (text.startsWith("From "))
        starts.append(0);
    for (qsizetype at = text.indexOf("\nFrom "); at >= 0; at = text.indexOf("\nFrom ", at + 1))
        starts.append(at + 1);

    auto add = [&pieces](QByteArrayView body, std::optional<QDateTime> date) {
        if (isBlankBytes(body))
            return;
        pieces.append(Piece{unquotedMessage(body), std::move(date)});
    };
    // Text before the first separator (or a file without any) is a message
    // of its own rather than lost.
    add(QByteArrayView(text).first(starts.isEmpty() ? text.size() : starts.first()), std::nullopt);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype start = starts[i];
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const QByteArrayView whole = QByteArrayView(text).sliced(start, end - start);
        qsizetype lineEnd = whole.indexOf('\n');
        if (lineEnd < 0)
            lineEnd = whole.size();
        add(whole.sliced(std::min(lineEnd + 1, whole.size())), separatorLineDate(whole.first(lineEnd)));
    }
    return pieces;
}

std::optional<QString> MailboxImporter::damage(const QByteArray &raw)
{
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            end = raw.size();
        if (end - start > maxLineBytes)
            return u"a line is longer than %1 bytes"_s.arg(maxLineBytes);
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
        const QList<EmailAddress> senders = EmailAddress::parseList(IMAPEnvelopeParser::decodeRFC2047(*from));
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

    // Reading, checking and parsing all come before the first write.
    QList<ImportedMessage> messages = co_await runOnPool([path, singleMessage, file, accountID] {
        const QList<Piece> pieces = readPieces(path, singleMessage);
        QList<ImportedMessage> parsed;
        parsed.reserve(pieces.size());
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (const std::optional<QString> reason = damage(pieces[i].bytes))
                throw MailboxImportError::damagedFile(file, i + 1, *reason);
            parsed.append(parseMessage(pieces[i].bytes, accountID, pieces[i].separatorDate));
        }
        return parsed;
    });

    // The sources first: a row never goes in without the bytes it stands
    // for, and a failed write takes its sources away again.
    QStringList kept;
    std::exception_ptr failure;
    MessageChange stored;
    try {
        for (const ImportedMessage &message : std::as_const(messages)) {
            MessageSources::store(message.row.id, message.source);
            kept.append(message.row.id);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            stored = co_await database.write([messages](DatabaseConnection &db) {
                QStringList ids;
                for (const ImportedMessage &message : messages) {
                    records::insert(db, message.row);
                    ids.append(message.row.id);
                    for (const Attachment &attachment : message.attachments)
                        records::insert(db, attachment);
                }
                return MessageChange{ids, ViewMembership::placingColumns(),
                                     ViewMembership::movesBetween({}, ViewMembership::read(db, ids))};
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        for (const QString &id : std::as_const(kept))
            MessageSources::remove(id);
        std::rethrow_exception(failure);
    }

    // The cache spares the reading pane a parse of the source; the source
    // stays what the bytes are read from when the cache has let them go.
    for (const ImportedMessage &message : std::as_const(messages)) {
        for (qsizetype i = 0; i < message.attachments.size(); ++i) {
            try {
                co_await m_attachments.store(message.attachments[i].id, message.attachmentBytes[i]);
            } catch (...) {
                qCWarning(lcMailboxImporter).noquote()
                    << u"Imported attachment not cached: %1"_s.arg(errorDescription(std::current_exception()));
            }
        }
    }
    // The lists and counts take the new rows in where they stand.
    m_changes.publish(std::move(stored));
    const qint64 count = messages.size();
    qCInfo(lcMailboxImporter).noquote()
        << u"Imported %1 message(s) from %2"_s.arg(count).arg(privateValue(QFileInfo(path).fileName()));
    co_return count;
}

} // namespace orvane
