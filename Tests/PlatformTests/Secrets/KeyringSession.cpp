#include "KeyringSession.h"

#include "TestWaits.h"

#include "Platform/Secrets/SecretServiceStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace orvane::test {

namespace {
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString control = QStringLiteral("keyring-test-control");

// The daemons end with the test process, even when it crashes.
void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
}

QDBusMessage secretServiceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                          QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"), method);
}
} // namespace

QStringList PrivateSessionBus::evolutionDataServerServices()
{
    return {QStringLiteral("org.gnome.evolution.dataserver.Sources5.service"),
            QStringLiteral("org.gnome.evolution.dataserver.AddressBook10.service"),
            QStringLiteral("org.gnome.evolution.dataserver.Calendar8.service")};
}

PrivateSessionBus::PrivateSessionBus(const QStringList &activatable)
{
    QString serviceDir;
    if (!activatable.isEmpty()) {
        serviceDir = m_dir.path() + QStringLiteral("/services");
        QDir().mkpath(serviceDir);
        for (const QString &name : activatable) {
            if (!QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + name, serviceDir + QLatin1Char('/') + name)) {
                m_error = QStringLiteral("no D-Bus service file ") + name;
                return;
            }
        }
        serviceDir = QStringLiteral("<servicedir>%1</servicedir>").arg(serviceDir);
    }
    const QString config = m_dir.path() + QStringLiteral("/session.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>%2"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_dir.path(), serviceDir)
                   .toUtf8());
    file.close();

    m_bus = std::make_unique<QProcess>();
    endWithParent(*m_bus);
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                 QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
    if (!m_bus->waitForStarted(kWaitMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString();
        return;
    }
    // Until it prints its address or ends: a loaded machine is slow to start
    // it, and the suite's own time-out bounds the wait.
    while (!m_bus->canReadLine() && m_bus->state() == QProcess::Running)
        m_bus->waitForReadyRead(100);
    m_address = QString::fromUtf8(m_bus->readLine()).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon printed no address");
}

PrivateSessionBus::~PrivateSessionBus()
{
    platform::SecretServiceStore::disconnectForTesting();
    QDBusConnection::disconnectFromBus(control);
    stop(m_bus.get());
}

ProcessSessionBus::ProcessSessionBus(const QStringList &activatable) : m_bus(activatable)
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        m_saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (m_bus.ok())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
}

ProcessSessionBus::~ProcessSessionBus()
{
    if (m_saved)
        qputenv("DBUS_SESSION_BUS_ADDRESS", *m_saved);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

KeyringDaemon::KeyringDaemon(const QString &busAddress) : m_address(busAddress)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("home/data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    platform::SecretServiceStore::disconnectForTesting();

    m_daemon = std::make_unique<QProcess>();
    endWithParent(*m_daemon);
    m_daemon->setProcessEnvironment(childEnvironment());
    m_daemon->start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_daemon->waitForStarted(kWaitMs)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon->errorString();
        return;
    }
    // The password ends at the end of input; write it before anything blocks.
    m_daemon->write("test-password");
    m_daemon->waitForBytesWritten(kWaitMs);
    m_daemon->closeWriteChannel();

    // Ready once the default collection exists, however long a loaded
    // machine takes to get there; a daemon that ends has failed.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, control);
    QString last;
    while (m_daemon->state() == QProcess::Running) {
        QDBusMessage call = secretServiceCall(QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusReply<QDBusObjectPath> alias = bus.call(call, QDBus::Block, 1000);
        if (alias.isValid() && alias.value().path() == loginCollection)
            return;
        last = alias.isValid() ? alias.value().path() : alias.error().message();
        QThread::msleep(50);
    }
    m_error = QStringLiteral("gnome-keyring did not create its login collection (%1): %2")
                  .arg(last, QString::fromUtf8(m_daemon->readAllStandardError()));
}

KeyringDaemon::~KeyringDaemon()
{
    stop(m_daemon.get());
    // The store's cached connection belongs to the daemon that just ended.
    platform::SecretServiceStore::disconnectForTesting();
    // Let the bus see the name go before the next daemon claims it.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, control);
    QDeadlineTimer deadline(5000);
    while (bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
           && !deadline.hasExpired())
        QThread::msleep(20);
}

QProcessEnvironment KeyringDaemon::childEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/home/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

int KeyringDaemon::secretTool(const QStringList &arguments, const QByteArray &input, QByteArray *output) const
{
    QProcess tool;
    tool.setProcessEnvironment(childEnvironment());
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(kWaitMs))
        return -1;
    tool.write(input);
    tool.waitForBytesWritten(kWaitMs);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(-1)) {
        tool.kill();
        return -1;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

bool KeyringDaemon::lockCollection() const
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, control);
    QDBusMessage call = secretServiceCall(QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)});
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace orvane::test
