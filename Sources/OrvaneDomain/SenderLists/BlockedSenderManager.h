#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Accounts/Observed.h"
#include "OrvaneDomain/App/BootstrapServices.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;

// The user's blocked sender domains and the allow list of addresses and
// domains whose mail always gets through. The entries live in
// "blocked_senders"; the list is read once at start-up and kept in memory
// with the lookup sets the new-message pipeline asks about every sender.
//
// Main thread only. Nothing throws: a failed change is logged and its
// description kept in lastError, which nothing clears; a failed load leaves
// everything as it was. A change reaches the list and the sets only after
// its statement has succeeded; a lookup never waits.
class BlockedSenderManager final : public QObject, public BlockedSenderLookup, public BlockedSenderLoader {
    Q_OBJECT

public:
    enum class EntryType { address, domain, whitelistAddress, whitelistDomain };

    static QString rawValue(EntryType type);
    // Any text that is none of the four reads as an address block.
    static EntryType entryTypeFromRaw(const std::optional<QString> &raw);

    struct BlockedEntry {
        QString id;
        QString value;
        QDateTime blockedAt;
        std::optional<QString> reason;
        EntryType entryType = EntryType::address;

        // A new entry: a fresh upper-case UUID, the value in lower case (not
        // trimmed), stamped now.
        static BlockedEntry make(const QString &value, EntryType entryType = EntryType::address,
                                 std::optional<QString> reason = std::nullopt);

        bool operator==(const BlockedEntry &) const = default;
    };

    struct DomainValidationResult {
        bool isValid = false;
        std::optional<QString> error;

        bool operator==(const DomainValidationResult &) const = default;
    };

    static const QLoggingCategory &logger();
    // The domain both sentences of the domain check offer as an example.
    static QString exampleDomain() { return QStringLiteral("example.com"); }

    explicit BlockedSenderManager(DatabaseManager &database, QObject *parent = nullptr);

    const std::optional<QString> &lastError() const { return *m_lastError; }
    // Newest first, all four types.
    const QList<BlockedEntry> &blockedEntries() const { return *m_blockedEntries; }

    orvane::Task<> loadBlockedSenders() override;
    // From memory only: an allowed address or domain wins over any block;
    // domains match exactly (no subdomains).
    bool isBlocked(const QString &address) const override;
    // Judges a typed domain; hands back no cleaned text.
    static DomainValidationResult validateDomainEntry(const QString &value);
    // Without the spaces and tabs at both ends; line breaks stay.
    static QString trimmedBlanks(const QString &text);

    // The adds neither trim nor check. An allow replaces a block of the same
    // value; otherwise a value the table already holds keeps its row, and the
    // list and the sets stay as they are.
    orvane::Task<> block(QString value, EntryType entryType, std::optional<QString> reason);
    orvane::Task<> blockDomain(QString domain, std::optional<QString> reason = std::nullopt);
    orvane::Task<> allowDomain(QString domain);
    orvane::Task<> allowAddress(QString address);
    // Removes the value whatever its type.
    orvane::Task<> unblock(QString value);

Q_SIGNALS:
    void lastErrorChanged();
    void blockedEntriesChanged();

private:
    void rebuildSets();

    DatabaseManager &m_database;
    Observed<std::optional<QString>> m_lastError;
    Observed<QList<BlockedEntry>> m_blockedEntries;
    BlockedSenderSets m_sets;
};

} // namespace orvane
