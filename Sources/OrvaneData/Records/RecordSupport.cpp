/*
 * Makes record ids, holds the one clock that record defaults read, and words the two record
 * errors. The clock is a single atomic pointer that setProvider replaces and now() loads on each
 * call, so a change shows from the next read on.
 */
#include "OrvaneData/Records/RecordSupport.h"

#include "OrvaneCore/Foundation/DateProvider.h"

#include <QUuid>

#include <atomic>

namespace orvane {

namespace {
std::atomic<const DateProvider *> g_recordClock{nullptr};
} // namespace

QString newRecordID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QDateTime RecordClock::now()
{
    if (const DateProvider *provider = g_recordClock.load(std::memory_order_acquire))
        return provider->now();
    return SystemDateProvider::shared().now();
}

void RecordClock::setProvider(const DateProvider *provider)
{
    // Release here pairs with the acquire load in now(): a thread that sees the new pointer also
    // sees the provider as it was before installation.
    g_recordClock.store(provider, std::memory_order_release);
}

RecordDecodingError::RecordDecodingError(QString table, QString column, QString reason)
    : m_table(std::move(table)), m_column(std::move(column)), m_reason(std::move(reason))
{
}

QString RecordDecodingError::description() const
{
    return QStringLiteral("Cannot read column \"%1\" of %2: %3").arg(m_column, m_table, m_reason);
}

RecordNotFoundError::RecordNotFoundError(QString table, QString id)
    : m_table(std::move(table)), m_id(std::move(id))
{
}

QString RecordNotFoundError::description() const
{
    return QStringLiteral("No row of %1 has the record's id").arg(m_table);
}

} // namespace orvane
