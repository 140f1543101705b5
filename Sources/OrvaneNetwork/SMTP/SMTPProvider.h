#pragma once

#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Mail/ConnectionSecurity.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneNetwork/SMTP/SMTPAuthMethod.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

namespace net {
class SocketStream;
}

// The mail-submission client of one account: at most one connection to one
// SMTP server, opened by the first send, authenticated, and reused while it
// has been idle less than five minutes and still answers NOOP.
//
// TLS is mandatory: from the first byte when `useTLS` is set (port 465),
// otherwise through STARTTLS, and a server that does not offer STARTTLS is
// refused before any credential is sent.
//
// One SMTP dialogue at a time: each send() and each outside disconnect() runs
// whole, in the order the calls arrived, so the commands of two messages never
// interleave on the connection. Lives on the thread that created it; create
// it with create(), since running operations keep the provider alive.
class SMTPProvider : public std::enable_shared_from_this<SMTPProvider> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int maxConnectRetries = 3;
    static constexpr std::chrono::seconds idleTimeout{300};

    struct Timeouts {
        // Reading a reply and writing a command or the message fail only when
        // no byte has moved for this long: a large message over a slow link
        // is never cut off while it keeps moving.
        std::chrono::milliseconds inactivity = std::chrono::seconds(30);
        // The socket must connect (and finish a TLS handshake) within this.
        std::chrono::milliseconds connect = std::chrono::seconds(15);
        // After the message's final ".", the server may take its time: RFC
        // 5321 asks clients to wait ten minutes for that reply.
        std::chrono::milliseconds finalReply = std::chrono::minutes(10);
        // The pause between connection attempts.
        std::chrono::milliseconds retryDelay = std::chrono::seconds(2);
        // All connection attempts of one send end within this, the waits of
        // each for a reply or a handshake cut to what is left of it: a
        // server that greets and then falls silent costs one bounded try,
        // after which the caller's own back-off takes over.
        std::chrono::milliseconds connectSequence = std::chrono::minutes(1);
    };
    // Reply lines are short (RFC 5321 allows 512 octets); this only bounds
    // what a misbehaving server can make us hold.
    static constexpr qsizetype maxReplyLineLength = 64 * 1024;
    // Lines of one reply; an EHLO reply has a few dozen at most.
    static constexpr qsizetype maxReplyLines = 1000;

    static std::shared_ptr<SMTPProvider> create(QString host, quint16 port, bool useTLS, SMTPAuthMethod authMethod);
    // As the account chose: TLS from the first byte, STARTTLS, or (only when
    // asked for) a plain session.
    static std::shared_ptr<SMTPProvider> create(QString host, quint16 port, ConnectionSecurity security,
                                                SMTPAuthMethod authMethod);
    ~SMTPProvider();
    SMTPProvider(const SMTPProvider &) = delete;
    SMTPProvider &operator=(const SMTPProvider &) = delete;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool useTLS() const { return m_useTLS; }
    const SMTPAuthMethod &authMethod() const { return m_authMethod; }

    // Submits the draft as one mail transaction and answers the Message-ID it
    // carries: the draft's "Message-ID" header when it has one, else a new
    // one. Throws MailProviderError: a refusal is sendFailed when final (5xx)
    // and serverError with the reply's code when temporary (4xx).
    orvane::Task<QString> send(ComposeDraft draft);
    // The same, awaiting `handOver` before the first DATA: the connection
    // made, signed in, the sender and the recipients taken. Called off, the
    // transaction is reset and nothing of the message is sent.
    orvane::Task<QString> send(ComposeDraft draft, MailProvider::HandOver handOver);

    // Says QUIT and closes the connection. Never fails.
    orvane::Task<> disconnect();

    // A new Message-ID for a sender address (see MIMEMessageBuilder).
    static QString makeMessageID(const QString &address);

    // Authorities trusted in addition to the system's, for the test servers.
    void setExtraCaCertificates(QList<QSslCertificate> certificates) { m_extraCaCertificates = std::move(certificates); }
    // The monotonic clock that idle times are measured on; tests move it.
    void setClock(Clock clock) { m_now = std::move(clock); }
    // Tests shorten the waits; the defaults are the ones to run with.
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }
    const Timeouts &timeouts() const { return m_timeouts; }

    // Whether a failed connection attempt is worth another try.
    static bool isTransientError(const std::exception_ptr &error);

private:
    SMTPProvider(QString host, quint16 port, bool useTLS, SMTPAuthMethod authMethod);

    // Connection (SMTPProvider.cpp).
    orvane::Task<> ensureConnected();
    orvane::Task<> connectAndAuthenticate();
    orvane::Task<> disconnectNow();
    // Closes the connection without QUIT: after a failed attempt nothing may
    // answer, and waiting for a reply would only spend the attempts' time.
    void dropConnection();
    // `wanted`, or what is left of the connection attempts when less.
    std::chrono::milliseconds withinAttempts(std::chrono::milliseconds wanted) const;

    // Authentication (SMTPProviderAuth.cpp).
    orvane::Task<> authenticate();
    orvane::Task<> authPlain(QString username, QString password);
    orvane::Task<> authLogin(QString username, QString password);
    orvane::Task<> authXOAuth2(QString email, QString accessToken);
    // Throws for an AUTH step answered with `reply` instead of the expected
    // code: rejected credentials, or the server's own trouble (a 4yz).
    [[noreturn]] static void throwAuthRefusal(const QString &reply);

    // The transaction (SMTPProviderSend.cpp).
    orvane::Task<QString> sendTransaction(ComposeDraft draft, MailProvider::HandOver handOver);
    // One mail transaction: MAIL FROM (`reversePath` is what follows its
    // "<": the sender, ">" and any parameters), the recipients from `first`
    // on as far as the server takes them, DATA and the message. Answers the
    // index of the first recipient it did not take (the size of the list
    // when it took them all).
    // `handOver`, when given, is awaited before DATA.
    orvane::Task<qsizetype> deliverOnce(QString reversePath, QList<QString> recipients, qsizetype first,
                                        QByteArray message, MailProvider::HandOver handOver);
    // Sends a command of the transaction: true when the reply has one of the
    // `accepted` codes, false when it has one of `enough` (the transaction
    // goes on without it); any other reply ends the transaction and throws.
    orvane::Task<bool> transactionStep(QString command, QStringList accepted, QString refusal,
                                       QStringList enough = {});
    orvane::Task<> resetTransaction();

    // Commands and replies (SMTPProviderIO.cpp). A reply is read whole, all
    // its lines ("250-..." continues it, RFC 5321 4.2.1), and handed back
    // as its lines joined by CR LF: its code is the first three characters.
    orvane::Task<QString> sendCommand(QString command);
    orvane::Task<> sendRawBytes(QByteArray bytes);
    orvane::Task<QString> readReply(std::chrono::milliseconds firstLineTimeout);
    orvane::Task<QString> readLineWithTimeout(std::chrono::milliseconds timeout);
    void parseCapabilities(const QString &reply);
    // A reply as the user sees it in an error: every line, one per line.
    static QString displayedReply(const QString &reply);
    // Rethrows the exception in flight as a MailProviderError when it came
    // from the socket layer.
    [[noreturn]] void rethrowAsMailError() const;

    const QString m_host;
    const quint16 m_port;
    const bool m_useTLS;
    bool m_withoutSecurity = false;
    const SMTPAuthMethod m_authMethod;

    std::shared_ptr<net::SocketStream> m_stream;
    bool m_isAuthenticated = false;
    QSet<QString> m_serverCapabilities;
    std::chrono::steady_clock::time_point m_lastActivity;
    QList<QSslCertificate> m_extraCaCertificates;
    Clock m_now;
    Timeouts m_timeouts;
    // While connection attempts run: when they must have ended.
    std::optional<std::chrono::steady_clock::time_point> m_attemptsDeadline;
    net::AsyncMutex m_dialogue;
};

} // namespace orvane
