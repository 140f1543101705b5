#include "OrvaneDomain/Import/MailboxImporter.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcMailboxImporter, "MailboxImporter")

constexpr qsizetype snippetLength = 240;

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// Spaces, tabs and the other space separators, never a line end.
bool isHeaderSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedHeaderText(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHeaderSpace(text[start]))
        ++start;
    while (end > start && isHeaderSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

struct HeaderAndBody {
    QStringView header;
    QString body;
};

// The header block ends at the first line end that another follows at once.
HeaderAndBody divide(const QString &raw)
{
    const QStringView text(raw);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n')
            continue;
        qsizetype next = i + 1;
        if (next < text.size() && text[next] == u'\r')
            ++next;
        if (next < text.size() && text[next] == u'\n') {
            const qsizetype headerEnd = (i > 0 && text[i - 1] == u'\r') ? i - 1 : i;
            return {text.left(headerEnd), raw.mid(next + 1)};
        }
    }
    return {text, QString()};
}

// Lower-cased name to value; the first line of a name wins.
QHash<QString, QString> headerTable(QStringView header)
{
    QHash<QString, QString> table;
    for (QStringView line : header.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = trimmedHeaderText(line.left(colon)).toString().toLower();
        if (!table.contains(name))
            table.insert(name, trimmedHeaderText(line.mid(colon + 1)).toString());
    }
    return table;
}

std::optional<QString> lookup(const QHash<QString, QString> &table, const QString &name)
{
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

QStringList readMessages(const QString &path, bool singleMessage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(path, file.errorString());
    QString text;
    if (file.size() > 0) {
        uchar *mapped = file.map(0, file.size());
        if (mapped) {
            text = MailboxImporter::decode(QByteArrayView(mapped, file.size()));
            file.unmap(mapped);
        } else {
            // Not every file can be mapped (a pipe, some file systems).
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw FileSystemError(path, file.errorString());
            text = MailboxImporter::decode(bytes);
        }
    }
    if (singleMessage)
        return isBlank(text) ? QStringList() : QStringList{text};
    return MailboxImporter::splitMBOX(text);
}

} // namespace

QString MailboxImportError::description() const
{
    switch (m_kind) {
    case Kind::unreadableFile:
        return u"No file to import at %1"_s.arg(privateValue(m_url.toLocalFile()));
    case Kind::missingAccount:
        return u"No account to import into"_s;
    }
    return {};
}

QString MailboxImporter::decode(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QStringList MailboxImporter::splitMBOX(const QString &text)
{
    static const QString boundary = u"\nFrom "_s;
    QStringList pieces;
    qsizetype start = 0;
    while (true) {
        const qsizetype cut = text.indexOf(boundary, start);
        const QString piece = text.mid(start, cut < 0 ? -1 : cut - start);
        if (!isBlank(piece))
            pieces.append(piece);
        if (cut < 0)
            break;
        start = cut + boundary.size();
    }
    return pieces;
}

std::optional<QString> MailboxImporter::address(const std::optional<QString> &from)
{
    if (!from)
        return std::nullopt;
    const qsizetype open = from->indexOf(u'<');
    const qsizetype close = from->indexOf(u'>');
    if (open >= 0 && close >= 0 && open < close)
        return from->mid(open + 1, close - open - 1);
    const QStringList words = from->split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    return words.constLast();
}

Message MailboxImporter::parseRFC2822(const QString &raw, const QString &accountID)
{
    const HeaderAndBody parts = divide(raw);
    const QHash<QString, QString> headers = headerTable(parts.header);

    Message message;
    message.accountID = accountID;
    message.messageIDRfc5322 = lookup(headers, u"message-id"_s);
    message.fromName = lookup(headers, u"from"_s);
    message.fromAddress = address(message.fromName).value_or(QString());
    if (const std::optional<QString> to = lookup(headers, u"to"_s))
        message.toAddresses = QStringList{*to};
    message.subject = lookup(headers, u"subject"_s);
    message.bodyText = parts.body;
    message.snippet = perceived::prefix(parts.body, snippetLength);
    message.receivedDate = message.date;
    message.folderPath = u"Imported"_s;
    message.labels = QStringList{u"IMPORTED"_s};
    return message;
}

orvane::Task<qint64> MailboxImporter::importMessages(QUrl file, QString accountID) const
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
    if (!QFileInfo::exists(path))
        throw MailboxImportError::unreadableFile(file);
    const bool singleMessage = QFileInfo(path).suffix().toLower() == u"eml"_s;
    const QStringList texts = co_await runOnPool([path, singleMessage] { return readMessages(path, singleMessage); });

    qint64 count = 0;
    for (const QString &text : texts) {
        Message row = parseRFC2822(text, accountID);
        co_await DatabaseManager::shared().write(
            [row = std::move(row)](DatabaseConnection &db) { records::insertOrIgnore(db, row); });
        ++count;
    }
    qCInfo(lcMailboxImporter).noquote()
        << u"Imported %1 message(s) from %2"_s.arg(count).arg(privateValue(QFileInfo(path).fileName()));
    co_return count;
}

} // namespace orvane
