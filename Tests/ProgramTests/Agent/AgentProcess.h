#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>

namespace orvane::test {

// The agent program (or another of ours) run as a child, its log collected
// as it comes.
class AgentProcess {
public:
#ifdef ORVANE_AGENT_PATH
    explicit AgentProcess(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
        : AgentProcess(QStringLiteral(ORVANE_AGENT_PATH), environment)
    {
    }
#endif
    AgentProcess(QString program, const QProcessEnvironment &environment);
    ~AgentProcess();
    AgentProcess(const AgentProcess &) = delete;
    AgentProcess &operator=(const AgentProcess &) = delete;

    bool start(const QStringList &arguments = {});
    // Reads on until `text` is in the output or the time is up.
    bool waitFor(const QByteArray &text, std::chrono::milliseconds timeout);
    // Milliseconds since start() when `text` first appeared, -1 if never.
    qint64 seenAt(const QByteArray &text) const;
    void signal(int number);
    // The exit status once the program has ended by itself, -1 when it did
    // not end in time (it is then killed) or crashed.
    int waitForExit(std::chrono::milliseconds timeout);
    const QByteArray &output() const { return m_output; }
    // Lines of `category` ("com.orvane.app.AgentMain"), their text only.
    QStringList lines(const QString &category) const;

private:
    void readAvailable();

    QString m_program;
    QProcess m_process;
    QByteArray m_output;
    QElapsedTimer m_clock;
    QHash<QByteArray, qint64> m_seen;
};

} // namespace orvane::test
