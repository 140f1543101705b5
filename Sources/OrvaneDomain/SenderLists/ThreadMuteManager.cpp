/*
 * Keeps an in-memory set of muted threads in step with its table. Loading reads the table and
 * swaps in the whole set; muting and unmuting write the table first and touch the set only once
 * the write has succeeded, so a failure leaves the set as it was. Each of these coroutines holds a
 * QPointer to the manager and checks it after the wait, before using any member.
 */
#include "OrvaneDomain/SenderLists/ThreadMuteManager.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QPointer>

#include <exception>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcThreadMute, "ThreadMuteManager")

} // namespace

const QLoggingCategory &ThreadMuteManager::logger()
{
    return lcThreadMute();
}

ThreadMuteManager::ThreadMuteManager(DatabaseManager &database, std::shared_ptr<const DateProvider> dates,
                                     QObject *parent)
    : QObject(parent), m_database(database), m_dates(std::move(dates))
{
}

void ThreadMuteManager::setLastError(const QString &description)
{
    // The same failure twice in a row is announced once, though the log gets both.
    if (m_lastError == description)
        return;
    m_lastError = description;
    Q_EMIT lastErrorChanged();
}

void ThreadMuteManager::setMutedThreadIDs(QSet<QString> ids)
{
    // A load that finds the same ids stays silent, unlike a mute or unmute, which signals after
    // each successful write.
    if (m_set.threadIDs == ids)
        return;
    m_set.threadIDs = std::move(ids);
    Q_EMIT mutedThreadIDsChanged();
}

orvane::Task<> ThreadMuteManager::loadMutedThreads()
{
    QPointer<ThreadMuteManager> guard(this);
    QSet<QString> ids;
    try {
        ids = co_await m_database.read([](DatabaseConnection &db) {
            QSet<QString> read;
            for (const Row &row : db.fetchAll(u"SELECT threadID FROM muted_threads"_s)) {
                // A null id is skipped rather than stored as an empty string.
                if (const std::optional<QString> id = row.at(0).text())
                    read.insert(*id);
            }
            return read;
        });
    } catch (...) {
        qCCritical(lcThreadMute, "Muted threads not loaded (table may not exist yet): %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    if (guard)
        setMutedThreadIDs(std::move(ids));
}

orvane::Task<> ThreadMuteManager::muteThread(QString threadID)
{
    QPointer<ThreadMuteManager> guard(this);
    const QDateTime now = m_dates ? m_dates->now() : QDateTime::currentDateTimeUtc();
    try {
        // The statement needs nothing from the manager: the id and the time go in as copies.
        co_await m_database.write([threadID, now](DatabaseConnection &db) {
            db.execute(u"INSERT OR IGNORE INTO muted_threads (threadID, mutedAt) VALUES (?, ?)"_s, {threadID, now});
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcThreadMute, "Failed to mute thread: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            setLastError(description);
        co_return;
    }
    // The row is already written if the manager has gone meanwhile; only the set, the signal and
    // the log line are skipped.
    if (!guard)
        co_return;
    m_set.threadIDs.insert(threadID);
    Q_EMIT mutedThreadIDsChanged();
    qCInfo(lcThreadMute, "Muted thread: %s", qUtf8Printable(privateValue(threadID)));
}

orvane::Task<> ThreadMuteManager::unmuteThread(QString threadID)
{
    QPointer<ThreadMuteManager> guard(this);
    try {
        co_await m_database.write([threadID](DatabaseConnection &db) {
            // An id that is not muted deletes no row and still counts as success, so the signal
            // below is sent all the same.
            db.execute(u"DELETE FROM muted_threads WHERE threadID = ?"_s, {threadID});
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(lcThreadMute, "Failed to unmute thread: %s", qUtf8Printable(privateValue(description)));
        if (guard)
            setLastError(description);
        co_return;
    }
    if (!guard)
        co_return;
    m_set.threadIDs.remove(threadID);
    Q_EMIT mutedThreadIDsChanged();
}

} // namespace orvane
