#include "SuiteHome.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orvane::test {

// Every suite keeps its settings, store, caches and keyrings in a folder of
// its own, so suites running side by side (and the developer's own files)
// never see each other's: a setting one writes is never read by another. A
// suite's TestEnvironment still gives each test a fresh one of its own.
//
// The folders a TestEnvironment points elsewhere are named here, before the
// suite starts any thread: a test then only replaces their values. Adding a
// variable grows the environment's array, which setenv reallocates while
// another thread's getenv (libdbus, GLib) may be reading it. Before the
// application object, too: Qt and the libraries it loads read some of them
// once, when they start.
//
// The suite's temporary folder (TMPDIR, QDir::tempPath()) is a folder of the
// home too, so what the suite and every program it starts leave in "the
// temporary folder" (the test host's database folder, fixture servers'
// folders, a test's home that a shared object still writes to after it was
// removed) goes when the home goes, as the process ends. A child run of the
// suite's executable, or a program it starts, keeps the temporary folder it
// inherits: its own home is made there, so even a child that crashes, or is
// ended, on purpose leaves nothing that outlives the suite.
void useOwnHome()
{
    static constexpr char kSuiteTemp[] = "ORVANE_SUITE_TMPDIR";
    const QByteArray inherited = qgetenv(kSuiteTemp);
    const bool insideSuite = !inherited.isEmpty() && qgetenv("TMPDIR") == inherited;
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-suite-XXXXXX"));
    if (!home.isValid())
        return;
    TestEnvironment::makeHomeFolders(home.path());
    if (!insideSuite && QDir(home.path()).mkdir(QStringLiteral("tmp"))) {
        const QByteArray temp = (home.path() + QStringLiteral("/tmp")).toLocal8Bit();
        qputenv("TMPDIR", temp);
        qputenv(kSuiteTemp, temp);
    }
    // gpg makes its folder in the real home unless told of another; it must
    // be the user's alone.
    QDir(home.path()).mkdir(QStringLiteral("gnupg"));
    QFile::setPermissions(home.path() + QStringLiteral("/gnupg"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto unlessSet = [](const char *name, const QString &value) {
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, value.toLocal8Bit());
    };
    unlessSet("ORVANE_HOME", home.path());
    unlessSet("XDG_DATA_HOME", home.path() + QStringLiteral("/data"));
    unlessSet("XDG_CONFIG_HOME", home.path() + QStringLiteral("/config"));
    unlessSet("XDG_RUNTIME_DIR", home.path() + QStringLiteral("/run"));
    unlessSet("XDG_CACHE_HOME", home.path() + QStringLiteral("/cache"));
    unlessSet("GNUPGHOME", home.path() + QStringLiteral("/gnupg"));
}

} // namespace orvane::test
