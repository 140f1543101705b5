#pragma once

#include "AwaitTask.h"
#include "TestServers.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPConnection.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace orvane::test {

// The scripted server of Tests/Fixtures/servers/imap_fake.py.
class FakeIMAPServer : public FixtureServer {
public:
    bool start(const QJsonArray &script, QString *error, bool implicitTls = false)
    {
        QStringList arguments{QStringLiteral("--script"),
                              QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact))};
        if (implicitTls)
            arguments.append(QStringLiteral("--tls"));
        return FixtureServer::start(QStringLiteral("imap_fake.py"), arguments, error);
    }
    QString host() const { return info().value(QStringLiteral("host")).toString(); }
    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    // The lines the server read so far.
    QList<QByteArray> transcript() const
    {
        QFile file(info().value(QStringLiteral("transcript")).toString());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

namespace fake {
inline QJsonObject send(const QString &text)
{
    return {{QStringLiteral("send"), text}};
}
inline QJsonObject expect(const QString &pattern)
{
    return {{QStringLiteral("expect"), pattern}};
}
inline QJsonObject close()
{
    return {{QStringLiteral("close"), true}};
}
// Greeting and the CAPABILITY exchange of connect().
inline QJsonArray opening(const QString &capabilities)
{
    return {send(QStringLiteral("* OK fake ready\r\n")), expect(QStringLiteral("A\\d+ CAPABILITY")),
            send(QStringLiteral("* CAPABILITY %1\r\n{tag} OK done\r\n").arg(capabilities))};
}
// opening() and an accepted LOGIN.
inline QJsonArray loggedIn(const QString &capabilities)
{
    QJsonArray script = opening(capabilities);
    script.append(expect(QStringLiteral("A\\d+ LOGIN .*")));
    script.append(send(QStringLiteral("{tag} OK Logged in\r\n")));
    return script;
}
inline QJsonArray operator+(QJsonArray left, const QJsonArray &right)
{
    for (const QJsonValue &value : right)
        left.append(value);
    return left;
}
} // namespace fake

// The error a task ended with, or a failed test when it did not fail.
template<typename T>
std::optional<MailProviderError> mailErrorOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const MailProviderError &error) {
        return error;
    }
    return std::nullopt;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace orvane::test
