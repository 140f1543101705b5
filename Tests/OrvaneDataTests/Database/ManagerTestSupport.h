#pragma once

#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "OrvaneData/Database/DatabaseEncryption.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QFile>
#include <QProcess>

#include <atomic>

namespace orvane::test {

inline const QByteArray kKeyA = QByteArray(32, '\x11');
inline const QByteArray kKeyB = QByteArray(32, '\x22');

// A key provider that answers a set key (or none) and counts its calls.
class FixedKeyProvider : public DatabaseEncryption {
public:
    explicit FixedKeyProvider(std::optional<QByteArray> key) : m_key(std::move(key)) {}

    orvane::Task<QByteArray> databaseKey() override { co_return m_key.value_or(QByteArray()); }
    orvane::Task<bool> isEncrypted() override { co_return false; }
    orvane::Task<std::optional<QByteArray>> prepareEncryption() override
    {
        ++prepareCalls;
        co_return std::optional<QByteArray>(m_key);
    }
    void clearCachedKey() override { ++cacheClears; }

    void setKey(std::optional<QByteArray> key) { m_key = std::move(key); }

    std::atomic<int> prepareCalls{0};
    std::atomic<int> cacheClears{0};

private:
    std::optional<QByteArray> m_key;
};

inline QByteArray fileHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(16);
}

inline bool isPlainSQLite(const QString &path)
{
    return fileHead(path) == QByteArray("SQLite format 3", 16);
}

// Runs the project's SQLCipher shell on `path` with `key` and answers its
// standard output, or "exit N: <stderr>" when it fails.
inline QString shellQuery(const QString &path, const QByteArray &key, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral(ORVANE_SQLCIPHER_SHELL), {QStringLiteral("--hex"), path, sql});
    shell.write(key.toHex() + "\n");
    shell.closeWriteChannel();
    // No limit of its own: the shell starts slowly under the sanitizers on a
    // loaded machine, and the suite's time-out still bounds it.
    if (!shell.waitForFinished(-1))
        return QStringLiteral("did not finish: ") + shell.errorString();
    if (shell.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(shell.exitCode()).arg(QString::fromUtf8(shell.readAllStandardError()));
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

} // namespace orvane::test
