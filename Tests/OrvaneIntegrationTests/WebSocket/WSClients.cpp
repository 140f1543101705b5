/*
 * Drives a helper process by writing one JSON command per line to its stdin and reading one JSON
 * event per line from its stdout. Commands return at once; their effects show up later as events,
 * which the query methods filter by client id. start() must succeed first. Nothing is pushed to
 * the caller: a query drains the pipe when asked, so callers poll it while the event loop runs.
 */
#include "WSClients.h"

#include "TestWaits.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvane::test {

WSClients::~WSClients()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing stdin lets the script end by itself at end of file. Kill is the fallback, and the
    // last wait lets the process finish before the QProcess is destroyed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool WSClients::start(QString *error)
{
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    // Only stdout carries events; the script's errors go straight to the test's own stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python, {QStringLiteral(ORVANE_FIXTURES_DIR "/servers/ws_clients.py")});
    if (!m_process.waitForStarted(kWaitMs)) {
        *error = m_process.errorString();
        return false;
    }
    // A process that dies early also ends the wait, so the failure is told without the full
    // timeout. The first event must then be "ready".
    const bool ready = QTest::qWaitFor(
        [this] {
            readEvents();
            return !m_events.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        kWaitMs);
    if (!ready || m_events.isEmpty() || m_events.first().value(u"event").toString() != QLatin1String("ready")) {
        *error = QStringLiteral("ws_clients.py did not start");
        return false;
    }
    return true;
}

void WSClients::connect(const QString &id, const QString &url, const Headers &headers, bool raw)
{
    // An array of pairs keeps repeated headers and their order, which an object with one value per
    // key could not.
    QJsonArray pairs;
    for (const auto &[name, value] : headers)
        pairs.append(QJsonArray{name, value});
    command({{"op", "connect"}, {"id", id}, {"url", url}, {"headers", pairs}, {"raw", raw}});
}

void WSClients::send(const QString &id, const QString &text)
{
    command({{"op", "send"}, {"id", id}, {"text", text}});
}

void WSClients::sendSize(const QString &id, int size)
{
    command({{"op", "sendSize"}, {"id", id}, {"size", size}});
}

void WSClients::sendFragments(const QString &id, int size, int count)
{
    command({{"op", "sendFragments"}, {"id", id}, {"size", size}, {"count", count}});
}

void WSClients::close(const QString &id, int code)
{
    command({{"op", "close"}, {"id", id}, {"code", code}});
}

void WSClients::command(const QJsonObject &object)
{
    m_process.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void WSClients::readEvents()
{
    // A read may end inside a line: the whole lines become events and the rest stays in m_pending
    // until its newline comes.
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_events.append(QJsonDocument::fromJson(m_pending.left(end)).object());
        m_pending.remove(0, end + 1);
    }
}

QList<QJsonObject> WSClients::events(const QString &id)
{
    readEvents();
    QList<QJsonObject> result;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(u"id").toString() == id)
            result.append(event);
    }
    return result;
}

QStringList WSClients::messages(const QString &id)
{
    QStringList texts;
    for (const QJsonObject &event : events(id)) {
        if (event.value(u"event").toString() == QLatin1String("message"))
            texts.append(event.value(u"text").toString());
    }
    return texts;
}

int WSClients::count(const QString &id, const QString &name)
{
    int n = 0;
    for (const QJsonObject &event : events(id))
        n += event.value(u"event").toString() == name ? 1 : 0;
    return n;
}

std::optional<int> WSClients::closeCode(const QString &id)
{
    for (const QJsonObject &event : events(id)) {
        // A closed event without a numeric code is passed over, since toInt would turn it into 0.
        if (event.value(u"event").toString() == QLatin1String("closed") && event.value(u"code").isDouble())
            return event.value(u"code").toInt();
    }
    return std::nullopt;
}

std::optional<int> WSClients::httpStatus(const QString &id)
{
    for (const QJsonObject &event : events(id)) {
        if (event.value(u"event").toString() == QLatin1String("http"))
            return event.value(u"status").toInt();
    }
    return std::nullopt;
}

} // namespace orvane::test
