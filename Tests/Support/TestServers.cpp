/*
 * Runs a Python script as a child process, reads one JSON line from it and keeps that object as
 * the description of the server. start() sets up the folder, the process and the description, and
 * stop() clears all three, so info() is empty outside that span. Commands to Dovecot go through
 * doveadm(), which takes its program and leading arguments from the description; the SMTP methods
 * read files in the folder the description names. Waiting is done with blocking calls and sleeps,
 * so the caller's event loop does not turn meanwhile.
 */
#include "TestServers.h"

#include "TestWaits.h"

#include <QTcpServer>
#include <QThread>

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvane::test {

// Port 0 lets the system choose a free port. The number has to be read before close(), because a
// closed QTcpServer reports port 0.
quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

namespace {
// Debian's aiosmtpd lives in the system interpreter; another python3 may come
// first on PATH.
QString systemPython()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}
} // namespace

FixtureServer::~FixtureServer()
{
    stop();
}

// Blocks until the script has printed a whole line, has ended or has used up timeoutMs. The
// description is stored only on success; `error` is written only on failure and must not be null.
bool FixtureServer::start(const QString &script, const QStringList &arguments, QString *error, int timeoutMs)
{
    // Makes the object restartable: an earlier server is ended and its folder removed before new
    // ones take their place.
    stop();
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvane-fixture-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("Could not create a temporary folder");
        return false;
    }
    // Servers that drop privileges must be able to enter the folder.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther);
    m_process = std::make_unique<QProcess>();
    // Standard output must carry nothing but the JSON line; standard error stays apart so that it
    // can be quoted when the start fails.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    const QString scriptPath = QStringLiteral(ORVANE_FIXTURES_DIR "/servers/") + script;
    m_process->start(systemPython(), QStringList{scriptPath, QStringLiteral("--workdir"), m_dir->path()} + arguments);
    if (!m_process->waitForStarted(kWaitMs)) {
        *error = QStringLiteral("Could not start %1: %2").arg(script, m_process->errorString());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QByteArray line;
    // Waits for a complete line, not just for some bytes, as the description may arrive in pieces.
    // A line already buffered is accepted even if the script has ended since.
    while (!m_process->canReadLine()) {
        // The script's error text is collected before stop(), which destroys the process object
        // and its buffers with it.
        if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("%1 did not start: %2")
                         .arg(script, QString::fromLocal8Bit(m_process->readAllStandardError()));
            stop();
            return false;
        }
        // Waits in slices of 10 to 200 ms, so the process state and the deadline are looked at
        // again regularly: with 30000 ms left it waits up to 200, with 3 ms left up to 10.
        m_process->waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 10, 200)));
    }
    line = m_process->readLine();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject()) {
        *error = QStringLiteral("%1 printed no description: %2").arg(script, QString::fromUtf8(line));
        stop();
        return false;
    }
    m_info = document.object();
    return true;
}

// The process id must be above zero, since kill() with 0 would signal the test's whole process
// group.
bool FixtureServer::signalServer(int signal) const
{
    return m_process && m_process->state() == QProcess::Running && m_process->processId() > 0
           && ::kill(pid_t(m_process->processId()), signal) == 0;
}

bool FixtureServer::freeze()
{
    m_frozen = signalServer(SIGSTOP);
    return m_frozen;
}

// The frozen mark is cleared only when the signal was delivered.
bool FixtureServer::thaw()
{
    const bool thawed = signalServer(SIGCONT);
    if (thawed)
        m_frozen = false;
    return thawed;
}

// Escalates in steps: closed input with 10 s to end, then SIGTERM with 5 s, then SIGKILL with 2 s,
// so it can block for about 17 s. Calling it again, or before any start, does nothing harmful:
// there is no process to end and the resets have no effect.
void FixtureServer::stop()
{
    if (m_process) {
        // A frozen server could not see its input close.
        if (m_frozen)
            thaw();
        if (m_process->state() == QProcess::Running) {
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(10000)) {
                m_process->terminate();
                if (!m_process->waitForFinished(5000))
                    m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
    }
    m_info = {};
    // Removed last, after the process is gone, because the folder is the server's working
    // directory for its files.
    m_dir.reset();
}

QList<QSslCertificate> FixtureServer::caCertificates() const
{
    return QSslCertificate::fromPath(m_info.value(QStringLiteral("caCert")).toString(), QSsl::Pem);
}

// Opens the file afresh on each call and returns all its objects, not only new ones. A line that
// does not parse as an object, such as a half-written one, is skipped; a file that cannot be
// opened gives an empty list.
QList<QJsonObject> FixtureServer::jsonLines(const QString &infoKey) const
{
    QList<QJsonObject> result;
    QFile file(m_info.value(infoKey).toString());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readLine().trimmed());
        if (document.isObject())
            result.append(document.object());
    }
    return result;
}

void FixtureServer::writeWorkFile(const QString &name, const QByteArray &content) const
{
    QFile file(workdir() + u'/' + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// Passwords changed by setPassword() win over the description, which still holds those printed at
// the start. An unknown user gives a null string.
QString DovecotServer::password(const QString &user) const
{
    if (const auto changed = m_changedPasswords.constFind(user); changed != m_changedPasswords.cend())
        return *changed;
    for (const QJsonValue &entry : info().value(QStringLiteral("users")).toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("user")).toString() == user)
            return object.value(QStringLiteral("password")).toString();
    }
    return {};
}

bool DovecotServer::setPassword(const QString &user, const QString &password)
{
    // One line a user: "name:{PLAIN}password:uid:gid::home::". Written in
    // place, so the file keeps the owner and mode the auth process reads it
    // with; Dovecot reads the file again once its time changes.
    if (password == this->password(user))
        return true;
    QFile file(workdir() + QStringLiteral("/users"));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QList<QByteArray> lines = file.readAll().split('\n');
    // The colon in the prefix ends the name, so user "al" does not match the line of "alice".
    const QByteArray prefix = user.toUtf8() + ":{PLAIN}";
    bool found = false;
    for (QByteArray &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        // Finds the colon that ends the old password. In "alice:{PLAIN}old:1000:1000::/home::" the
        // part from ":1000" on is kept and only "old" is replaced.
        const qsizetype end = line.indexOf(':', prefix.size());
        if (end < 0)
            return false;
        line = prefix + password.toUtf8() + line.mid(end);
        found = true;
    }
    // Reading left the position at the end of the file: it is emptied, so that a shorter text
    // leaves no old tail, and rewound, so that writing begins at byte 0.
    if (!found || !file.resize(0) || !file.seek(0) || file.write(lines.join('\n')) < 0)
        return false;
    // Flushes the buffered text to the file before doveadm tests the login.
    file.close();
    m_changedPasswords.insert(user, password);
    // The auth process reads the file again at most once a second: the
    // change holds once a login with the new password goes through it.
    const QDeadlineTimer deadline(30000);
    while (doveadm({QStringLiteral("auth"), QStringLiteral("test"), user, password}) != 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Splits the command after its second word and puts the user option there, since the remaining
// words are the arguments of that subcommand.
int DovecotServer::doveadmAs(const QString &user, const QStringList &command, QByteArray *output) const
{
    return doveadm(command.mid(0, 2) + QStringList{QStringLiteral("-u"), user} + command.mid(2), {}, output);
}

bool DovecotServer::kickAndAwaitGone(const QString &user) const
{
    if (doveadm({QStringLiteral("kick"), user}) != 0)
        return false;
    // doveadm kick only signals the sessions' processes; they end a moment later.
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        QByteArray output;
        if (doveadm({QStringLiteral("who"), user}, {}, &output) != 0)
            return false;
        // A heading and one session make two lines, so the wait goes on; a heading alone, or no
        // output at all (split() still gives one empty item), means that nobody is left.
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // The first line is the column heading.
        if (lines.size() <= 1)
            return true;
        QThread::msleep(10);
    }
    return false;
}

QStringList DovecotServer::mailboxes(const QString &user) const
{
    QByteArray output;
    doveadmAs(user, {QStringLiteral("mailbox"), QStringLiteral("list")}, &output);
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A matching line holds two fields, the mailbox GUID and the UID, and the second is kept. Blank
// lines and messages with another number of words are passed over.
QStringList DovecotServer::uids(const QString &user, const QString &mailbox) const
{
    QByteArray output;
    doveadm({QStringLiteral("search"), QStringLiteral("-u"), user, QStringLiteral("mailbox"), mailbox,
             QStringLiteral("ALL")},
            {}, &output);
    QStringList found;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2)
            found.append(QString::fromLatin1(fields.at(1)));
    }
    return found;
}

qint64 DovecotServer::uidValidity(const QString &user, const QString &mailbox) const
{
    QByteArray output;
    doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"), user,
             QStringLiteral("uidvalidity"), mailbox},
            {}, &output);
    // Takes what follows the equals sign: "Work uidvalidity=1700000000" gives 1700000000. Without
    // an equals sign, or with other text after the number, the result is 0.
    return output.trimmed().split('=').value(1).toLongLong();
}

bool DovecotServer::recreateMailbox(const QString &user, const QString &mailbox) const
{
    // Read before the delete, as the old value is gone afterwards. The steps run in order and the
    // first failure ends the chain, so nothing is created after a failed delete.
    const qint64 before = uidValidity(user, mailbox);
    return doveadmAs(user, {QStringLiteral("mailbox"), QStringLiteral("delete"), mailbox}) == 0
           && doveadmAs(user, {QStringLiteral("mailbox"), QStringLiteral("create"), mailbox}) == 0
           && uidValidity(user, mailbox) != before;
}

// Answers -1 when the server has not been started, or when the command cannot start, crashes or
// runs for more than 30 s. `output` is left untouched if the command did not start or finish in
// time; otherwise it receives standard output followed by standard error, whatever the exit code.
int DovecotServer::doveadm(const QStringList &arguments, const QByteArray &input, QByteArray *output) const
{
    QStringList command;
    for (const QJsonValue &part : info().value(QStringLiteral("doveadm")).toArray())
        command.append(part.toString());
    if (command.isEmpty())
        return -1;
    const QString program = command.takeFirst();
    QProcess process;
    process.start(program, command + arguments);
    if (!process.waitForStarted(kWaitMs))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Signals the end of the input; a command such as save reads the message until then.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The owner is taken from the containing folder, so that folder must exist already. Giving the
// file to another user needs the privilege to do so; without it chown() fails and the answer is
// false, though the file has been written.
bool writeOwnedLike(const QString &path, const QByteArray &content)
{
    struct stat owner {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &owner) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chown(QFile::encodeName(path).constData(), owner.st_uid, owner.st_gid) == 0;
}

bool DovecotServer::deliver(const QString &user, const QString &mailbox, const QByteArray &message) const
{
    return doveadm({QStringLiteral("save"), QStringLiteral("-u"), user, QStringLiteral("-m"), mailbox}, message) == 0;
}

bool DovecotServer::deliverToInbox(const QString &user, const QList<QByteArray> &messages) const
{
    // The import fills the mailbox of the same name: the inbox.
    const QString folder = workdir() + QStringLiteral("/import");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/inbox"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Each message is a copy because replace() edits in place. The mbox form needs a "From " line
    // ahead of each message and a blank line after it, here with plain LF line ends.
    for (QByteArray message : messages)
        file.write("From sender@example.org Tue Nov 14 09:00:00 2023\n" + message.replace("\r\n", "\n") + "\n");
    file.close();
    // doveadm runs as the mail user and keeps its lock and index files
    // beside the mbox; a throw-away folder of test mail only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                        QFileDevice::WriteOther);
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    QByteArray output;
    // Both %1 marks take the same folder: for /tmp/x/import the source begins
    // "mbox:/tmp/x/import:INBOX=/tmp/x/import/inbox".
    const int status = doveadm({QStringLiteral("import"), QStringLiteral("-u"), user, QStringLiteral("-s"),
                                QStringLiteral("mbox:%1:INBOX=%1/inbox:INDEX=MEMORY").arg(folder), QString(),
                                QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("ALL")},
                               {}, &output);
    if (status != 0)
        qWarning().noquote() << "mbox import failed:" << output;
    // Removed after a failed import too, so the next call starts with an empty folder.
    QDir(folder).removeRecursively();
    return status == 0;
}

QList<QByteArray> SmtpServer::receivedMessages() const
{
    QDir dir(messagesDir());
    QStringList names = dir.entryList({QStringLiteral("*.eml")}, QDir::Files);
    // By their number: a collator in the C locale the suites run in ignores
    // numeric mode, and would put 10.eml before 2.eml.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        // chopped(4) drops ".eml", so "10.eml" compares as 10 and comes after 2.
        return a.chopped(4).toLongLong() < b.chopped(4).toLongLong();
    });
    QList<QByteArray> messages;
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            messages.append(file.readAll());
    }
    return messages;
}

// Reads the count the server keeps in a file; a missing file, or content that does not parse,
// counts as 0.
int SmtpServer::transactionsUnderWay() const
{
    QFile counts(QDir(messagesDir()).filePath(QStringLiteral("connections.json")));
    if (!counts.open(QIODevice::ReadOnly))
        return 0;
    return QJsonDocument::fromJson(counts.readAll()).object().value(QStringLiteral("busy")).toInt();
}

} // namespace orvane::test
