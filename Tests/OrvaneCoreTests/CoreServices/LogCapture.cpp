/*
 * Swaps in a Qt message handler while a LogCapture lives and gathers the messages that pass its
 * category prefix in a file-level list, since a static handler has no object to write to. A mutex
 * guards the list because messages can come from several threads, and readers work on a copy taken
 * under the lock.
 */
#include "LogCapture.h"

#include <QMutexLocker>

namespace orvane::test {

namespace {
QMutex g_mutex;
QList<LogCapture::Entry> g_entries;
} // namespace

LogCapture::LogCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*=true"));
    // Emptied before the handler goes in, so a new capture starts without the entries of the last
    // one.
    clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (!category.startsWith(QLatin1String("com.orvane.app.")))
        return;
    QMutexLocker lock(&g_mutex);
    g_entries.append({type, category, message});
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&g_mutex);
    return g_entries;
}

QStringList LogCapture::messages() const
{
    QStringList result;
    for (const Entry &entry : entries())
        result << entry.message;
    return result;
}

int LogCapture::count(const QString &text) const
{
    int n = 0;
    for (const Entry &entry : entries()) {
        if (entry.message.contains(text))
            ++n;
    }
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_entries.clear();
}

} // namespace orvane::test
