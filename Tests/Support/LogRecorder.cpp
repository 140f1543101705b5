/*
 * Captures log messages through Qt's process-wide message handler. That handler is a plain
 * function without an object, so entries live in globals behind one mutex, and the queries work on
 * copies of them.
 */
#include "LogRecorder.h"

#include <QMutex>
#include <QMutexLocker>

namespace orvane::test {

namespace {
QMutex g_mutex;
QList<LogRecorder::Entry> g_entries;
} // namespace

LogRecorder::LogRecorder()
{
    // The old entries outlive their recorder, so they are cleared before the handler goes in and
    // can add new ones.
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*=true"));
    clear();
    m_previous = qInstallMessageHandler(&LogRecorder::handler);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
}

void LogRecorder::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // A null category becomes an empty string and is dropped here; dropped messages are not passed
    // on to the previous handler.
    if (!category.startsWith(QLatin1String("com.orvane.app.")))
        return;
    // Messages may come from several threads at once.
    QMutexLocker lock(&g_mutex);
    g_entries.append({type, category, message});
}

QList<LogRecorder::Entry> LogRecorder::entries() const
{
    QMutexLocker lock(&g_mutex);
    // Copied under the lock, so callers loop without holding it and logging can go on meanwhile.
    return g_entries;
}

QStringList LogRecorder::matching(const QString &text) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (entry.message.contains(text))
            result.append(entry.message);
    }
    return result;
}

int LogRecorder::count(const QString &text, QtMsgType type) const
{
    int n = 0;
    for (const Entry &entry : entries()) {
        if (entry.type == type && entry.message.contains(text))
            ++n;
    }
    return n;
}

int LogRecorder::countIn(const QString &category, const QString &text) const
{
    int n = 0;
    for (const Entry &entry : entries()) {
        if (entry.category == category && entry.message.contains(text))
            ++n;
    }
    return n;
}

void LogRecorder::clear()
{
    QMutexLocker lock(&g_mutex);
    g_entries.clear();
}

} // namespace orvane::test
