// The read-only message routes: the list, one message, the full-text search
// and the unread counts per account.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Database/Statement.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageSearch.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <algorithm>
#include <array>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

qint64 pageSize(qint64 limit)
{
    return std::clamp<qint64>(limit, 1, RESTHandlers::maxPageSize);
}

QString validatedSearchQuery(const QString &raw)
{
    const QString query = raw.trimmed();
    if (query.isEmpty())
        throw RESTError(400, u"Search query is required"_s);
    if (perceived::count(query) > RESTHandlers::maxSearchCharacters)
        throw RESTError(400, u"Search query is too long"_s);
    return query;
}

// The columns a message summary is made of, in the order the list's SELECT
// names them. The bodies are never among them: a list of the newest messages
// costs the same whether the newest holds a line or 20 MiB.
constexpr Message::Columns listedSummaryColumns[] = {
    Message::Columns::id,          Message::Columns::accountID, Message::Columns::fromAddress,
    Message::Columns::fromName,    Message::Columns::subject,   Message::Columns::snippet,
    Message::Columns::date,        Message::Columns::isRead,    Message::Columns::isStarred,
    Message::Columns::hasAttachments, Message::Columns::folderPath, Message::Columns::labels,
};

// One statement text for each combination of filters, so each is prepared
// once per reader connection; the page size is bound.
const QString &listedSummarySQL(bool byAccount, bool byFolder)
{
    static const std::array<QString, 4> texts = [] {
        QStringList names;
        for (Message::Columns column : listedSummaryColumns)
            names.append(u'"' + columnName<Message>(column) + u'"');
        const QString select = u"SELECT "_s + names.join(u", "_s) + u" FROM \"messages\" WHERE isTrashed = 0"_s;
        const QString order = u" ORDER BY date DESC LIMIT ?"_s;
        return std::array<QString, 4>{select + order, select + u" AND accountID = ?"_s + order,
                                      select + u" AND folderPath = ?"_s + order,
                                      select + u" AND accountID = ? AND folderPath = ?"_s + order};
    }();
    return texts[(byAccount ? 1 : 0) + (byFolder ? 2 : 0)];
}

// The value of one summary column of the current row, read as its record
// field would be: a required one that is NULL, or a value of the wrong kind,
// fails the row as a whole record's decoding does.
template<typename T>
T listedField(const Statement &statement, int index)
{
    const DatabaseValue value = statement.columnValue(index);
    auto column = [index] { return columnName<Message>(listedSummaryColumns[index]); };
    try {
        if constexpr (detail::IsOptional<T>::value) {
            if (value.isNull())
                return std::nullopt;
            return detail::FieldCodec<typename T::value_type>::fromValue(value);
        } else {
            if (value.isNull())
                throw RecordDecodingError(Message::tableName(), column(), u"NULL in a required column"_s);
            return detail::FieldCodec<T>::fromValue(value);
        }
    } catch (const detail::FieldValueError &error) {
        throw RecordDecodingError(Message::tableName(), column(), error.reason);
    }
}

// The reply text of a stored date. The store writes dates as
// "yyyy-MM-dd HH:mm:ss.zzz" in UTC, which is the reply's form but for the
// "T" and the "Z": such a text that names a real moment is turned into it in
// place; any other form goes through the full date reading.
QString listedDateText(const Statement &statement, int index)
{
    const DatabaseValue value = statement.columnValue(index);
    if (const std::optional<QString> text = value.text(); text && text->size() == 23) {
        const QString &t = *text;
        auto digits = [&t](int from, int count) {
            int number = 0;
            for (int i = from; i < from + count; ++i) {
                const char16_t c = t.at(i).unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                number = number * 10 + (t.at(i).unicode() - u'0');
            }
            return number;
        };
        const bool shaped = t.at(4) == u'-' && t.at(7) == u'-' && t.at(10) == u' ' && t.at(13) == u':' &&
                            t.at(16) == u':' && t.at(19) == u'.';
        const int year = digits(0, 4);
        if (shaped && year >= 1000 && QDate(year, digits(5, 2), digits(8, 2)).isValid() &&
            QTime(digits(11, 2), digits(14, 2), digits(17, 2), digits(20, 3)).isValid()) {
            QString reply = t;
            reply[10] = u'T';
            reply.append(u'Z');
            return reply;
        }
    }
    return apiDateText(listedField<QDateTime>(statement, index));
}

QList<APIMessageSummary> listedSummaries(DatabaseConnection &db, const std::optional<QString> &account,
                                         const std::optional<QString> &folder, qint64 size)
{
    StatementArguments arguments;
    // Both compare exactly as stored: a sidebar tag is just a path here.
    if (account)
        arguments.push_back(DatabaseValue(*account));
    if (folder)
        arguments.push_back(DatabaseValue(*folder));
    arguments.push_back(DatabaseValue(size));
    Statement statement = db.cachedStatement(listedSummarySQL(account.has_value(), folder.has_value()));
    statement.bind(arguments);
    QList<APIMessageSummary> summaries;
    summaries.reserve(size);
    while (statement.step()) {
        summaries.append({listedField<QString>(statement, 0), listedField<QString>(statement, 1),
                          listedField<QString>(statement, 2), listedField<std::optional<QString>>(statement, 3),
                          listedField<std::optional<QString>>(statement, 4),
                          listedField<std::optional<QString>>(statement, 5),
                          listedDateText(statement, 6), listedField<bool>(statement, 7),
                          listedField<bool>(statement, 8), listedField<bool>(statement, 9),
                          listedField<std::optional<QString>>(statement, 10), listedField<QStringList>(statement, 11)});
    }
    return summaries;
}

} // namespace

qint64 RESTHandlers::unreadInboxCount(DatabaseConnection &db, const QString &accountID)
{
    return db
        .fetchInteger(u"SELECT COUNT(id) FROM messages WHERE accountID = ? AND isRead = 0 AND isInbox = 1 "
                      "AND isTrashed = 0"_s,
                      {DatabaseValue(accountID)})
        .value_or(0);
}

orvane::Task<QByteArray> RESTHandlers::handleListMessages(std::optional<QString> account, std::optional<QString> folder,
                                                          qint64 limit)
{
    const qint64 size = pageSize(limit);
    // Encoded where the rows are read: the reply costs no further hop to a
    // pool thread and back.
    co_return co_await DatabaseManager::shared().read([account, folder, size](DatabaseConnection &db) {
        return json::encode(listedSummaries(db, account, folder, size));
    });
}

orvane::Task<APIMessageDetail> RESTHandlers::handleGetMessage(QString id)
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<APIMessageDetail> detail =
        co_await DatabaseManager::shared().read([id](DatabaseConnection &db) -> std::optional<APIMessageDetail> {
            const std::optional<Message> message = records::fetchOne<Message>(db, id);
            if (!message)
                return std::nullopt;
            return messageDetail(*message);
        });
    if (!detail)
        throw RESTError(404, u"Message not found: "_s + id);
    co_return *detail;
}

orvane::Task<QList<APIMessageSummary>> RESTHandlers::handleSearchMessages(APISearchRequest request)
{
    const QString query = validatedSearchQuery(request.query);
    const qint64 size = pageSize(request.limit.value_or(AppConstants::Limits::searchResultsPageSize));
    const bool restrictToFolder = request.folder.has_value();
    const QList<Message> found = co_await MessageRepository::shared().search().searchFTS(
        query, request.account, request.folder, restrictToFolder, false, std::nullopt, std::nullopt, std::nullopt,
        int(size), 0);
    QList<APIMessageSummary> summaries;
    summaries.reserve(found.size());
    for (const Message &message : found)
        summaries.append(messageSummary(message));
    co_return summaries;
}

orvane::Task<QList<APIUnreadEntry>> RESTHandlers::handleUnreadCounts()
{
    co_return co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
        QList<APIUnreadEntry> entries;
        for (const Account &account : records::fetchAll<Account>(db, {u"isEnabled = 1"_s, {}, {}, {}}))
            entries.append({account.id, account.email, unreadInboxCount(db, account.id)});
        return entries;
    });
}

} // namespace orvane
