#include "OrvaneDomain/Repository/MailAnalytics.h"

#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;

// Dates are bound in the stored form, so ">=" and "<=" compare by time and
// both bounds are inclusive; DATE() of a stored date is its UTC day.

namespace {

QList<DailyCount> dailyRows(const std::vector<Row> &rows)
{
    QList<DailyCount> days;
    for (const Row &row : rows)
        days.append(DailyCount{row.text(u"day"_s), row.integer(u"count"_s)});
    return days;
}

QList<SenderCount> senderRows(const std::vector<Row> &rows)
{
    QList<SenderCount> senders;
    for (const Row &row : rows)
        senders.append(SenderCount{row.text(u"fromAddress"_s), row.optionalText(u"fromName"_s),
                                   row.integer(u"count"_s)});
    return senders;
}

// " AND accountID = ?" and its value, when an account is given.
void addAccount(QString &sql, StatementArguments &arguments, const std::optional<QString> &accountID)
{
    if (accountID) {
        sql += u" AND accountID = ?"_s;
        arguments.push_back(*accountID);
    }
}

} // namespace

namespace {

// The statements behind the day and sender counts. `scope` is an extra
// condition of our own (never outside text): the "excluding trash" forms add
// one, the plain forms none.
QString spanCondition(const QString &scope)
{
    return u" FROM messages WHERE date >= ? AND date <= ?"_s + scope;
}

const QString kNotTrashed = u" AND isTrashed = 0"_s;

orvane::Task<QList<DailyCount>> readDailyCounts(DatabaseManager &database, QString scope, QDateTime from,
                                                QDateTime to, std::optional<QString> accountID)
{
    return database.read([=](DatabaseConnection &db) {
        QString sql = u"SELECT DATE(date) AS day, COUNT(*) AS count"_s + spanCondition(scope);
        StatementArguments arguments{from, to};
        addAccount(sql, arguments, accountID);
        sql += u" GROUP BY day ORDER BY day"_s;
        return dailyRows(db.fetchAll(sql, arguments));
    });
}

orvane::Task<QList<SenderCount>> readTopSenders(DatabaseManager &database, QString scope, QDateTime from,
                                                QDateTime to, std::optional<QString> accountID, int limit)
{
    return database.read([=](DatabaseConnection &db) {
        QString sql = u"SELECT fromAddress, fromName, COUNT(*) AS count"_s + spanCondition(scope);
        StatementArguments arguments{from, to};
        addAccount(sql, arguments, accountID);
        sql += u" GROUP BY fromAddress ORDER BY count DESC LIMIT ?"_s;
        arguments.push_back(limit);
        return senderRows(db.fetchAll(sql, arguments));
    });
}

} // namespace

orvane::Task<QList<DailyCount>> MailAnalytics::dailyCounts(QDateTime from, QDateTime to,
                                                              std::optional<QString> accountID)
{
    return readDailyCounts(m_database, QString(), std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<QList<SenderCount>> MailAnalytics::topSenders(QDateTime from, QDateTime to,
                                                              std::optional<QString> accountID, int limit)
{
    return readTopSenders(m_database, QString(), std::move(from), std::move(to), std::move(accountID), limit);
}

orvane::Task<QList<DailyCount>> MailAnalytics::dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                                            std::optional<QString> accountID)
{
    return readDailyCounts(m_database, kNotTrashed, std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<QList<SenderCount>> MailAnalytics::topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                                            std::optional<QString> accountID,
                                                                            int limit)
{
    return readTopSenders(m_database, kNotTrashed, std::move(from), std::move(to), std::move(accountID), limit);
}

orvane::Task<QList<ResponseTimeBucket>> MailAnalytics::fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                                   std::optional<QString> accountID)
{
    return m_database.read([=](DatabaseConnection &db) {
        // The hours from arrival to the row's last change, rounded to whole
        // milliseconds (the precision dates are stored with) before they are
        // compared: the difference of two julian days is off by a fraction,
        // which put a message read exactly one hour after it came in among
        // "< 1h", and one read four hours after among "1-4h".
        const QString hours = u"(ROUND((julianday(updatedAt) - julianday(date)) * 86400000) / 3600000.0)"_s;
        QString sql = u"SELECT\n"
                      "CASE\n"
                      "WHEN %1 < 1 THEN '< 1h'\n"
                      "WHEN %1 < 4 THEN '1-4h'\n"
                      "WHEN %1 < 12 THEN '4-12h'\n"
                      "WHEN %1 < 24 THEN '12-24h'\n"
                      "ELSE '> 24h'\n"
                      "END AS bucket,\n"
                      "COUNT(*) AS count\n"
                      "FROM messages\n"
                      "WHERE date >= ?\n"
                      "AND date <= ?\n"
                      "AND isRead = 1\n"
                      "AND isTrashed = 0\n"
                      "AND updatedAt > date"_s.arg(hours);
        StatementArguments arguments{from, to};
        addAccount(sql, arguments, accountID);
        sql += u" GROUP BY bucket ORDER BY MIN(%1)"_s.arg(hours);
        QList<ResponseTimeBucket> buckets;
        for (const Row &row : db.fetchAll(sql, arguments))
            buckets.append(ResponseTimeBucket{row.text(u"bucket"_s), row.integer(u"count"_s)});
        return buckets;
    });
}

orvane::Task<QList<ReadRate>> MailAnalytics::fetchReadRates(QDateTime from, QDateTime to,
                                                               std::optional<QString> accountID)
{
    return m_database.read([=](DatabaseConnection &db) {
        QString sql = u"SELECT DATE(date) AS day,\n"
                      "CAST(SUM(CASE WHEN isRead = 1 THEN 1 ELSE 0 END) AS REAL) /\n"
                      "CAST(COUNT(*) AS REAL) AS rate\n"
                      "FROM messages\n"
                      "WHERE date >= ?\n"
                      "AND date <= ?\n"
                      "AND isTrashed = 0"_s;
        StatementArguments arguments{from, to};
        addAccount(sql, arguments, accountID);
        sql += u" GROUP BY DATE(date) ORDER BY day"_s;
        QList<ReadRate> rates;
        for (const Row &row : db.fetchAll(sql, arguments))
            rates.append(ReadRate{row.text(u"day"_s), row.real(u"rate"_s)});
        return rates;
    });
}

} // namespace orvane
