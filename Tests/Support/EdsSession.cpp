#include "EdsSession.h"

#include "TestWaits.h"

#include <QDir>
#include <QProcess>

#include <ctime>

namespace orvane::test {

namespace {

const char *pythonPrelude = R"(import gi
gi.require_version('EDataServer', '1.2')
gi.require_version('EBook', '1.2')
gi.require_version('EBookContacts', '1.2')
from gi.repository import EDataServer, EBook, EBookContacts
registry = EDataServer.SourceRegistry.new_sync(None)
book = EBook.BookClient.connect_sync(registry.ref_default_address_book(), 0xFFFFFFFF, None)
)";

} // namespace

EdsSession::EdsSession()
{
    for (const char *folder : {"data", "config", "cache", "home"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
    // The bus hands this environment to the services it starts.
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("GSETTINGS_BACKEND", "memory");
    m_bus = std::make_unique<ProcessSessionBus>(PrivateSessionBus::evolutionDataServerServices());
}

EdsSession::~EdsSession()
{
    m_bus.reset();
}

int EdsSession::python(const QString &program, QByteArray *output) const
{
    QProcess python;
    python.setProcessChannelMode(QProcess::SeparateChannels);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(pythonPrelude) + program});
    if (!python.waitForStarted(kWaitMs))
        return -1;
    if (!python.waitForFinished(-1)) {
        python.kill();
        return -1;
    }
    if (output)
        *output = python.readAllStandardOutput();
    const QByteArray errors = python.readAllStandardError();
    if (!errors.isEmpty())
        qWarning("python: %s", errors.constData());
    return python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
}

QByteArray EdsSession::pythonOutput(const QString &program) const
{
    QByteArray out;
    const int code = python(program, &out);
    if (code != 0)
        qWarning("python exited with %d: %s", code, out.constData());
    return out;
}

EdsSession &EdsSession::inZone(const char *zone)
{
    static EdsSession *instance = [zone] {
        qputenv("TZ", zone);
        tzset();
        return new EdsSession;
    }();
    return *instance;
}

} // namespace orvane::test
