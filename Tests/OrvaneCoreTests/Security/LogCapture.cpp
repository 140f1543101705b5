/*
 * Collects Qt log messages in one list behind a mutex, since messages can come from several
 * threads. List and handler are global, so only one LogCapture may live at a time; meanwhile
 * messages are not passed on to the previous handler.
 */
#include "SecretStoreFixture.h"

namespace orvane::test {

namespace {
QMutex captureMutex;
QStringList *captured = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&captureMutex);
    // Category and message go in through one arg() call, so a "%1" inside a message stays as it
    // is.
    if (captured)
        captured->append(QStringLiteral("%1 %2 %3")
                             .arg(int(type))
                             .arg(QLatin1String(context.category ? context.category : ""), message));
}
} // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&captureMutex);
        captured = new QStringList;
    }
    m_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    // Handler first, list second: a message already under way then finds a null list and is
    // dropped.
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured ? *captured : QStringList();
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    for (const QString &line : all)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace orvane::test
