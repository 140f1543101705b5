#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

// A small SMTP server on a loopback port for the server behaviour that
// aiosmtpd will not show: broken greetings, no STARTTLS, bytes smuggled in
// with the STARTTLS reply, a NOOP or RSET refused, a final reply that never
// comes, an EHLO that is never answered, TLS from the first byte with a certificate of its own.
// Everything else it answers as a plain submission server would, STARTTLS
// included (with a certificate made for 127.0.0.1 by the openssl command).
class ScriptedSMTPServer : public QObject {
    Q_OBJECT
public:
    struct Behaviour {
        QByteArrayList greeting = {"220 scripted ESMTP"};
        bool offerStartTls = true;
        QByteArray startTlsReply = "220 2.0.0 Ready to start TLS";
        // Sent in the same write as the STARTTLS reply, before the handshake.
        QByteArray injectedAfterStartTls;
        QByteArray noopReply = "250 2.0.0 OK";
        QByteArray rsetReply = "250 2.0.0 OK";
        // RCPT TO for this address gets these lines as its reply.
        QByteArray refusedRecipient;
        QByteArrayList recipientRefusal = {"550 5.1.1 No such user"};
        bool answerFinalDot = true;
        // Greets, then never answers EHLO (an overloaded or wedged server).
        bool answerEhlo = true;
        // TLS from the first byte, as on port 465.
        bool implicitTls = false;
    };

    // Makes the certificate authority and the server certificate; false when
    // the openssl command fails.
    ScriptedSMTPServer();
    ~ScriptedSMTPServer() override;

    bool prepareTls();
    QList<QSslCertificate> caCertificates() const { return {m_ca}; }

    bool start(Behaviour behaviour);
    quint16 port() const { return m_server->serverPort(); }
    // For the connections that follow; running sessions keep theirs.
    void setBehaviour(Behaviour behaviour) { m_behaviour = std::move(behaviour); }
    // Forgets the commands and counts seen so far.
    void resetRecords()
    {
        m_commands.clear();
        m_connections = 0;
        m_messages = 0;
    }

    // Every command line received, in order, across connections.
    const QByteArrayList &commands() const { return m_commands; }
    QByteArrayList verbs() const;
    int connectionCount() const { return m_connections; }
    int messageCount() const { return m_messages; }

private:
    void onConnection();

    std::unique_ptr<QTcpServer> m_server;
    QTemporaryDir m_dir;
    QSslCertificate m_ca;
    QSslCertificate m_certificate;
    QSslKey m_key;
    Behaviour m_behaviour;
    QByteArrayList m_commands;
    int m_connections = 0;
    int m_messages = 0;
};
