/*
 * Plays the server side of an SMTP dialogue on the loopback address, with replies scripted by a
 * Behaviour and no real mail handling. start() listens, onConnection() gives each accepted socket
 * a Session, and the Session answers line by line. Commands and finished messages are recorded in
 * the server object, so they add up over all connections. For TLS, prepareTls() has to succeed
 * before the client connects, because a Session takes the certificate and key when it is created.
 */
#include "ScriptedSMTPServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace {

bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when the program cannot be started or runs past 60 seconds,
    // so a missing openssl ends up as a plain false.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An unreadable file gives an empty array, which parses to a null certificate or key and is caught
// at the end of prepareTls().
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One client's dialogue. Owned by its socket.
class Session : public QObject {
public:
    // commands and messages are borrowed pointers and must outlive the socket. The certificate and
    // key are set first because an implicit TLS handshake starts right here.
    Session(QSslSocket *socket, ScriptedSMTPServer::Behaviour behaviour, QSslCertificate certificate, QSslKey key,
            QByteArrayList *commands, int *messages)
        : QObject(socket),
          m_socket(socket),
          m_behaviour(std::move(behaviour)),
          m_commands(commands),
          m_messages(messages)
    {
        m_socket->setLocalCertificate(certificate);
        m_socket->setPrivateKey(key);
        connect(m_socket, &QSslSocket::readyRead, this, &Session::onReadyRead);
        // With TLS from the first byte the greeting waits in the socket's
        // buffer until the handshake is done.
        if (m_behaviour.implicitTls)
            m_socket->startServerEncryption();
        for (const QByteArray &line : m_behaviour.greeting)
            reply(line);
    }

private:
    void reply(const QByteArray &line) { m_socket->write(line + "\r\n"); }

    void onReadyRead()
    {
        // One readyRead may carry several lines, or only part of one; a partial line stays
        // buffered until its newline arrives.
        while (m_socket->canReadLine()) {
            QByteArray line = m_socket->readLine();
            line.chop(line.endsWith("\r\n") ? 2 : 1);
            handle(line);
        }
    }

    void handle(const QByteArray &line)
    {
        // Body lines are neither recorded nor answered. Only a lone "." ends the message, so a
        // dot-stuffed ".." still counts as body.
        if (m_inData) {
            if (line == ".") {
                m_inData = false;
                // Counted before the optional reply, so a message shows up as received even when
                // the client never gets its answer.
                ++*m_messages;
                if (m_behaviour.answerFinalDot)
                    reply("250 2.0.0 Queued");
            }
            return;
        }
        m_commands->append(line);
        const QByteArray verb = line.split(' ').first().toUpper();
        if (verb == "EHLO") {
            if (!m_behaviour.answerEhlo)
                return;
            reply("250-scripted.example");
            reply("250-AUTH PLAIN LOGIN");
            if (m_behaviour.offerStartTls && !m_socket->isEncrypted() && !m_behaviour.implicitTls)
                reply("250-STARTTLS");
            reply("250 8BITMIME");
        } else if (verb == "STARTTLS") {
            // The injected bytes go out in clear text directly behind the reply. The flush pushes
            // both onto the wire before encryption starts; a reply other than 220 leaves the
            // session unencrypted.
            m_socket->write(m_behaviour.startTlsReply + "\r\n" + m_behaviour.injectedAfterStartTls);
            if (m_behaviour.startTlsReply.startsWith("220")) {
                m_socket->flush();
                m_socket->startServerEncryption();
            }
        } else if (verb == "AUTH") {
            reply("235 2.7.0 Authentication successful");
        } else if (verb == "NOOP") {
            reply(m_behaviour.noopReply);
        } else if (verb == "RSET") {
            reply(m_behaviour.rsetReply);
        } else if (verb == "RCPT" && !m_behaviour.refusedRecipient.isEmpty()
                   && line.contains("<" + m_behaviour.refusedRecipient + ">")) {
            for (const QByteArray &refusal : m_behaviour.recipientRefusal)
                reply(refusal);
        } else if (verb == "DATA") {
            m_inData = true;
            reply("354 End data with <CR><LF>.<CR><LF>");
        } else if (verb == "QUIT") {
            reply("221 2.0.0 Bye");
            m_socket->disconnectFromHost();
        } else {
            reply("250 2.0.0 OK");
        }
    }

    QSslSocket *m_socket;
    ScriptedSMTPServer::Behaviour m_behaviour;
    QByteArrayList *m_commands;
    int *m_messages;
    bool m_inData = false;
};

// Accepts connections as QSslSocket so that STARTTLS can begin in place.
class SslTcpServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server, which deletes it at the latest on its own destruction; the
        // Session goes with it.
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

ScriptedSMTPServer::ScriptedSMTPServer() : m_server(std::make_unique<SslTcpServer>()) {}

ScriptedSMTPServer::~ScriptedSMTPServer() = default;

bool ScriptedSMTPServer::prepareTls()
{
    if (!m_dir.isValid())
        return false;
    const auto path = [this](const char *name) { return m_dir.filePath(QString::fromLatin1(name)); };
    const bool made =
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout", path("ca.key"), "-out",
                 path("ca.pem"), "-subj", "/CN=Scripted SMTP test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign"})
        && openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-keyout", path("server.key"),
                    "-out", path("server.pem"), "-subj", "/CN=127.0.0.1", "-CA", path("ca.pem"), "-CAkey",
                    path("ca.key"), "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext",
                    "extendedKeyUsage=serverAuth", "-addext", "basicConstraints=CA:FALSE"});
    if (!made)
        return false;
    m_ca = QSslCertificate(readFile(path("ca.pem")));
    m_certificate = QSslCertificate(readFile(path("server.pem")));
    m_key = QSslKey(readFile(path("server.key")), QSsl::Rsa);
    return !m_ca.isNull() && !m_certificate.isNull() && !m_key.isNull();
}

// Can be called again to change the script: the port stays the same, and sessions already open
// keep their own copy of the old behaviour. Port 0 lets the system pick a free port, and
// UniqueConnection stops a second call from handling connections twice.
bool ScriptedSMTPServer::start(Behaviour behaviour)
{
    m_behaviour = std::move(behaviour);
    connect(m_server.get(), &QTcpServer::newConnection, this, &ScriptedSMTPServer::onConnection,
            Qt::UniqueConnection);
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

void ScriptedSMTPServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        // The cast holds because SslTcpServer queues nothing but QSslSocket objects. The Session
        // is owned by the socket, so no pointer is kept.
        new Session(static_cast<QSslSocket *>(socket), m_behaviour, m_certificate, m_key, &m_commands, &m_messages);
    }
}

QByteArrayList ScriptedSMTPServer::verbs() const
{
    QByteArrayList verbs;
    for (const QByteArray &command : m_commands)
        verbs << command.split(' ').first().toUpper();
    return verbs;
}
