#pragma once

#include "LogRecorder.h"
#include "TestEnvironment.h"

#include "OrvaneCore/Logging/Log.h"

#include "OrvaneData/Records/Message.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace orvane::test {

// A fresh home folder for one test: HOME points into a temporary folder, so
// ~/.orvane and the tool's candidates under the home are the test's own.
// The fake `claude` (Tests/Fixtures/claude/fake_claude.py) is put where a
// test asks, and what each of its runs saw is read back from the home.
class BridgeHome {
public:
    BridgeHome() : m_env(std::make_unique<TestEnvironment>())
    {
        m_home = m_env->root() + QStringLiteral("/home");
        QDir().mkpath(m_home);
        m_env->setEnv("HOME", m_home.toUtf8());
    }

    QString path(const QString &relative) const { return m_home + QLatin1Char('/') + relative; }

    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QFileDevice::Permissions mode(const QString &relative) const { return QFile::permissions(path(relative)); }

    // Copies the fake tool to `relative` below the home.
    void installClaude(const QString &relative, bool executable = true) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile::remove(path(relative));
        QFile::copy(QStringLiteral(ORVANE_FIXTURES_DIR "/claude/fake_claude.py"), path(relative));
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        QFile::setPermissions(path(relative), permissions);
    }

    // What every later run of the fake does (see the script's comment).
    void setPlan(const QJsonObject &plan) const
    {
        write(QStringLiteral("fake-claude-plan.json"), QJsonDocument(plan).toJson());
    }

    // One object per run so far: "program", "argv", "cwd", "pid".
    QList<QJsonObject> runs() const
    {
        QList<QJsonObject> found;
        for (const QByteArray &line : read(QStringLiteral("fake-claude-runs.jsonl")).split('\n')) {
            if (!line.isEmpty())
                found.append(QJsonDocument::fromJson(line).object());
        }
        return found;
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_home;
};

inline constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ExeUser;
inline constexpr QFileDevice::Permissions ownerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// What each test of the bridge starts from: a fresh home, and the log lines
// recorded with their private values shown.
class BridgeFixture {
protected:
    void startTest()
    {
        m_home = std::make_unique<BridgeHome>();
        m_log = std::make_unique<LogRecorder>();
        logging::setDebugLoggingEnabled(true);
    }

    void endTest()
    {
        logging::setDebugLoggingEnabled(false);
        m_log.reset();
        m_home.reset();
    }

    std::unique_ptr<BridgeHome> m_home;
    std::unique_ptr<LogRecorder> m_log;
};

// A message with the few fields every test names; the rest as a new record.
inline Message sampleMessage(const QString &id = QStringLiteral("4F2A9C1E-0000-4000-8000-000000000001"))
{
    Message message;
    message.id = id;
    message.accountID = QStringLiteral("ACC-1");
    message.fromAddress = QStringLiteral("a@x");
    message.subject = QStringLiteral("Hello");
    return message;
}

} // namespace orvane::test
