#pragma once

#include "OrvaneNetwork/IMAP/IMAPFolderListing.h"
#include "OrvaneNetwork/IMAP/IMAPResponseReader.h"
#include "OrvaneCore/Mail/ConnectionSecurity.h"
#include "OrvaneNetwork/IMAP/IMAPTypes.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"
#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSet>
#include <QHash>
#include <QString>
#include <QStringList>

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <functional>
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
// Server data stays bytes from the socket to the parsers, which read it as
// IMAP syntax (IMAPValue); a server fault (a line or literal over its budget,
// a literal count that is no count) or a dead socket closes the connection and
// fails the one operation with a MailProviderError. Reads and writes time out
// only when no byte moves for the inactivity limit.
class IMAPConnection : public std::enable_shared_from_this<IMAPConnection> {
public:
    // The largest body-part literal accepted, and the largest literal of any
    // kind the engine reads at all.
    static constexpr qint64 maxBodyPartLiteralBytes = 104857600;
    // The longest line (without its literals) the engine reads.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;
    // How long a read or write may go without a single byte moving before it
    // fails with timeout. A transfer that keeps moving never times out, so a
    // large literal over a slow link arrives however long it takes.
    static constexpr std::chrono::milliseconds defaultInactivityTimeout = std::chrono::seconds(30);

    // `useTLS` false means STARTTLS.
    explicit IMAPConnection(QString host, quint16 port, bool useTLS = true);
    IMAPConnection(QString host, quint16 port, ConnectionSecurity security);
    virtual ~IMAPConnection();
    IMAPConnection(const IMAPConnection &) = delete;
    IMAPConnection &operator=(const IMAPConnection &) = delete;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool useTLS() const { return m_security == ConnectionSecurity::tls; }
    ConnectionSecurity security() const { return m_security; }

    // Authorities trusted in addition to the system's, for this connection
    // (tests). Verification is never switched off.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCaCertificates = certificates; }

    // Tests shorten the inactivity limit; the default is the one to run with.
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivityTimeout = timeout; }
    std::chrono::milliseconds inactivityTimeout() const { return m_inactivityTimeout; }

    // How long one command may keep the connection waiting on the server,
    // from its tag to its completion: `base`, and the time `bytesPerSecond`
    // takes for each byte the command moved either way so far. A server that
    // answers steadily at that rate or faster is never cut off; one that
    // trickles its answer (a byte a second, each resetting the inactivity
    // limit) is, and the connection is dropped. Only time spent waiting on
    // the socket counts; the time the caller takes with what it was handed
    // does not.
    struct CommandAllowance {
        std::chrono::milliseconds base = std::chrono::minutes(2);
        qint64 bytesPerSecond = 1024;
    };
    void setCommandAllowance(CommandAllowance allowance) { m_allowance = allowance; }
    const CommandAllowance &commandAllowance() const { return m_allowance; }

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
    // For commands that only need `name` selected: a NOOP when it is the
    // mailbox selected already (the server reports what changed since, so
    // new mail is seen), else a SELECT. Cheaper than selecting again, which
    // makes a server such as Dovecot reread the whole mailbox.
    orvane::Task<> ensureSelected(QString name);
    // LIST, each answer read and handed to the cut as it arrives: no more of
    // the answer is held than the cut keeps, however long it is.
    virtual orvane::Task<FolderListing> listFolders(QString reference, QString pattern, FolderListCut cut);
    // The same with the default cut, its folders only.
    orvane::Task<QList<IMAPFolderInfo>> listFolders(QString reference = QString(),
                                                   QString pattern = QStringLiteral("*"));
    virtual orvane::Task<> createMailbox(QString name);
    virtual orvane::Task<> renameMailbox(QString from, QString to);
    virtual orvane::Task<> deleteMailbox(QString name);

    // Messages of the selected mailbox, by UID. UID sets hold digits, ",", ":"
    // and "*" only; part numbers digits and dots only. A NO or BAD completion
    // is a serverError, never an empty result.
    virtual orvane::Task<QList<IMAPFetchResult>> fetchFlags(QString uidRange);
    virtual orvane::Task<QList<IMAPFetchResult>> fetchEnvelopes(QString uidRange, QStringList additionalItems = {});
    // The whole message source, as the server stores it (empty when the
    // server answers NIL). One UID only: digits, nothing else.
    virtual orvane::Task<QByteArray> fetchBody(QString uid);
    virtual orvane::Task<QByteArray> fetchBodyPart(QString uid, QString partID, QString transferEncoding);
    // The whole sources of many messages in one UID FETCH, each handed to
    // `onBody` as soon as its response has arrived, in the server's order;
    // the next response is read only once the handler's task has ended, so
    // no more than one message is held at a time. Returns the UIDs handed
    // over; a UID the server did not answer for is simply not among them.
    // A handler that throws closes the connection (the rest of the answer is
    // still on the wire) and the error reaches the caller.
    using BodyHandler = std::function<orvane::Task<>(QString uid, QByteArray source)>;
    virtual orvane::Task<QSet<QString>> fetchBodies(QStringList uids, BodyHandler onBody);
    virtual orvane::Task<> storeFlags(QString uids, FlagAction action, QStringList flags);
    // Without MOVE: COPY, STORE \Deleted and an expunge that must succeed,
    // UID EXPUNGE of exactly these UIDs where the server has UIDPLUS. When
    // nothing left the folder (the UIDs are no longer there) it fails with
    // messageNotFound for `uids`.
    virtual orvane::Task<> moveMessages(QString uids, QString to);
    virtual orvane::Task<> copyMessages(QString uids, QString to);
    // What the last UID MOVE or UID COPY on this connection reported in its
    // COPYUID answer (UIDPLUS): source UID to UID in the destination. Empty
    // when the server gave none.
    const QHash<QString, QString> &lastCopiedUIDs() const { return m_lastCopiedUIDs; }
    // Whether the server's answer to the last UID STORE on this connection
    // told the flags of any message (an untagged FETCH). A UID set naming only
    // messages the folder no longer holds is answered OK with none.
    bool lastStoreTouchedAny() const { return m_lastStoreTouchedAny; }
    // STORE \Deleted, then UID EXPUNGE of these UIDs (UIDPLUS) or EXPUNGE.
    virtual orvane::Task<> deleteMessages(QString uids);
    virtual orvane::Task<QStringList> search(QString criteria);
    // APPEND of one whole message (bytes with CR LF line ends) to `mailbox`
    // with `flags` (system flags such as "\Seen"), sent as a synchronising
    // literal. Answers the new message's UID from the server's APPENDUID
    // answer (UIDPLUS), none when it gave none. A refusal is a serverError.
    virtual orvane::Task<std::optional<QString>> appendMessage(QString mailbox, QStringList flags, QByteArray message);

    // Push and keep-alive. The wait for news ends at `timeout` or when `renew`
    // is cancelled, whichever comes first; then DONE, whose completion must
    // come within the inactivity limit like any other answer.
    virtual orvane::Task<QList<QByteArray>> idle(double timeout = 1740.0,
                                                std::optional<CancellationToken> renew = std::nullopt);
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
    // How many tagged commands this connection has sent so far.
    qint64 taggedCommandCount() const { return m_tagCounter; }
    static IMAPResponse::Status parseResponseStatus(QStringView text);
    // The value made safe between the double quotes of a quoted string.
    static QString escapeIMAPString(const QString &value);
    // A quoted string of the mailbox name in modified UTF-7.
    static QString quotedMailbox(const QString &name);
    static bool isDeadSocketError(const std::exception &error);
    // A flag keyword a STORE may carry (RFC 3501 atom): printable ASCII
    // without the atom-specials, no backslash, at most 100 characters.
    static bool isKeyword(const QString &word);
    // Why a plain connection failed when the server sent no greeting and
    // its port takes a TLS handshake.
    static QString noGreetingReason()
    {
        return QStringLiteral("the server sent no greeting; if this port expects TLS from the first byte, "
                              "choose TLS as the connection security");
    }
    // Why it failed when the port takes no handshake either: the server has
    // hung, or something between holds the connection.
    static QString noAnswerReason()
    {
        return QStringLiteral("the server does not answer: it took the connection and sent nothing");
    }
    // What a failed connect adds to its reason: the connection security
    // that was tried.
    static QString securitySuffix(ConnectionSecurity security)
    {
        return QStringLiteral(" (connection security: %1)").arg(connectionsecurity::displayName(security));
    }

protected:
    virtual orvane::Task<> performConnectSequence();
    void assertAuthenticated() const;

    // Used with the lock held.
    orvane::Task<IMAPResponse> sendCommandLocked(QString command);
    orvane::Task<> sendRaw(QByteArray bytes);
    // The next unit of server output; it fails with timeout (and closes the
    // connection) once `inactivity` passes without a byte arriving, or once
    // the command under way has used up its allowance. With `stopAt`, or
    // when `stop` is cancelled, waiting ends quietly there (no unit, the
    // connection stays open).
    orvane::Task<std::optional<IMAPResponseUnit>> readUnit(std::chrono::milliseconds inactivity,
                                                          std::optional<QDeadlineTimer> stopAt = std::nullopt,
                                                          std::optional<CancellationToken> stop = std::nullopt);
    // The allowance of a command starts with its tag (nextTag() calls this);
    // a wait that is no command's (IDLE's wait for news) stops the clock.
    void beginCommand();
    void pauseCommandClock() { m_command.running = false; }
    orvane::Task<IMAPResponse> waitForTaggedResponse(QString tag);
    orvane::Task<IMAPCapabilities> fetchCapabilities();
    orvane::Task<> startTLS();
    // Whether the server, silent on a plain connection, answers a TLS
    // handshake on a connection of its own (completed or refused alike).
    orvane::Task<bool> answersTlsHandshake();
    orvane::Task<> storeFlagsLocked(const QString &uids, FlagAction action, const QStringList &flags);
    // Removes the messages marked \Deleted: only `uids` where UIDPLUS allows.
    orvane::Task<IMAPResponse> expungeLocked(const QString &uids);
    orvane::Task<QByteArray> fetchSectionLocked(const QString &uid, const QString &section);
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
    ConnectionSecurity m_security;
    QList<QSslCertificate> m_extraCaCertificates;

    std::shared_ptr<net::SocketStream> m_stream;
    IMAPConnectionState m_state;
    IMAPCapabilities m_capabilities;
    QHash<QString, QString> m_lastCopiedUIDs;
    bool m_lastStoreTouchedAny = false;
    qint64 m_tagCounter = 0;
    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    CommandAllowance m_allowance;
    // The command under way: how long it has waited on the socket and how
    // many bytes it moved.
    struct CommandClock {
        bool running = false;
        std::chrono::nanoseconds waited{0};
        qint64 moved = 0;
    };
    CommandClock m_command;
    // What is left of the command's allowance (at most a day); none while
    // no command runs.
    std::optional<std::chrono::milliseconds> commandTimeLeft() const;
    void addCommandWait(std::chrono::steady_clock::time_point since, qint64 bytes);
    // Drops the connection of a command that overran its allowance.
    [[noreturn]] void commandOverran();
    IMAPResponseReader m_reader;
    net::AsyncMutex m_lock;
};

} // namespace orvane::imap
