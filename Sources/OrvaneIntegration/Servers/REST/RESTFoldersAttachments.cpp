// The folders that hold stored mail, with their counts, and the attachments
// of one message; and the reader of IMAP's modified UTF-7 folder names.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <QStringView>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The value of one character of modified base64 ("," in place of "/"), or -1.
int base64Value(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return int(c - U'A');
    if (c >= U'a' && c <= U'z')
        return int(c - U'a') + 26;
    if (c >= U'0' && c <= U'9')
        return int(c - U'0') + 52;
    if (c == U'+')
        return 62;
    if (c == U',')
        return 63;
    return -1;
}

// The UTF-16 code units of a shifted run, or none when its characters do
// not make whole units. Characters outside the alphabet are skipped.
std::optional<QList<char16_t>> decodedUnits(const QString &run)
{
    QByteArray bytes;
    quint32 bits = 0;
    int held = 0;
    qsizetype count = 0;
    for (const char32_t c : run.toUcs4()) {
        const int value = base64Value(c);
        if (value < 0)
            continue;
        ++count;
        bits = (bits << 6) | quint32(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.append(char((bits >> held) & 0xFF));
        }
    }
    if (count % 4 == 1 || bytes.size() % 2 != 0)
        return std::nullopt;
    QList<char16_t> units;
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        units.append(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return units;
}

// The text of the units: a high surrogate followed by a low one is one
// character; a surrogate without its partner is dropped.
QString textOfUnits(const QList<char16_t> &units)
{
    QString text;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (QChar::isHighSurrogate(unit) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
            text.append(QChar(unit));
            text.append(QChar(units[++i]));
        } else if (!QChar::isSurrogate(unit)) {
            text.append(QChar(unit));
        }
    }
    return text;
}

} // namespace

QString RESTHandlers::decodeImapModifiedUTF7(const QString &name)
{
    if (!name.contains(u'&'))
        return name;
    QString output;
    QString collected;
    bool shifted = false;
    for (const char32_t c : name.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (!shifted) {
            if (c == U'&') {
                shifted = true;
                collected.clear();
            } else {
                output += character;
            }
        } else if (c != U'-') {
            collected += character;
        } else {
            shifted = false;
            if (collected.isEmpty()) {
                output += u'&';
                continue;
            }
            const std::optional<QList<char16_t>> units = decodedUnits(collected);
            if (units)
                output += textOfUnits(*units);
            else
                output += u'&' + collected + u'-';
        }
    }
    // A run no "-" closed is no encoded text: "R&D" stays "R&D".
    if (shifted)
        output += u'&' + collected;
    return output;
}

orvane::Task<QList<APIFolderSummary>> RESTHandlers::handleListFolders(std::optional<QString> account) const
{
    // A trashed message counts in the trash folder the server moved it to,
    // and nowhere while its move is on its way; a row without a folder (a
    // draft made here, say) names none.
    const QString inTrash = u"(LOWER(folderPath) IN ('trash', 'bin', 'deleted', 'deleted items', "
                            "'deleted messages', '[gmail]/trash', '[gmail]/bin') OR LOWER(folderPath) LIKE '%/trash' "
                            "OR LOWER(folderPath) LIKE '%.trash')"_s;
    const QString counted = u"(isTrashed = 0 OR "_s + inTrash + u')';
    QString sql = u"SELECT folderPath, SUM(CASE WHEN "_s + counted + u" THEN 1 ELSE 0 END) AS messageCount, "
                  "SUM(CASE WHEN "_s + counted + u" AND isRead = 0 THEN 1 ELSE 0 END) AS unreadCount FROM messages "
                  "WHERE folderPath IS NOT NULL AND folderPath <> ''"_s;
    StatementArguments arguments;
    if (account) {
        sql += u" AND accountID = ?"_s;
        arguments.push_back(DatabaseValue(*account));
    }
    sql += u" GROUP BY folderPath HAVING messageCount > 0 ORDER BY folderPath ASC"_s;
    co_return co_await m_services.database.read([sql, arguments](DatabaseConnection &db) {
        QList<APIFolderSummary> list;
        // Paths are stored as readable text (the IMAP reader decodes each
        // name it is given), so they are listed as stored: a second
        // decoding would cut "R&D" short.
        db.forEachRow(sql, arguments, [&list](const Row &row) {
            auto column = [&row](const QString &name) { return row.value(name).value_or(DatabaseValue()); };
            list.append({column(u"folderPath"_s).text().value_or(QString()),
                         column(u"messageCount"_s).integer().value_or(0),
                         column(u"unreadCount"_s).integer().value_or(0)});
        });
        return list;
    });
}

orvane::Task<QList<APIAttachmentSummary>> RESTHandlers::handleListAttachments(QString messageID) const
{
    // The id is only ever bound, so it needs no identifier check.
    const std::optional<QList<APIAttachmentSummary>> list =
        co_await m_services.database.read([messageID](DatabaseConnection &db) {
            std::optional<QList<APIAttachmentSummary>> found;
            if (!records::fetchOne<Message>(db, messageID))
                return found;
            found.emplace();
            for (const Attachment &attachment : records::fetchAll<Attachment>(
                     db, {u"messageID = ?"_s, {DatabaseValue(messageID)}, u"filename ASC"_s, {}}))
                found->append({attachment.id, attachment.filename, attachment.mimeType, attachment.size});
            return found;
        });
    if (!list)
        throw RESTError(404, u"Message not found: "_s + messageID);
    co_return *list;
}

} // namespace orvane
