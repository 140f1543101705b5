#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace orvane::test {

// A private home for one test: ORVANE_HOME and the XDG folders point into a
// fresh temporary folder, the test switch for in-memory secrets is on, and the
// shared settings instances are reset. Everything is restored and removed on
// destruction.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    QString dataHome() const;
    QString configHome() const;
    QString runtimeDir() const;

    // Sets an environment variable for the life of this object.
    void setEnv(const char *name, const QByteArray &value);

    // Removes every value stored in the standard settings (registered
    // defaults stay), so a test starts from a fresh installation's settings.
    static void clearStandardSettings();

    // Makes the folders of a home under `root` (data, config, cache and a
    // private run folder), as ORVANE_HOME expects them.
    static void makeHomeFolders(const QString &root);

private:
    void remember(const char *name);

    QTemporaryDir m_dir;
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace orvane::test
