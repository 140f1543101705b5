#pragma once

#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace orvane::test {

// A loopback port nobody listens on (taken from the system, then released).
quint16 closedLoopbackPort();

// A real server for integration tests, started by a fixture script in
// Tests/Fixtures/servers on free loopback ports inside a temporary folder.
// The script prints one JSON line describing the server once it accepts
// connections, and stops the server when its standard input closes.
class FixtureServer {
public:
    FixtureServer() = default;
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;

    // Starts `script` (a file name in Tests/Fixtures/servers) with --workdir
    // and `arguments`. Answers false with the reason in `error`.
    bool start(const QString &script, const QStringList &arguments, QString *error, int timeoutMs = 30000);
    void stop();
    // Stops the script's process (SIGSTOP) with its sockets open, as a server
    // that has hung: connections stay up and nothing answers; and lets it go
    // on (SIGCONT). A server that relays to one behind it (dovecot.py) freezes
    // all of its connections so. stop() thaws it first.
    bool freeze();
    bool thaw();

    const QJsonObject &info() const { return m_info; }
    QString workdir() const { return m_dir ? m_dir->path() : QString(); }
    // The certificate authority that signed the server's certificate; trust it
    // for the test's own sockets only.
    QList<QSslCertificate> caCertificates() const;

    // The JSON-lines file the server names under `infoKey` ("requests": its
    // request log), one object a line, oldest first; a line still being
    // written is left for the next call.
    QList<QJsonObject> jsonLines(const QString &infoKey = QStringLiteral("requests")) const;
    // Replaces a file in the server's workdir (a switch such as "mode").
    void writeWorkFile(const QString &name, const QByteArray &content) const;

private:
    bool signalServer(int signal) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_info;
    bool m_frozen = false;
};

// Dovecot with IMAP (STARTTLS) and IMAPS listeners; users "alice" and "bob".
class DovecotServer : public FixtureServer {
public:
    bool start(QString *error, const QStringList &arguments = {})
    {
        return FixtureServer::start(QStringLiteral("dovecot.py"), arguments, error);
    }
    QString host() const { return info().value(QStringLiteral("host")).toString(); }
    quint16 imapPort() const { return quint16(info().value(QStringLiteral("imapPort")).toInt()); }
    quint16 imapsPort() const { return quint16(info().value(QStringLiteral("imapsPort")).toInt()); }
    // The loopback address whose port 993 speaks implicit TLS; empty unless
    // started with --port-993 where that port could be bound.
    QString port993Host() const { return info().value(QStringLiteral("port993Host")).toString(); }
    // Implicit TLS without the relay; 0 unless started with --direct-listener.
    quint16 directImapsPort() const { return quint16(info().value(QStringLiteral("directImapsPort")).toInt()); }
    // STARTTLS without the relay; 0 unless started with --direct-listener.
    quint16 directImapPort() const { return quint16(info().value(QStringLiteral("directImapPort")).toInt()); }
    QString password(const QString &user) const;
    // Changes a user's password in Dovecot's users file, as an administrator
    // would; logins after it need the new one. Answers false when the file
    // could not be written.
    bool setPassword(const QString &user, const QString &password);
    // Runs doveadm against this instance; answers its exit code.
    int doveadm(const QStringList &arguments, const QByteArray &input = {}, QByteArray *output = nullptr) const;
    // A two-word doveadm command for one user: {"mailbox", "create", "Work"}
    // runs `doveadm mailbox create -u <user> Work`.
    int doveadmAs(const QString &user, const QStringList &command, QByteArray *output = nullptr) const;
    // Ends every session of `user` and returns once the server lists none,
    // without running the event loop: a client's sockets are dead on the
    // server's side, but the client has not yet read that they closed.
    bool kickAndAwaitGone(const QString &user) const;
    // The user's mailboxes as `doveadm mailbox list` names them.
    QStringList mailboxes(const QString &user) const;
    // The UIDs of every message in one of the user's mailboxes, in order.
    QStringList uids(const QString &user, const QString &mailbox) const;
    // The UIDVALIDITY of one of the user's mailboxes; 0 when there is none.
    qint64 uidValidity(const QString &user, const QString &mailbox) const;
    // Deletes one of the user's mailboxes and creates it again, empty: the
    // new one numbers its messages afresh under another UIDVALIDITY.
    bool recreateMailbox(const QString &user, const QString &mailbox) const;
    // Delivers a raw message into a user's mailbox.
    bool deliver(const QString &user, const QString &mailbox, const QByteArray &message) const;
    // Delivers raw messages into a user's INBOX in this order, as one mbox
    // import: one doveadm run per message is slow on a loaded machine.
    bool deliverToInbox(const QString &user, const QList<QByteArray> &messages) const;

private:
    QHash<QString, QString> m_changedPasswords;
};

// Writes a file into Dovecot's mail folders (a dovecot-acl file, say),
// owned like the folder it is in: run as root, the mail belongs to another
// user than the test's.
bool writeOwnedLike(const QString &path, const QByteArray &content);

// aiosmtpd submission with STARTTLS (AUTH after TLS) and implicit TLS; user
// "alice". Accepted messages land as numbered .eml files in messagesDir().
class SmtpServer : public FixtureServer {
public:
    bool start(QString *error, const QStringList &arguments = {})
    {
        return FixtureServer::start(QStringLiteral("smtp_server.py"), arguments, error);
    }
    QString host() const { return info().value(QStringLiteral("host")).toString(); }
    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    quint16 tlsPort() const { return quint16(info().value(QStringLiteral("tlsPort")).toInt()); }
    QString user() const { return info().value(QStringLiteral("user")).toString(); }
    QString password() const { return info().value(QStringLiteral("password")).toString(); }
    QString oauthToken() const { return info().value(QStringLiteral("oauthToken")).toString(); }
    QString messagesDir() const { return info().value(QStringLiteral("messagesDir")).toString(); }
    // The raw messages accepted so far, oldest first.
    QList<QByteArray> receivedMessages() const;
    // Mail transactions (MAIL FROM to the end of DATA, RSET or the
    // connection) under way now; 0 before the first connection.
    int transactionsUnderWay() const;
};

// A TCP proxy in front of a server on `targetPort` that slows the bytes of
// each connection down or stalls them (see Tests/Fixtures/servers/README.md):
// options such as {"--down-rate", "600000"} or {"--up-stall-after", "1000000"}.
class ThrottlingProxy : public FixtureServer {
public:
    bool start(quint16 targetPort, const QStringList &options, QString *error)
    {
        return FixtureServer::start(QStringLiteral("throttle_proxy.py"),
                                    QStringList{QStringLiteral("--target-port"), QString::number(targetPort)} + options,
                                    error);
    }
    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
};

} // namespace orvane::test
