/*
 * Finds sent mail that nothing has answered and publishes it as a list. A scan takes the clock and
 * the reminder age once, turns them into two date bounds, and runs one query inside the database's
 * read, where the items are also built. The finished list goes through setPendingFollowUps, as a
 * dismissal does, so both send the same signal. Settings are looked up afresh on each use, so a
 * changed reminder age counts from the next scan.
 */
#include "OrvaneDomain/SenderLists/FollowUpEngine.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcFollowUp, "FollowUpEngine")

// Sent mail in the window that nothing answers: no message replies to its
// Message-ID, and nobody else wrote later in its thread.
const QString unansweredSentMail = u"SELECT m.id, m.subject, m.toAddresses, m.date FROM messages m\n"
                                   "WHERE (m.folderPath LIKE '%Sent%' OR m.labels LIKE '%\"SENT\"%')\n"
                                   "AND m.date < ? AND m.date > ?\n"
                                   "AND NOT EXISTS (SELECT 1 FROM messages r\n"
                                   "  WHERE (m.messageIDRfc5322 IS NOT NULL AND r.inReplyTo = m.messageIDRfc5322)\n"
                                   "     OR (m.threadID IS NOT NULL AND r.threadID = m.threadID\n"
                                   "         AND r.date > m.date AND r.fromAddress <> m.fromAddress))\n"
                                   "ORDER BY m.date DESC LIMIT ?"_s;

// Counts calendar days in local time, so the local clock time is kept across a daylight-saving
// change, where subtracting multiples of 24 hours would shift it. Negative days move forward; a
// result that is no valid date falls back to now.
QDateTime daysBefore(const QDateTime &now, qint64 days)
{
    const QDateTime moved = now.toLocalTime().addDays(-days);
    return moved.isValid() ? moved : now;
}

} // namespace

QString FollowUpEngine::scanStatement()
{
    return unansweredSentMail;
}

const QLoggingCategory &FollowUpEngine::logger()
{
    return lcFollowUp();
}

FollowUpEngine::FollowUpEngine(DatabaseManager &database, std::shared_ptr<const DateProvider> dates,
                               UserDefaults *settings, QObject *parent)
    : QObject(parent), m_database(database), m_dates(std::move(dates)), m_settings(settings)
{
}

// Settings passed in are not owned and must outlive the engine, as each read or write of a setting
// goes through here.
UserDefaults &FollowUpEngine::settings() const
{
    return m_settings ? *m_settings : UserDefaults::standard();
}

QDateTime FollowUpEngine::now() const
{
    return m_dates ? m_dates->now() : QDateTime::currentDateTimeUtc();
}

bool FollowUpEngine::isEnabled() const
{
    return settings().boolValue(enabledKey()).value_or(true);
}

void FollowUpEngine::setEnabled(bool enabled)
{
    settings().set(enabledKey(), enabled);
}

qint64 FollowUpEngine::reminderDays() const
{
    return settings().integerValue(reminderDaysKey()).value_or(3);
}

void FollowUpEngine::setReminderDays(qint64 days)
{
    settings().set(reminderDaysKey(), days);
}

void FollowUpEngine::setPendingFollowUps(QList<FollowUpItem> items)
{
    m_pendingFollowUps = std::move(items);
    Q_EMIT pendingFollowUpsChanged();
}

orvane::Task<> FollowUpEngine::scanForFollowUps()
{
    if (!isEnabled())
        co_return;
    QPointer<FollowUpEngine> guard(this);
    const QDateTime scanTime = now();
    // Far beyond any mail, yet well inside what dates can count.
    const qint64 days = std::clamp(reminderDays(), -reminderDaysBound, reminderDaysBound);
    // With 3 days and a scan on 10 March at noon, the cutoff is 7 March at noon. At 90 days or
    // more the cutoff is no later than the oldest bound, so no date fits between them and the list
    // comes out empty.
    const QDateTime cutoff = daysBefore(scanTime, days);
    const QDateTime oldest = daysBefore(scanTime, windowDays);
    QList<FollowUpItem> items;
    try {
        items = co_await m_database.read([cutoff, oldest, scanTime](DatabaseConnection &db) {
            QList<FollowUpItem> found;
            for (const Row &row : db.fetchAll(unansweredSentMail, {cutoff, oldest, maximumItems})) {
                const std::optional<QDateTime> date = row.at(3).date();
                const QDateTime sent = date.value_or(scanTime);
                found.append({row.at(0).text().value_or(QString()), row.at(1).text().value_or(u"(No Subject)"_s),
                              row.at(2).text().value_or(QString()), sent, wholeDaysElapsed(sent, scanTime)});
            }
            return found;
        });
    } catch (...) {
        qCCritical(lcFollowUp, "Follow-up scan failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    // The engine may have been destroyed while the read was suspended, so no member may be touched
    // before this check.
    if (!guard)
        co_return;
    const qsizetype count = items.size();
    // An empty result replaces the list too, which clears items answered since the last scan.
    setPendingFollowUps(std::move(items));
    if (count > 0)
        qCInfo(lcFollowUp, "Follow-up scan: %ld unanswered messages found", long(count));
}

void FollowUpEngine::dismiss(const QString &messageID)
{
    // An id that is not in the list removes nothing, yet the signal is still sent.
    QList<FollowUpItem> items = m_pendingFollowUps;
    items.removeIf([&messageID](const FollowUpItem &item) { return item.id == messageID; });
    setPendingFollowUps(std::move(items));
}

} // namespace orvane
