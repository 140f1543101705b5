#include "OrvaneDomain/Export/MailboxExporter.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EmailAddress.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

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

// Each body line that a reader would take for a separator, or for one that
// was quoted already, gets one more ">".
QString quoteFromLines(const QString &body)
{
    static const QRegularExpression fromLine(u"(^|\\n)(>*From )"_s);
    QString quoted = body;
    quoted.replace(fromLine, u"\\1>\\2"_s);
    return quoted;
}

} // namespace

QString MailboxExporter::rfc2822Date(const QDateTime &date)
{
    return QLocale::c().toString(date.toUTC(), u"ddd, dd MMM yyyy HH:mm:ss"_s) + u" +0000"_s;
}

QString MailboxExporter::rfc2822(const Message &message)
{
    QStringList lines;
    const QString sender = message.fromAddress.isEmpty() ? u"MAILER-DAEMON"_s : message.fromAddress;
    lines.append(u"From "_s + sender + u' ' + separatorDate(message.date));
    if (message.messageIDRfc5322)
        lines.append(u"Message-ID: "_s + *message.messageIDRfc5322);
    lines.append(u"Date: "_s + rfc2822Date(message.date));
    lines.append(u"From: "_s + EmailAddress{message.fromAddress, message.fromName}.rfc5322());
    if (!message.toAddresses.isEmpty())
        lines.append(u"To: "_s + message.toAddresses.join(u", "_s));
    if (message.subject)
        lines.append(u"Subject: "_s + *message.subject);
    lines.append(u"MIME-Version: 1.0"_s);
    lines.append(u"Content-Type: text/plain; charset=UTF-8"_s);
    lines.append(QString());
    lines.append(quoteFromLines(message.bodyText.value_or(message.bodyHTML.value_or(QString()))));
    return lines.join(u"\r\n"_s);
}

void MailboxExporter::exportMessages(const QList<Message> &messages, const QString &path) const
{
    QStringList rendered;
    rendered.reserve(messages.size());
    for (const Message &message : messages)
        rendered.append(rfc2822(message));
    const QByteArray bytes = rendered.join(u'\n').toUtf8();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(path, file.errorString());
    qCInfo(lcMailboxExporter).noquote() << u"Exported %1 message(s) to %2"_s.arg(messages.size()).arg(
        privateValue(QFileInfo(path).fileName()));
}

} // namespace orvane
