// The tracker's records: queries, the summary, the edits and the
// `subscriptions` table they are saved to and loaded from.

#include "OrvaneDomain/Detection/SubscriptionTracker.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Holds the subscription records in memory under the sender's address and copies them to and from
// the database. loadFromDatabase turns rows into records through fromRow; the queries and the
// summary work on copies taken from the hash and never touch the table. Edits go through
// editRecord, which changes the record in memory first and then awaits the save. Writes of rows
// end in saveSubscriptions, which logs failures and does not pass them on, so memory can be ahead
// of the table after a refused write.
ORVANE_LOG_CATEGORY(lcSubscriptionTracker, "SubscriptionTracker")

using Frequency = DetectedSubscription::EmailFrequency;

// Internet date-time in UTC with whole seconds, the form the table has
// always held ("2026-01-15T09:30:00Z").
QString storedDate(const QDateTime &date)
{
    // The fraction of a second is dropped, so a date read back can be up to a second earlier than
    // the one saved. An invalid date gives an empty string, which readStoredDate turns down.
    return date.toUTC().toString(Qt::ISODate);
}

std::optional<QDateTime> readStoredDate(const std::optional<QString> &text)
{
    // Qt would also read looser forms, for example a time without "Z", which it takes as local
    // time. Only the exact form that storedDate writes is let through.
    static const QRegularExpression form(uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)"_s);
    if (!text || !form.match(*text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(*text, Qt::ISODate);
    // The pattern checks the shape alone: "2026-02-30T10:00:00Z" fits it but names no real day,
    // and is refused here.
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

// Typed reads that turn NULL, a missing column and another storage class
// alike into none, so that a row never fails to load.
std::optional<QString> textColumn(const Row &row, const QString &column)
{
    const DatabaseValue *value = row.find(column);
    return value ? value->text() : std::nullopt;
}

std::optional<qint64> integerColumn(const Row &row, const QString &column)
{
    const DatabaseValue *value = row.find(column);
    return value ? value->integer() : std::nullopt;
}

// The fallback serves two cases alike: a column without text, and text that names no known value
// of the enumeration.
template<typename E>
E enumColumn(const Row &row, const QString &column, E fallback)
{
    const std::optional<QString> text = textColumn(row, column);
    return text ? fromString<E>(*text).value_or(fallback) : fallback;
}

// Reads columns by name, so the order of the SELECT does not matter here. Every field that cannot
// be read gets a default, and all missing dates of one row share loadTime.
DetectedSubscription fromRow(const Row &row, const QDateTime &loadTime)
{
    DetectedSubscription record;
    // An id made here exists in memory only until the record is next saved; until then another
    // load would make a different one.
    record.id = textColumn(row, u"id"_s).value_or(newRecordID());
    record.accountID = textColumn(row, u"accountID"_s).value_or(QString());
    record.senderEmail = textColumn(row, u"senderEmail"_s).value_or(QString());
    record.senderName = textColumn(row, u"senderName"_s);
    record.senderDomain = textColumn(row, u"senderDomain"_s).value_or(QString());
    record.category = enumColumn(row, u"category"_s, SubscriptionCategory::other);
    record.status = enumColumn(row, u"status"_s, SubscriptionStatus::active);
    record.frequency = enumColumn(row, u"frequency"_s, Frequency::unknown);
    record.firstSeenDate = readStoredDate(textColumn(row, u"firstSeenDate"_s)).value_or(loadTime);
    record.lastReceivedDate = readStoredDate(textColumn(row, u"lastReceivedDate"_s)).value_or(loadTime);
    record.messageCount = integerColumn(row, u"messageCount"_s).value_or(0);
    record.readCount = integerColumn(row, u"readCount"_s).value_or(0);
    record.unsubscribeLink = textColumn(row, u"unsubscribeLink"_s);
    record.listUnsubscribeHeader = textColumn(row, u"listUnsubscribeHeader"_s);
    // The cost is kept as text, so its decimal digits come back exactly. A value in another
    // storage class, or text that does not parse, leaves the cost unset.
    if (const std::optional<QString> cost = textColumn(row, u"estimatedMonthlyCost"_s))
        record.estimatedMonthlyCost = Decimal::parse(*cost);
    record.notes = textColumn(row, u"notes"_s);
    // An empty optional never equals 1, so NULL and any other number both mean not muted.
    record.isMuted = integerColumn(row, u"isMuted"_s) == 1;
    record.updatedAt = readStoredDate(textColumn(row, u"updatedAt"_s)).value_or(loadTime);
    return record;
}

// The order must be that of the column list in saveStatement, since the placeholders are bound by
// position. Two neighbours of the same type swapped here would be stored in each other's column
// without an error. A new column needs a change here, in that statement, in the SELECT and in
// fromRow.
StatementArguments storedColumns(const DetectedSubscription &subscription)
{
    return StatementArguments{
        subscription.id,
        subscription.senderEmail,
        subscription.senderName,
        subscription.senderDomain,
        subscription.accountID,
        toString(subscription.category),
        toString(subscription.status),
        toString(subscription.frequency),
        storedDate(subscription.firstSeenDate),
        storedDate(subscription.lastReceivedDate),
        subscription.messageCount,
        subscription.readCount,
        subscription.unsubscribeLink,
        subscription.listUnsubscribeHeader,
        subscription.estimatedMonthlyCost ? DatabaseValue(subscription.estimatedMonthlyCost->toString())
                                          : DatabaseValue(),
        subscription.notes,
        subscription.isMuted ? 1 : 0,
        storedDate(subscription.updatedAt),
    };
}

const QString &saveStatement()
{
    // On a clash of unique keys REPLACE deletes the old row and inserts a new one; it does not
    // update in place. A column missing from this list would therefore fall back to its default at
    // each save.
    static const QString sql =
        u"INSERT OR REPLACE INTO subscriptions\n"
        "    (id, senderEmail, senderName, senderDomain, accountID, category, status, frequency,\n"
        "     firstSeenDate, lastReceivedDate, messageCount, readCount, unsubscribeLink,\n"
        "     listUnsubscribeHeader, estimatedMonthlyCost, notes, isMuted, updatedAt)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s;
    return sql;
}

// Takes the list by value so that it can sort its own copy. Records with equal dates keep the
// order they came in, which for lists taken from the hash is no fixed order.
QList<DetectedSubscription> newestFirst(QList<DetectedSubscription> records)
{
    std::stable_sort(records.begin(), records.end(), [](const DetectedSubscription &a, const DetectedSubscription &b) {
        return a.lastReceivedDate > b.lastReceivedDate;
    });
    return records;
}

} // namespace

SubscriptionTracker::SubscriptionTracker(DatabaseManager &database) : SubscriptionTracker(database, Services{}) {}

SubscriptionTracker::SubscriptionTracker(DatabaseManager &database, Services services)
    : m_database(database), m_services(std::move(services))
{
}

// Defined here, where EphemeralHTTPSession is a complete type: the header only declares it, and
// the unique_ptr member needs the full type to delete it.
SubscriptionTracker::~SubscriptionTracker() = default;

const QLoggingCategory &SubscriptionTracker::logger()
{
    return lcSubscriptionTracker();
}

QDateTime SubscriptionTracker::now() const
{
    return (m_services.dates ? *m_services.dates : SystemDateProvider::shared()).now();
}

// Built at the first call and then kept, so a tracker that sends no request never sets one up. The
// certificate settings are read at that moment only.
net::EphemeralHTTPSession &SubscriptionTracker::session()
{
    if (!m_session) {
        using namespace std::chrono_literals;
        m_session = std::make_unique<net::EphemeralHTTPSession>(net::EphemeralHTTPSession::Timeouts{15s, 15s},
                                                                m_services.tls);
    }
    return *m_session;
}

QList<DetectedSubscription> SubscriptionTracker::allSubscriptions() const
{
    return newestFirst(m_subscriptions.values());
}

QList<DetectedSubscription> SubscriptionTracker::subscriptions(SubscriptionStatus status) const
{
    QList<DetectedSubscription> matching;
    for (const DetectedSubscription &record : m_subscriptions) {
        if (record.status == status)
            matching.append(record);
    }
    return newestFirst(std::move(matching));
}

QList<DetectedSubscription> SubscriptionTracker::unsubscribeCandidates() const
{
    QList<DetectedSubscription> candidates;
    for (const DetectedSubscription &record : m_subscriptions) {
        // The status test drops a sender as soon as it is marked unsubscribed, whatever its counts
        // say.
        if (record.isUnsubscribeCandidate() && record.status == SubscriptionStatus::active)
            candidates.append(record);
    }
    const auto lessRead = [](const DetectedSubscription &a, const DetectedSubscription &b) {
        return a.readRate() < b.readRate();
    };
    std::stable_sort(candidates.begin(), candidates.end(), lessRead);
    return candidates;
}

// Turns a frequency into a rough number of messages a month for the summary: a daily, a weekly and
// an unknown sender together give 30 + 4 + 1 = 35. The switch has no default label, so a compiler
// can warn when a new enumerator lacks a case; the last return serves only values outside the
// enumeration.
qint64 SubscriptionTracker::estimatedMonthlyMessages(Frequency frequency)
{
    switch (frequency) {
    case Frequency::daily: return 30;
    case Frequency::weekdays: return 22;
    case Frequency::weekly: return 4;
    case Frequency::biweekly: return 2;
    case Frequency::monthly: return 1;
    case Frequency::occasional: return 0;
    case Frequency::burst: return 60;
    case Frequency::unknown: return 1;
    }
    return 1;
}

// The total counts records of every status, while volume, cost and top senders come from the
// active ones only. The records are copied out first because they are sorted later by another
// measure.
SubscriptionSummary SubscriptionTracker::summary() const
{
    SubscriptionSummary summary;
    QList<DetectedSubscription> active;
    for (const DetectedSubscription &record : m_subscriptions) {
        ++summary.totalSubscriptions;
        if (record.status == SubscriptionStatus::unsubscribed)
            ++summary.unsubscribedCount;
        if (record.status == SubscriptionStatus::active)
            active.append(record);
    }
    for (const DetectedSubscription &record : active) {
        summary.totalMonthlyVolume += estimatedMonthlyMessages(record.frequency);
        if (!record.estimatedMonthlyCost)
            continue;
        // plus gives none when the sum does not fit. The running total then stays as it was, and
        // the remaining records are still added.
        if (const std::optional<Decimal> sum = summary.estimatedMonthlyCost.plus(*record.estimatedMonthlyCost))
            summary.estimatedMonthlyCost = *sum;
        else
            qCWarning(lcSubscriptionTracker(), "A monthly cost too large to add was left out of the summary");
    }
    std::stable_sort(active.begin(), active.end(), [](const DetectedSubscription &a, const DetectedSubscription &b) {
        return a.messageCount > b.messageCount;
    });
    // Ten at most, while the active count below is the full number: 12 active senders give 10
    // entries and a count of 12. A sender without a name appears under its address.
    for (qsizetype i = 0; i < active.size() && i < 10; ++i)
        summary.topSenders.append({active[i].senderName.value_or(active[i].senderEmail), active[i].messageCount});
    summary.activeSubscriptions = active.size();
    summary.unsubscribeCandidates = unsubscribeCandidates();
    return summary;
}

// The shared path of the edits below. Key and change are taken by value, so they live in the
// coroutine's frame and do not depend on the caller's variables.
orvane::Task<> SubscriptionTracker::editRecord(QString key, std::function<void(DetectedSubscription &)> change)
{
    const auto found = m_subscriptions.find(key);
    if (found == m_subscriptions.end())
        co_return;
    // The iterator is used only before the wait. Once the save suspends, another operation may
    // insert into the hash and make it invalid, so the save gets its own copy.
    change(*found);
    found->updatedAt = now();
    // Saved at once: the table is what the tool server reads and what the
    // next start loads, and the sender may never mail again.
    const DetectedSubscription record = *found;
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    co_await saveSubscription(record);
}

orvane::Task<> SubscriptionTracker::markUnsubscribed(QString senderEmail)
{
    // The record stays in the hash with its counts. countMessage does not touch the status, so
    // later mail of this sender is still counted while the record remains unsubscribed.
    co_await editRecord(senderEmail.toLower(),
                        [](DetectedSubscription &record) { record.status = SubscriptionStatus::unsubscribed; });
}

orvane::Task<> SubscriptionTracker::mute(QString senderEmail, bool muted)
{
    co_await editRecord(senderEmail.toLower(), [muted](DetectedSubscription &record) { record.isMuted = muted; });
}

orvane::Task<> SubscriptionTracker::setCost(QString senderEmail, Decimal monthlyCost)
{
    // The amount holds until a later message of the sender shows a price, which countMessage then
    // puts in its place.
    co_await editRecord(senderEmail.toLower(),
                        [monthlyCost](DetectedSubscription &record) { record.estimatedMonthlyCost = monthlyCost; });
}

void SubscriptionTracker::loadSubscriptions(const QList<DetectedSubscription> &records)
{
    // The key is not lower-cased here, so the edits find a record only if its senderEmail is
    // already in lower case. For two records of one sender the later one wins.
    for (const DetectedSubscription &record : records)
        m_subscriptions.insert(record.senderEmail, record);
}

orvane::Task<> SubscriptionTracker::saveSubscription(DetectedSubscription subscription)
{
    co_await saveSubscriptions({std::move(subscription)});
}

orvane::Task<> SubscriptionTracker::saveSubscriptions(QList<DetectedSubscription> subscriptions)
{
    // An empty batch, such as a page of mail without any subscription, opens no transaction.
    if (subscriptions.isEmpty())
        co_return;
    // Converted before the wait: the rows are the records as they were passed in.
    std::vector<std::pair<QString, StatementArguments>> rows;
    for (const DetectedSubscription &subscription : subscriptions)
        rows.emplace_back(subscription.senderEmail, storedColumns(subscription));
    using Failures = QList<std::pair<QString, QString>>; // (sender, error)
    Failures failures;
    try {
        // The rows move into the job, which then owns what it reads while this coroutine waits.
        // `subscriptions` stays behind, since its addresses are needed if the whole write fails.
        failures = co_await m_database.write([rows = std::move(rows)](DatabaseConnection &db) {
            Failures refused;
            for (const auto &[sender, arguments] : rows) {
                // A refused row fails its own statement only.
                try {
                    db.execute(saveStatement(), arguments);
                } catch (...) {
                    // Without this catch the first refused row would end the loop and the rows
                    // after it would not be tried.
                    refused.append({sender, errorDescription(std::current_exception())});
                }
            }
            return refused;
        });
    } catch (...) {
        // Reached when the write failed as a whole. `failures` was never assigned and is still
        // empty, so each sender is listed exactly once.
        const QString description = errorDescription(std::current_exception());
        for (const DetectedSubscription &subscription : subscriptions)
            failures.append({subscription.senderEmail, description});
    }
    // After the wait only locals are read, not m_subscriptions, which other operations may have
    // changed in the meantime.
    for (const auto &[sender, description] : failures) {
        qCCritical(lcSubscriptionTracker(), "Failed to save subscription for %s: %s",
                   qUtf8Printable(privateValue(sender)), qUtf8Printable(privateValue(description)));
    }
}

orvane::Task<> SubscriptionTracker::loadFromDatabase()
{
    // Needed because the code after the read still uses the tracker's clock and its records.
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    std::vector<Row> rows;
    try {
        rows = co_await m_database.read([](DatabaseConnection &db) {
            return db.fetchAll(u"SELECT id, accountID, senderEmail, senderName, senderDomain, category, status, "
                               "frequency, firstSeenDate, lastReceivedDate, messageCount, readCount, "
                               "unsubscribeLink, listUnsubscribeHeader, estimatedMonthlyCost, notes, isMuted, "
                               "updatedAt FROM subscriptions"_s);
        });
    } catch (...) {
        qCCritical(lcSubscriptionTracker(), "Subscriptions not loaded (table may not exist yet): %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    for (const Row &row : rows) {
        // One instant per row for every date it lacks.
        const DetectedSubscription record = fromRow(row, now());
        // A stored row replaces a record already held under the same address, so the load belongs
        // before any messages are counted.
        m_subscriptions.insert(record.senderEmail, record);
    }
    // Counts rows, not senders: two rows with the same senderEmail leave one record but are
    // reported as two.
    qCInfo(lcSubscriptionTracker(), "Loaded %ld subscription(s) from database", long(rows.size()));
}

} // namespace orvane
