#include "TestEnvironment.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>

namespace orvane::test {

TestEnvironment::TestEnvironment()
{
    makeHomeFolders(m_dir.path());
    setEnv("ORVANE_HOME", m_dir.path().toLocal8Bit());
    setEnv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    setEnv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    setEnv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit());
    setEnv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toLocal8Bit());
    setEnv("ORVANE_TESTING", "1");
    UserDefaults::resetSharedForTesting();
}

TestEnvironment::~TestEnvironment()
{
    UserDefaults::resetSharedForTesting();
    for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
}

void TestEnvironment::makeHomeFolders(const QString &root)
{
    const QDir home(root);
    for (const char *sub : {"data", "config", "run", "cache"})
        home.mkpath(QLatin1String(sub));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString TestEnvironment::dataHome() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString TestEnvironment::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}

QString TestEnvironment::runtimeDir() const
{
    return m_dir.path() + QStringLiteral("/run");
}

void TestEnvironment::remember(const char *name)
{
    const QByteArray key(name);
    if (m_saved.contains(key))
        return;
    if (qEnvironmentVariableIsSet(name))
        m_saved.insert(key, qgetenv(name));
    else
        m_saved.insert(key, std::nullopt);
}

void TestEnvironment::setEnv(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void TestEnvironment::clearStandardSettings()
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.storedKeys())
        defaults.remove(key);
}

} // namespace orvane::test
