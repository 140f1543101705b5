#include "OrvaneDomain/Export/MailboxExporter.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcMailboxExporter, "MailboxExporter")

// "Mon Jan  1 10:00:00 2024": the day of the month padded with a space.
QString separatorDate(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QLocale c = QLocale::c();
    return c.toString(utc, u"ddd MMM "_s) + u"%1"_s.arg(utc.date().day(), 2, 10, QChar(u' '))
           + c.toString(utc, u" HH:mm:ss yyyy"_s);
}

// Whether an address can be the sender word of a separator line: one word
// of visible characters. An address decoded out of a hostile header may hold
// a line break, which would end the line early and have the rest read back
// as a line of the message.
bool standsOnSeparatorLine(const QString &address)
{
    if (address.isEmpty())
        return false;
    return std::none_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

bool readsAsSeparator(QByteArrayView line)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == '>')
        ++n;
    return line.sliced(n).startsWith("From ");
}

// Each line a reader would take for a separator, or for one quoted
// already, gets one more ">".
QByteArray quoteFromLines(QByteArrayView message)
{
    QByteArray out;
    out.reserve(message.size() + 64);
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        end = end < 0 ? message.size() : end + 1;
        const QByteArrayView line = message.sliced(start, end - start);
        if (readsAsSeparator(line))
            out.append('>');
        out.append(line);
        start = end;
    }
    return out;
}

QList<EmailAddress> mailboxesOf(const QStringList &entries)
{
    QList<EmailAddress> out;
    for (const QString &entry : entries)
        out += EmailAddress::parseList(entry);
    return out;
}

} // namespace

QString MailboxExporter::rfc2822Date(const QDateTime &date)
{
    return QLocale::c().toString(date.toUTC(), u"ddd, dd MMM yyyy HH:mm:ss"_s) + u" +0000"_s;
}

QByteArray MailboxExporter::rebuilt(const Entry &entry)
{
    const Message &message = entry.message;
    ComposeDraft draft;
    draft.from = EmailAddress{message.fromAddress, message.fromName};
    draft.to = mailboxesOf(message.toAddresses);
    draft.cc = mailboxesOf(message.ccAddresses);
    draft.subject = message.subject.value_or(QString());
    draft.textBody = message.bodyText.value_or(QString());
    draft.htmlBody = message.bodyHTML;
    draft.inReplyTo = message.inReplyTo;
    draft.attachments = entry.attachments;
    const QString messageID =
        message.messageIDRfc5322.value_or(MIMEMessageBuilder::makeMessageID(message.fromAddress));
    return MIMEMessageBuilder::buildMIMEMessage(draft, messageID, message.date);
}

QByteArray MailboxExporter::render(const Entry &entry)
{
    const Message &message = entry.message;
    const QString sender = standsOnSeparatorLine(message.fromAddress) ? message.fromAddress : u"MAILER-DAEMON"_s;
    QByteArray out = "From " + sender.toUtf8() + ' ' + separatorDate(message.date).toLatin1() + '\n';
    const QByteArray body = entry.source ? *entry.source : rebuilt(entry);
    out += quoteFromLines(body);
    if (!out.endsWith('\n'))
        out += body.contains("\r\n") ? "\r\n" : "\n";
    out += '\n';
    return out;
}

orvane::Task<QList<MailboxExporter::Entry>> MailboxExporter::collect(MessageRepository &repository,
                                                                    QList<Message> messages)
{
    QList<Entry> entries;
    entries.reserve(messages.size());
    QHash<QString, std::optional<Account>> accounts;
    // The server's parts come in runs of messages, each account's parts of
    // a run over one connection (a login for each one, one after another,
    // took minutes and may have the server refuse more); a run stays well
    // inside the attachment cache, so none is pushed out before it is read.
    constexpr qint64 runBytes = 256LL * 1024 * 1024;
    constexpr qsizetype runMessages = 500;
    qsizetype next = 0;
    while (next < messages.size()) {
        const qsizetype first = next;
        QHash<qsizetype, QByteArray> sourceOf;
        QHash<qsizetype, QList<MessageStore::AttachmentInfo>> rowsOf;
        QHash<QString, QList<AttachmentDownloader::Part>> partsOf;
        qint64 bytes = 0;
        for (; next < messages.size() && next - first < runMessages && bytes < runBytes; ++next) {
            const Message &message = messages.at(next);
            if (std::optional<QByteArray> source = MessageSources::load(message.id)) {
                bytes += source->size();
                sourceOf.insert(next, std::move(*source));
                continue;
            }
            QList<MessageStore::AttachmentInfo> rows = co_await repository.messages().fetchAttachments(message.id);
            for (const MessageStore::AttachmentInfo &row : std::as_const(rows)) {
                partsOf[message.accountID].append(AttachmentDownloader::Part{message.id, row.id});
                bytes += row.size;
            }
            rowsOf.insert(next, std::move(rows));
        }
        for (auto it = partsOf.cbegin(); it != partsOf.cend(); ++it) {
            if (!accounts.contains(it.key()))
                accounts.insert(it.key(), co_await repository.accounts().fetchAccount(it.key()));
            const std::optional<Account> account = accounts.value(it.key());
            if (account && it.value().size() > 1)
                co_await repository.attachmentDownloads().fetchIntoCache(it.value(), *account);
        }
        for (qsizetype i = first; i < next; ++i) {
            Message &message = messages[i];
            Entry entry;
            if (sourceOf.contains(i)) {
                entry.source = sourceOf.take(i);
            } else {
                const QList<MessageStore::AttachmentInfo> rows = rowsOf.take(i);
                // Read above for every message of the run with attachments.
                const std::optional<Account> account = accounts.value(message.accountID);
                for (const MessageStore::AttachmentInfo &row : rows) {
                    if (!account)
                        throw FileSystemError(row.filename, u"The message's account is gone"_s);
                    DraftAttachment attachment;
                    attachment.filename = row.filename;
                    attachment.mimeType = row.mimeType;
                    attachment.contentID = row.contentID;
                    attachment.isInline = row.isInline;
                    attachment.data =
                        co_await repository.attachmentDownloads().fetchAttachmentData(message.id, row.id, *account);
                    entry.attachments.append(std::move(attachment));
                }
            }
            entry.message = std::move(message);
            entries.append(std::move(entry));
        }
    }
    co_return entries;
}

orvane::Task<> MailboxExporter::exportMessages(MessageRepository &repository, QStringList ids, QString path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(path, file.errorString());
    // A run is read whole before it is written: a hundred messages, or as
    // many as come to some megabytes (rows, sources and the rendered text
    // each hold a copy).
    constexpr qint64 runBytes = 16LL * 1024 * 1024;
    constexpr qsizetype runMessages = 100;
    qsizetype written = 0;
    qsizetype next = 0;
    while (next < ids.size()) {
        QList<Message> run;
        qint64 bytes = 0;
        for (; next < ids.size() && run.size() < runMessages && bytes < runBytes; ++next) {
            std::optional<Message> message = co_await repository.messages().fetchMessage(ids.at(next));
            if (!message)
                continue;
            bytes += std::max<qint64>(message->size, 0) + 2 * message->bodyText.value_or(QString()).size()
                     + 2 * message->bodyHTML.value_or(QString()).size();
            run.append(std::move(*message));
        }
        const QList<Entry> entries = co_await collect(repository, std::move(run));
        for (const Entry &entry : entries) {
            const QByteArray rendered = render(entry);
            if (file.write(rendered) != rendered.size())
                throw FileSystemError(path, file.errorString());
            ++written;
        }
    }
    if (!file.commit())
        throw FileSystemError(path, file.errorString());
    qCInfo(lcMailboxExporter).noquote()
        << u"Exported %1 message(s) to %2"_s.arg(written).arg(privateValue(QFileInfo(path).fileName()));
}

void MailboxExporter::exportMessages(const QList<Entry> &entries, const QString &path) const
{
    QByteArray bytes;
    for (const Entry &entry : entries)
        bytes += render(entry);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(path, file.errorString());
    qCInfo(lcMailboxExporter).noquote() << u"Exported %1 message(s) to %2"_s.arg(entries.size()).arg(
        privateValue(QFileInfo(path).fileName()));
}

} // namespace orvane
