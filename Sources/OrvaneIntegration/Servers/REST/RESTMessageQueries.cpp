// The read-only message routes: the list, one message, the full-text search
// and the unread counts per account.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Database/Statement.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Repository/MessageSearch.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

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
// once per reader connection. The page size is not among its parameters: the
// query planner reads a bound LIMIT, so SQLite prepares a statement again
// each time its LIMIT is bound, which cost a third of a list. The statement
// asks for the largest page and the reader stops stepping at its own.
const QString &listedSummarySQL(bool byAccount, bool byFolder)
{
    static const std::array<QString, 4> texts = [] {
        QStringList names;
        for (Message::Columns column : listedSummaryColumns)
            names.append(u'"' + columnName<Message>(column) + u'"');
        const QString select = u"SELECT "_s + names.join(u", "_s) + u" FROM \"messages\" WHERE isTrashed = 0"_s;
        const QString order = u" ORDER BY date DESC LIMIT "_s + QString::number(RESTHandlers::maxPageSize);
        return std::array<QString, 4>{select + order, select + u" AND accountID = ?"_s + order,
                                      select + u" AND folderPath = ?"_s + order,
                                      select + u" AND accountID = ? AND folderPath = ?"_s + order};
    }();
    return texts[(byAccount ? 1 : 0) + (byFolder ? 2 : 0)];
}

// The value of one summary column of the current row, read as its record
// field would be: a required one that is NULL, or a value of the wrong kind,
// fails the row as a whole record's decoding does. `first` is the column of
// the row's id.
template<typename T>
T listedField(const Statement &statement, int first, int index)
{
    const DatabaseValue value = statement.columnValue(first + index);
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

// The stored bytes of a text column; none for every other kind of value.
std::optional<QByteArrayView> listedTextBytes(const Statement &statement, int column)
{
    sqlite3_stmt *handle = statement.handle();
    if (sqlite3_column_type(handle, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
    return QByteArrayView(text, sqlite3_column_bytes(handle, column));
}

void appendListedString(std::string &out, const QString &text)
{
    json::Writer writer;
    writer.string(text);
    const QByteArray written = writer.result();
    out.append(written.constData(), size_t(written.size()));
}

// A member of text (`key` is its separator, name and colon): the stored bytes
// themselves when they read back as the same text; anything else through the
// field's own reading, which also refuses what the record refuses. An
// optional member that is NULL is left out.
template<typename T>
void appendListedText(std::string &out, const Statement &statement, int first, int index, std::string_view key)
{
    const std::optional<QByteArrayView> bytes = listedTextBytes(statement, first + index);
    if (bytes && json::isPlainUTF8(*bytes)) {
        out.append(key);
        json::appendQuotedUTF8(out, *bytes);
        return;
    }
    const T value = listedField<T>(statement, first, index);
    if constexpr (detail::IsOptional<T>::value) {
        if (!value)
            return;
        out.append(key);
        appendListedString(out, *value);
    } else {
        out.append(key);
        appendListedString(out, value);
    }
}

void appendListedFlag(std::string &out, const Statement &statement, int first, int index, std::string_view key)
{
    sqlite3_stmt *handle = statement.handle();
    const bool flag = sqlite3_column_type(handle, first + index) == SQLITE_INTEGER
        ? sqlite3_column_int64(handle, first + index) != 0
        : listedField<bool>(statement, first, index);
    out.append(key);
    out.append(flag ? "true" : "false");
}

// The reply text of a stored date. The store writes dates as
// "yyyy-MM-dd HH:mm:ss.zzz" in UTC, which is the reply's form but for the
// "T" and the "Z": such a text that names a real moment is turned into it in
// place; any other form goes through the full date reading.
void appendListedDate(std::string &out, const Statement &statement, int first, int index, std::string_view key)
{
    out.append(key);
    if (const std::optional<QByteArrayView> bytes = listedTextBytes(statement, first + index);
        bytes && bytes->size() == 23) {
        const QByteArrayView t = *bytes;
        auto digits = [&t](int from, int count) {
            int number = 0;
            for (int i = from; i < from + count; ++i) {
                const char c = t[i];
                if (c < '0' || c > '9')
                    return -1;
                number = number * 10 + (c - '0');
            }
            return number;
        };
        const bool shaped = t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == ':' && t[16] == ':' && t[19] == '.';
        const int year = digits(0, 4);
        if (shaped && year >= 1000 && QDate(year, digits(5, 2), digits(8, 2)).isValid() &&
            QTime(digits(11, 2), digits(14, 2), digits(17, 2), digits(20, 3)).isValid()) {
            out.push_back('"');
            out.append(t.data(), 10);
            out.push_back('T');
            out.append(t.data() + 11, 12);
            out.append("Z\"");
            return;
        }
    }
    appendListedString(out, apiDateText(listedField<QDateTime>(statement, first, index)));
}

// Copies a stored label list that is in the form the store writes it --
// compact, each text with only the escapes a reply uses, but for "\/" -- as
// the reply's text, "\/" written as "/". False, with nothing appended, for
// any other form, which then takes the full reading.
bool appendStoredLabels(std::string &out, QByteArrayView stored)
{
    const size_t start = out.size();
    auto refuse = [&] {
        out.resize(start);
        return false;
    };
    if (stored.size() < 2 || stored.front() != '[' || stored.back() != ']' || !json::isPlainUTF8(stored))
        return false;
    out.push_back('[');
    qsizetype i = 1;
    const qsizetype end = stored.size() - 1;
    bool first = true;
    while (i < end) {
        if (!first) {
            if (stored[i] != ',')
                return refuse();
            out.push_back(',');
            ++i;
        }
        first = false;
        if (i >= end || stored[i] != '"')
            return refuse();
        out.push_back('"');
        ++i;
        qsizetype run = i;
        while (true) {
            if (i >= end)
                return refuse();
            const auto c = static_cast<unsigned char>(stored[i]);
            if (c == '"')
                break;
            if (c < 0x20)
                return refuse();
            if (c != '\\') {
                ++i;
                continue;
            }
            out.append(stored.data() + run, size_t(i - run));
            if (i + 1 >= end)
                return refuse();
            const char escaped = stored[i + 1];
            if (escaped == '/') {
                out.push_back('/');
                i += 2;
            } else if (std::strchr("\"\\bfnrt", escaped) && escaped != '\0') {
                out.append(stored.data() + i, size_t(2));
                i += 2;
            } else if (escaped == 'u' && i + 6 <= end && stored.sliced(i + 2, 2) == "00"
                       && (stored[i + 4] == '0' || stored[i + 4] == '1')
                       && std::strchr("0123456789abcdef", stored[i + 5]) && stored[i + 5] != '\0') {
                // Only a control character without a short escape is written
                // this way.
                const int unit = (stored[i + 4] - '0') * 16
                    + (stored[i + 5] <= '9' ? stored[i + 5] - '0' : stored[i + 5] - 'a' + 10);
                if (unit == '\b' || unit == '\f' || unit == '\n' || unit == '\r' || unit == '\t')
                    return refuse();
                out.append(stored.data() + i, size_t(6));
                i += 6;
            } else {
                return refuse();
            }
            run = i;
        }
        out.append(stored.data() + run, size_t(i - run));
        out.push_back('"');
        ++i;
    }
    out.push_back(']');
    return true;
}

void appendListedLabels(std::string &out, const Statement &statement, int first, int index, std::string_view key)
{
    out.append(key);
    if (const std::optional<QByteArrayView> bytes = listedTextBytes(statement, first + index);
        bytes && appendStoredLabels(out, *bytes))
        return;
    json::Writer writer;
    json::write(writer, listedField<QStringList>(statement, first, index));
    const QByteArray written = writer.result();
    out.append(written.constData(), size_t(written.size()));
}

// The current row as the JSON text of its APIMessageSummary, written straight
// from the statement's columns, which are listedSummaryColumns from `first`
// on.
void appendListedSummary(std::string &out, const Statement &statement, int first)
{
    appendListedText<QString>(out, statement, first, 0, "{\"id\":");
    appendListedText<QString>(out, statement, first, 1, ",\"accountID\":");
    appendListedText<QString>(out, statement, first, 2, ",\"fromAddress\":");
    appendListedText<std::optional<QString>>(out, statement, first, 3, ",\"fromName\":");
    appendListedText<std::optional<QString>>(out, statement, first, 4, ",\"subject\":");
    appendListedText<std::optional<QString>>(out, statement, first, 5, ",\"snippet\":");
    appendListedDate(out, statement, first, 6, ",\"date\":");
    appendListedFlag(out, statement, first, 7, ",\"isRead\":");
    appendListedFlag(out, statement, first, 8, ",\"isStarred\":");
    appendListedFlag(out, statement, first, 9, ",\"hasAttachments\":");
    appendListedText<std::optional<QString>>(out, statement, first, 10, ",\"folderPath\":");
    appendListedLabels(out, statement, first, 11, ",\"labels\":");
    out.push_back('}');
}

// Room for a page of typical summaries, so the reply grows once or not at
// all.
constexpr size_t listedBytesPerRow = 512;

QByteArray listedSummaries(DatabaseConnection &db, const std::optional<QString> &account,
                           const std::optional<QString> &folder, qint64 size)
{
    StatementArguments arguments;
    // Both compare exactly as stored: a sidebar tag is just a path here.
    if (account)
        arguments.push_back(DatabaseValue(*account));
    if (folder)
        arguments.push_back(DatabaseValue(*folder));
    Statement statement = db.cachedStatement(listedSummarySQL(account.has_value(), folder.has_value()));
    statement.bind(arguments);
    std::string out;
    out.reserve(size_t(size) * listedBytesPerRow);
    out.push_back('[');
    for (qint64 row = 0; row < size && statement.step(); ++row) {
        if (row > 0)
            out.push_back(',');
        appendListedSummary(out, statement, 0);
    }
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

// The list answers this thread gave, each kept with the store's data
// version as the thread's own connection saw it just before the rows were
// read (DatabasePool::dataVersionHere()). The version moves with every commit
// of any other connection, the agent's included, so an answer is given again
// only while no write has landed since; answers of an older version, or of
// another pool, are dropped.
struct KeptListAnswers {
    struct Entry {
        std::optional<QString> account;
        std::optional<QString> folder;
        qint64 size = 0;
        QByteArray answer;
    };
    std::weak_ptr<DatabasePool> pool;
    qint64 dataVersion = -1;
    qsizetype keptBytes = 0;
    // The oldest first.
    std::vector<Entry> entries;

    // Forgets every answer unless they are of `current` and `version`.
    void settle(const std::shared_ptr<DatabasePool> &current, qint64 version)
    {
        if (pool.lock() == current && dataVersion == version)
            return;
        pool = current;
        dataVersion = version;
        entries.clear();
        keptBytes = 0;
    }
};

// A few filters at a time, and no more than this many answer bytes.
constexpr size_t listAnswersKept = 8;
constexpr qsizetype listAnswerBytesKept = 1024 * 1024;

KeptListAnswers &keptListAnswers()
{
    thread_local KeptListAnswers kept;
    return kept;
}

// The statement that reads the summary of the message its row id (bound)
// names.
const QString &listedSummaryByRowidStatement()
{
    static const QString select = [] {
        QStringList names;
        for (Message::Columns column : listedSummaryColumns)
            names.append(u'"' + columnName<Message>(column) + u'"');
        return u"SELECT "_s + names.join(u", "_s) + u" FROM \"messages\" WHERE rowid = ?"_s;
    }();
    return select;
}

// The summaries of the messages `rowids` names, in that order, each read by
// one statement the connection keeps: "rowid IN (...)" was a statement of
// its own for each length of page, prepared afresh (on a reader's first
// search, a tenth of the answer), and copied its list into a temporary
// index before reading a row.
QByteArray listedSummariesByRowid(DatabaseConnection &db, const std::vector<qint64> &rowids)
{
    std::string rows;
    rows.reserve(rowids.size() * listedBytesPerRow + 2);
    rows.push_back('[');
    Statement statement = db.cachedStatement(listedSummaryByRowidStatement());
    bool first = true;
    for (const qint64 rowid : rowids) {
        statement.bind({rowid});
        if (statement.step()) {
            if (!first)
                rows.push_back(',');
            first = false;
            appendListedSummary(rows, statement, 0);
        }
        statement.reset();
    }
    rows.push_back(']');
    return QByteArray(rows.data(), qsizetype(rows.size()));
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
                                                          qint64 limit) const
{
    const qint64 size = pageSize(limit);
    // Encoded where the rows are read: the reply costs no further hop to a
    // pool thread and back.
    std::shared_ptr<DatabasePool> pool;
    std::optional<qint64> version;
    if (!AppLifecycle::shared().isTerminating()) {
        try {
            pool = m_services.database.reader();
            version = pool->dataVersionHere();
        } catch (const std::exception &) {
            // The read below meets the same trouble and reports it.
            version.reset();
        }
    }
    if (version) {
        KeptListAnswers &kept = keptListAnswers();
        kept.settle(pool, *version);
        for (const KeptListAnswers::Entry &entry : kept.entries) {
            if (entry.size == size && entry.account == account && entry.folder == folder)
                co_return entry.answer;
        }
    }
    const std::weak_ptr<DatabasePool> readFrom = pool;
    pool.reset();
    QByteArray answer = co_await m_services.database.read(
        [account, folder, size](DatabaseConnection &db) { return listedSummaries(db, account, folder, size); });
    // Kept under the version seen before the read: rows read later are at
    // least that new, so a write landing meanwhile only costs a fresh read.
    const std::shared_ptr<DatabasePool> current = readFrom.lock();
    if (version && current && answer.size() <= listAnswerBytesKept) {
        KeptListAnswers &kept = keptListAnswers();
        if (kept.pool.lock() == current && kept.dataVersion == *version) {
            while (!kept.entries.empty() &&
                   (kept.entries.size() >= listAnswersKept || kept.keptBytes + answer.size() > listAnswerBytesKept)) {
                kept.keptBytes -= kept.entries.front().answer.size();
                kept.entries.erase(kept.entries.begin());
            }
            kept.keptBytes += answer.size();
            kept.entries.push_back({account, folder, size, answer});
        }
    }
    co_return answer;
}

orvane::Task<APIMessageDetail> RESTHandlers::handleGetMessage(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<APIMessageDetail> detail =
        co_await m_services.database.read([id](DatabaseConnection &db) -> std::optional<APIMessageDetail> {
            const std::optional<Message> message = records::fetchOne<Message>(db, id);
            if (!message)
                return std::nullopt;
            return messageDetail(*message);
        });
    if (!detail)
        throw RESTError(404, u"Message not found: "_s + id);
    co_return *detail;
}

orvane::Task<QByteArray> RESTHandlers::handleSearchMessages(APISearchRequest request) const
{
    const QString query = validatedSearchQuery(request.query);
    const qint64 size = pageSize(request.limit.value_or(AppConstants::Limits::searchResultsPageSize));
    const bool restrictToFolder = request.folder.has_value();
    // Ranked as the window's search ranks, and answered from the summary
    // columns alone, as the list is.
    co_return co_await m_services.search.searchFTSPage(
        query, request.account, request.folder, restrictToFolder, int(size), &listedSummariesByRowid);
}

orvane::Task<QList<APIUnreadEntry>> RESTHandlers::handleUnreadCounts() const
{
    co_return co_await m_services.database.read([](DatabaseConnection &db) {
        QList<APIUnreadEntry> entries;
        for (const Account &account : records::fetchAll<Account>(db, {u"isEnabled = 1"_s, {}, {}, {}}))
            entries.append({account.id, account.email, unreadInboxCount(db, account.id)});
        return entries;
    });
}

} // namespace orvane
