#pragma once

#include "OrvaneCore/Mail/MailFolder.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::imap {

// The protocol state of one IMAPConnection.
class IMAPConnectionState {
public:
    enum class Kind { disconnected, connecting, greeting, notAuthenticated, authenticated, selected, logout };

    IMAPConnectionState() = default;
    static IMAPConnectionState disconnected() { return IMAPConnectionState(Kind::disconnected); }
    static IMAPConnectionState connecting() { return IMAPConnectionState(Kind::connecting); }
    static IMAPConnectionState greeting() { return IMAPConnectionState(Kind::greeting); }
    static IMAPConnectionState notAuthenticated() { return IMAPConnectionState(Kind::notAuthenticated); }
    static IMAPConnectionState authenticated() { return IMAPConnectionState(Kind::authenticated); }
    static IMAPConnectionState selected(QString folder)
    {
        return IMAPConnectionState(Kind::selected, std::move(folder));
    }
    static IMAPConnectionState logout() { return IMAPConnectionState(Kind::logout); }

    Kind kind() const { return m_kind; }
    // The selected mailbox; empty in every other state.
    const QString &folder() const { return m_folder; }

    // The case name, and for selected the folder: selected(folder: "INBOX").
    QString description() const;

    bool operator==(const IMAPConnectionState &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::selected || m_folder == other.m_folder);
    }

private:
    explicit IMAPConnectionState(Kind kind, QString folder = {}) : m_kind(kind), m_folder(std::move(folder)) {}

    Kind m_kind = Kind::disconnected;
    QString m_folder;
};

// One command's outcome: its completion (or a continuation request) and the
// lines that came before it. Server data stays bytes: a line is decoded only
// where a parser needs text from it.
struct IMAPResponse {
    enum class Status { ok, no, bad, bye, untagged, continuation };

    std::optional<QString> tag;
    Status status = Status::untagged;
    // The completion line after the tag and one blank (it begins with the
    // status word), or the text after "+ " of a continuation request.
    QString text;
    // Untagged lines without their "* ", literals inline; other stray lines
    // whole.
    QList<QByteArray> data;
};

// The server's capability tokens, matched whole and case-sensitively.
struct IMAPCapabilities {
    QSet<QString> raw;

    bool supportsIdle() const { return raw.contains(QStringLiteral("IDLE")); }
    bool supportsCondstore() const { return raw.contains(QStringLiteral("CONDSTORE")); }
    bool supportsQResync() const { return raw.contains(QStringLiteral("QRESYNC")); }
    bool supportsMove() const { return raw.contains(QStringLiteral("MOVE")); }
    bool supportsLiteralPlus() const { return raw.contains(QStringLiteral("LITERAL+")); }
    bool supportsCompression() const { return raw.contains(QStringLiteral("COMPRESS=DEFLATE")); }
    bool supportsNamespace() const { return raw.contains(QStringLiteral("NAMESPACE")); }
    bool supportsSort() const { return raw.contains(QStringLiteral("SORT")); }
    bool supportsThread() const { return raw.contains(QStringLiteral("THREAD=REFERENCES")); }
    bool supportsStartTLS() const { return raw.contains(QStringLiteral("STARTTLS")); }
    bool supportsID() const { return raw.contains(QStringLiteral("ID")); }
    bool supportsGmailExtensions() const { return raw.contains(QStringLiteral("X-GM-EXT-1")); }
    bool supportsUidPlus() const { return raw.contains(QStringLiteral("UIDPLUS")); }

    // Every "AUTH=" token without its prefix, in no particular order.
    QStringList authMechanisms() const;

    bool operator==(const IMAPCapabilities &) const = default;
};

// The counters of a SELECT or EXAMINE answer; 0 means not reported.
struct FolderStatus {
    qint64 messageCount = 0;
    qint64 recentCount = 0;
    qint64 unseenCount = 0;
    qint64 uidValidity = 0;
    qint64 uidNext = 0;
    qint64 highestModSeq = 0;

    bool operator==(const FolderStatus &) const = default;
};

// One LIST entry. `name` is the mailbox name as text (decoded from the wire's
// modified UTF-7); the connection encodes it again when it sends it.
struct IMAPFolderInfo {
    QString name;
    QString delimiter;
    QSet<QString> attributes;

    // Attributes are case-insensitive on the wire ("\\NoSelect" is
    // "\\Noselect"), and a \\NonExistent mailbox cannot be selected either.
    bool isSelectable() const;
    bool hasChildren() const { return attributes.contains(QStringLiteral("\\HasChildren")); }
    MailFolder::FolderRole folderRole() const;

    bool operator==(const IMAPFolderInfo &) const = default;
};

// One FETCH response: its lines from the sequence number on, joined by LF,
// literals inline.
struct IMAPFetchResult {
    qint64 sequenceNumber = 0;
    QByteArray rawData;

    bool operator==(const IMAPFetchResult &) const = default;
};

enum class FlagAction { add, remove, replace };

} // namespace orvane::imap
