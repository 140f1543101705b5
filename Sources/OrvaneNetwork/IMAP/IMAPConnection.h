#pragma once

#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"
#include "OrvaneNetwork/IMAP/IMAPTypes.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"
#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include "OrvaneCore/Async/Task.h"

#include <memory>
#include <optional>

namespace orvane::imap {

// One client connection to an IMAP4rev1 server: socket and TLS, tagged
// commands with literals, the typed operations on mailboxes and messages, and
// IDLE. Lives on the thread that created it; create it with std::make_shared
// (its coroutines keep it alive while they run).
//
// One conversation at a time: every public operation holds the connection's
// FIFO lock for all of its commands (a move's COPY, STORE and EXPUNGE, a whole
// IDLE cycle), so replies of two operations never cross. disconnect() does
// not queue behind a running operation: it drops the socket, which ends that
// operation with an error.
//
// Server data stays bytes from the socket to the parsers; a server fault
// (line or literal over its budget) or a dead socket closes the connection and
// fails the one operation with a MailProviderError.
class IMAPConnection : public std::enable_shared_from_this<IMAPConnection> {
public:
    // The largest body-part literal accepted, and the largest literal of any
    // kind the engine reads at all.
    static constexpr qint64 maxBodyPartLiteralBytes = 104857600;
    // The longest line (without its literals) the engine reads.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // Limit for each line and each literal.
    static constexpr double commandTimeout = 30.0;

    explicit IMAPConnection(QString host, quint16 port, bool useTLS = true);
    virtual ~IMAPConnection();
    IMAPConnection(const IMAPConnection &) = delete;
    IMAPConnection &operator=(const IMAPConnection &) = delete;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool useTLS() const { return m_useTLS; }

    // Authorities trusted in addition to the system's, for this connection
    // (tests). Verification is never switched off.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCaCertificates = certificates; }

    // Set-up and teardown.
    virtual orvane::Task<> connect();
    virtual orvane::Task<> disconnect();
    void teardownStreams();

    // Authentication.
    virtual orvane::Task<> login(QString username, QString password);
    virtual orvane::Task<> authenticateOAuth2(QString email, QString accessToken);

    // Mailboxes. Names are plain text; they travel as modified UTF-7.
    virtual orvane::Task<FolderStatus> selectFolder(QString name);
    virtual orvane::Task<FolderStatus> examineFolder(QString name);
    virtual orvane::Task<QList<IMAPFolderInfo>> listFolders(QString reference = QString(),
                                                           QString pattern = QStringLiteral("*"));
    virtual orvane::Task<> createMailbox(QString name);
    virtual orvane::Task<> renameMailbox(QString from, QString to);
    virtual orvane::Task<> deleteMailbox(QString name);

    // Messages of the selected mailbox, by UID. UID sets hold digits, ",", ":"
    // and "*" only; part numbers digits and dots only.
    virtual orvane::Task<QList<IMAPFetchResult>> fetchFlags(QString uidRange);
    virtual orvane::Task<QList<IMAPFetchResult>> fetchEnvelopes(QString uidRange, QStringList additionalItems = {});
    // The whole message source, as the server stores it.
    virtual orvane::Task<QByteArray> fetchBody(QString uid);
    virtual orvane::Task<QByteArray> fetchBodyPart(QString uid, QString partID, QString transferEncoding);
    virtual orvane::Task<> storeFlags(QString uids, FlagAction action, QStringList flags);
    virtual orvane::Task<> moveMessages(QString uids, QString to);
    virtual orvane::Task<> copyMessages(QString uids, QString to);
    virtual orvane::Task<> deleteMessages(QString uids);
    virtual orvane::Task<QStringList> search(QString criteria);

    // Push and keep-alive.
    virtual orvane::Task<QList<QByteArray>> idle(double timeout = 1740.0);
    virtual orvane::Task<> noop();

    IMAPConnectionState currentState() const { return m_state; }
    IMAPCapabilities serverCapabilities() const { return m_capabilities; }
    bool hasOpenStreams() const { return m_stream != nullptr; }
    bool isReady() const;

    // Sends one command line (the tag and CR LF are added) and collects its
    // answer up to the tagged completion or a continuation request. A NO, BAD
    // or BYE completion is returned, not thrown. Text holding CR, LF or NUL is
    // refused before anything is written.
    orvane::Task<IMAPResponse> sendCommand(QString command);

    // Command helpers.
    QString nextTag();
    static IMAPResponse::Status parseResponseStatus(QStringView text);
    // The value made safe between the double quotes of a quoted string.
    static QString escapeIMAPString(const QString &value);
    // A quoted string of the mailbox name in modified UTF-7.
    static QString quotedMailbox(const QString &name);
    static bool isDeadSocketError(const std::exception &error);

protected:
    virtual orvane::Task<> performConnectSequence();
    void assertAuthenticated() const;

    // Used with the lock held.
    orvane::Task<IMAPResponse> sendCommandLocked(QString command);
    orvane::Task<> sendRaw(QByteArray bytes);
    // The next unit of server output, each line and literal within
    // `perElement`. With `stopAt`, waiting ends quietly there (no unit, the
    // connection stays open); a time-out of a line or literal closes it.
    orvane::Task<std::optional<IMAPResponseUnit>> readUnit(std::chrono::milliseconds perElement,
                                                          std::optional<QDeadlineTimer> stopAt = std::nullopt);
    orvane::Task<IMAPResponse> waitForTaggedResponse(QString tag);
    orvane::Task<IMAPCapabilities> fetchCapabilities();
    orvane::Task<> startTLS();
    orvane::Task<> storeFlagsLocked(const QString &uids, FlagAction action, const QStringList &flags);
    // One security audit entry per authentication the server answered.
    void recordAudit(bool success, const QString &detail);
    orvane::Task<> refreshCapabilitiesAfterLogin(IMAPResponse loginResponse);
    // A guard that keeps this object alive while a coroutine runs on it.
    std::shared_ptr<IMAPConnection> keepAlive();
    // Translates a stream failure, closing the connection where the socket
    // cannot be used any more.
    [[noreturn]] void failWith(const std::exception_ptr &error);

private:
    QString m_host;
    quint16 m_port;
    bool m_useTLS;
    QList<QSslCertificate> m_extraCaCertificates;

    std::shared_ptr<net::SocketStream> m_stream;
    IMAPConnectionState m_state;
    IMAPCapabilities m_capabilities;
    qint64 m_tagCounter = 0;
    IMAPResponseReader m_reader;
    net::AsyncMutex m_lock;
};

} // namespace orvane::imap
