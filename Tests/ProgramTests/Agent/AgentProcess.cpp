#include "AgentProcess.h"

#include <QDeadlineTimer>

#include <csignal>

namespace orvane::test {

AgentProcess::AgentProcess(QString program, const QProcessEnvironment &environment) : m_program(std::move(program))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setProcessEnvironment(environment);
}

AgentProcess::~AgentProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool AgentProcess::start(const QStringList &arguments)
{
    m_process.start(m_program, arguments);
    m_clock.start();
    return m_process.waitForStarted(10000);
}

void AgentProcess::readAvailable()
{
    m_output += m_process.readAll();
}

bool AgentProcess::waitFor(const QByteArray &text, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    readAvailable();
    while (!m_output.contains(text) && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
        readAvailable();
    }
    if (!m_output.contains(text))
        return false;
    if (!m_seen.contains(text))
        m_seen.insert(text, m_clock.elapsed());
    return true;
}

qint64 AgentProcess::seenAt(const QByteArray &text) const
{
    return m_seen.value(text, -1);
}

void AgentProcess::signal(int number)
{
    ::kill(pid_t(m_process.processId()), number);
}

int AgentProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // waitForFinished() answers false for a process that has already ended
    // and been reaped, e.g. while an earlier wait read its last output.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(int(timeout.count()))) {
        m_process.kill();
        m_process.waitForFinished();
        readAvailable();
        return -1;
    }
    readAvailable();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QStringList AgentProcess::lines(const QString &category) const
{
    // "<time> <level> <category>: <text>"
    const QString marker = QLatin1Char(' ') + category + QStringLiteral(": ");
    QStringList found;
    for (const QString &line : QString::fromUtf8(m_output).split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            found << line.mid(at + marker.size());
    }
    return found;
}

} // namespace orvane::test
