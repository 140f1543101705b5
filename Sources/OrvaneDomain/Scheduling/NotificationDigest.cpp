// The digest half of EmailNotificationDispatcher: the running totals in user
// defaults and the one pending summary notification.

#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Scheduling/LocalCalendar.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

// These keys hold the running batch in user defaults rather than in memory. The count, subjects
// and both per-account maps describe what the pending summary reports; the last two keys hold its
// planned time and the moment it is expected to be shown.
const QString EmailNotificationDispatcher::digestPendingCountKey = u"notifications.digest.pendingCount"_s;
const QString EmailNotificationDispatcher::digestPendingSubjectsKey = u"notifications.digest.pendingSubjects"_s;
const QString EmailNotificationDispatcher::digestCountsByAccountKey = u"notifications.digest.pendingCountsByAccount"_s;
const QString EmailNotificationDispatcher::digestEmailsByAccountKey = u"notifications.digest.pendingEmailsByAccount"_s;
const QString EmailNotificationDispatcher::digestNextFireDateKey = u"notifications.digest.nextFireDate"_s;
const QString EmailNotificationDispatcher::digestExpectedDeliveryAtKey = u"notifications.digest.expectedDeliveryAt"_s;

namespace {

const QString digestIdentifier = u"mail-digest"_s;
constexpr int maximumSampleSubjects = 5;
// Lower bound for the delay handed to the notification, for a fire date that is only seconds away.
constexpr qint64 minimumDigestDelaySeconds = 60;

// Settings keep no date type: points in time are stored as UTC text with
// milliseconds, and text that does not parse reads as absent.
QString storedDate(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// Missing text and unparsable text both give none, so scheduleDigest treats a damaged date as no
// date and carries on with the stored totals.
std::optional<QDateTime> readDate(const UserDefaults &defaults, const QString &key)
{
    const std::optional<QString> text = defaults.stringValue(key);
    if (!text)
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Entries of another type than the map's read as missing.
QMap<QString, qint64> readCounts(const UserDefaults &defaults, const QString &key)
{
    QMap<QString, qint64> counts;
    const QVariantMap stored = defaults.dictionaryValue(key).value_or(QVariantMap{});
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // The type is checked before converting, because toLongLong would turn an unusable value
        // into 0 and the account would then appear with a false count. A stored double such as 2.0
        // is accepted and reads as 2.
        const int type = it.value().typeId();
        if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double)
            counts.insert(it.key(), it.value().toLongLong());
    }
    return counts;
}

QMap<QString, QString> readAddresses(const UserDefaults &defaults, const QString &key)
{
    QMap<QString, QString> addresses;
    const QVariantMap stored = defaults.dictionaryValue(key).value_or(QVariantMap{});
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // Only real strings are taken; a number stored here would otherwise convert to text and be
        // shown as an address.
        if (it.value().typeId() == QMetaType::QString)
            addresses.insert(it.key(), it.value().toString());
    }
    return addresses;
}

// Wraps each value in a QVariant of its own type, so counts go in as 64-bit integers and addresses
// as strings, the types the two readers above accept.
template<typename V>
QVariantMap toVariantMap(const QMap<QString, V> &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), QVariant::fromValue(it.value()));
    return result;
}

} // namespace

// Adds one batch to the stored totals, then replaces the pending summary with one that covers
// everything so far. If account A brought 3 messages and B now brings 2, the total becomes 5, the
// counts read A 3 and B 2, and the new summary reports both. The expiry check must come before the
// totals are read, or messages already shown would be counted again.
void EmailNotificationDispatcher::scheduleDigest(DigestSchedule schedule, const QString &accountID,
                                                 const std::optional<QString> &accountEmail,
                                                 const QList<MessageEnvelope> &messages)
{
    UserDefaults &store = defaults();
    const QDateTime now = m_clock.now();

    // A digest whose time has come counts as shown: this batch starts anew.
    if (const auto expected = readDate(store, digestExpectedDeliveryAtKey); expected && now >= *expected)
        resetDigestAccumulatorsAfterDelivery();

    const qint64 total = store.integerValue(digestPendingCountKey).value_or(0) + messages.size();

    QMap<QString, qint64> counts = readCounts(store, digestCountsByAccountKey);
    // The subscript creates a missing account at 0 before adding, so a first batch needs no
    // separate case.
    counts[accountID] += messages.size();
    store.set(digestCountsByAccountKey, toVariantMap(counts));

    QMap<QString, QString> addresses = readAddresses(store, digestEmailsByAccountKey);
    // A batch without an address leaves the one stored by an earlier batch in place.
    if (accountEmail && !accountEmail->isEmpty())
        addresses.insert(accountID, *accountEmail);
    store.set(digestEmailsByAccountKey, toVariantMap(addresses));

    QStringList subjects = store.stringArrayValue(digestPendingSubjectsKey).value_or(QStringList{});
    for (const MessageEnvelope &message : messages) {
        if (message.subject)
            subjects.append(*message.subject);
    }
    // New subjects were appended at the end, so the cut keeps the earliest ones: 4 stored plus 3
    // new make 7, and the last 2 are dropped. The total still counts those messages.
    subjects = subjects.mid(0, maximumSampleSubjects);

    store.set(digestPendingCountKey, total);
    store.set(digestPendingSubjectsKey, subjects);

    // The totals are already stored here, so without a fire date the batch is kept but no summary
    // is arranged.
    const std::optional<QDateTime> fireDate = nextDigestDate(schedule, now);
    if (!fireDate)
        return;
    store.set(digestNextFireDateKey, storedDate(*fireDate));

    const QString body = digestBodyLine(total, counts, addresses, subjects);
    // At 08:59:30 with a 09:00 fire date the difference is 30 seconds, which is raised to 60. The
    // expected delivery is therefore stored as 09:00:30, from the same delay the notification
    // gets, while the next fire date stays 09:00:00.
    const qint64 delay = std::max(minimumDigestDelaySeconds, now.secsTo(*fireDate));
    store.set(digestExpectedDeliveryAtKey, storedDate(now.addSecs(delay)));

    NotificationEnvelope envelope(digestIdentifier, AppConstants::appShortName() + u" Digest"_s, body, std::nullopt,
                                  {{u"accountID"_s, accountID}, {u"digest"_s, u"true"_s}}, double(delay),
                                  store.boolValue(prefkeys::prefNotificationSound).value_or(true));
    // Replacing the pending summary keeps at most one, with the latest totals.
    auto replace = [](std::shared_ptr<NotificationDispatching> dispatcher,
                      NotificationEnvelope summary) -> orvane::Task<> {
        // Removal has to finish before delivery, since both use the same identifier and a late
        // removal could take away the new summary. The lambda captures nothing; dispatcher and
        // summary are parameters by value, so the coroutine owns them after scheduleDigest has
        // returned.
        co_await dispatcher->removePending({summary.identifier});
        co_await dispatcher->deliver(summary);
    };
    orvane::detach(replace(NotificationDispatchRegistry::current(), std::move(envelope)), u"mail digest"_s);
}

// The hourly and four-hour schedules count from `now`, while the morning and evening ones ask for
// a local wall-clock time strictly after it. At exactly 09:00 the morning schedule therefore gives
// the following day.
std::optional<QDateTime> EmailNotificationDispatcher::nextDigestDate(DigestSchedule schedule, const QDateTime &now)
{
    switch (schedule) {
    case DigestSchedule::off:
        return std::nullopt;
    case DigestSchedule::hourly:
        return now.addSecs(3600);
    case DigestSchedule::everyFourHours:
        return now.addSecs(4 * 3600);
    case DigestSchedule::morning:
        return LocalCalendar::nextTime(now, 9, 0);
    case DigestSchedule::morningEvening: {
        const QDateTime fallback = now.addSecs(3600);
        // The earlier of the two next times wins: at 10:00 that is 18:00 today, at 19:00 it is
        // 09:00 tomorrow. A time that cannot be formed is replaced by one hour from now, so this
        // case always yields a date.
        return std::min(LocalCalendar::nextTime(now, 9, 0).value_or(fallback),
                        LocalCalendar::nextTime(now, 18, 0).value_or(fallback));
    }
    }
    return std::nullopt;
}

// Builds the head line from the total and the accounts with a positive count, then puts each
// sample subject on its own line. Counts of 3 and 2 give "5 new messages across 2 accounts
// (...)."; a single account is named only if its address is known.
QString EmailNotificationDispatcher::digestBodyLine(qint64 totalCount, const QMap<QString, qint64> &countsByAccount,
                                                    const QMap<QString, QString> &emailsByAccount,
                                                    const QStringList &sampleSubjects)
{
    const QString subjectBlock = sampleSubjects.isEmpty() ? QString() : u'\n' + sampleSubjects.join(u'\n');
    if (totalCount <= 0)
        return u"New mail digest"_s + subjectBlock;

    const QString head = QString::number(totalCount) + (totalCount == 1 ? u" new message"_s : u" new messages"_s);
    QStringList active;
    for (auto it = countsByAccount.cbegin(); it != countsByAccount.cend(); ++it) {
        if (it.value() > 0)
            active.append(it.key());
    }
    if (active.size() > 1) {
        QStringList labels;
        for (const QString &account : active)
            labels.append(emailsByAccount.value(account, u"account"_s) + u": "_s
                          + QString::number(countsByAccount.value(account)));
        // The map iterates by account id, which the reader never sees; sorting the finished labels
        // orders them by the address shown.
        labels.sort();
        return head + u" across "_s + QString::number(active.size()) + u" accounts ("_s + labels.join(u", "_s)
            + u")."_s + subjectBlock;
    }
    if (active.size() == 1 && !emailsByAccount.value(active.first()).isEmpty())
        return head + u" for "_s + emailsByAccount.value(active.first()) + u"."_s + subjectBlock;
    return head + u"."_s + subjectBlock;
}

// Clears the batch so that the next one counts from zero. Removing the expected delivery matters
// as much as removing the totals: left in place, its past moment would trigger this reset again on
// a later batch. The next fire date is not cleared here; scheduleDigest overwrites it when it
// finds a new one.
void EmailNotificationDispatcher::resetDigestAccumulatorsAfterDelivery()
{
    UserDefaults &store = defaults();
    for (const QString &key : {digestPendingCountKey, digestPendingSubjectsKey, digestCountsByAccountKey,
                               digestEmailsByAccountKey, digestExpectedDeliveryAtKey})
        store.remove(key);
}

} // namespace orvane
