#pragma once

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/ConnectionSecurity.h"
#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

struct Message;
struct MailLabel;

// Which kind of service an account talks to.
enum class EmailProvider { gmail, outlook, outlookGraph, imap, yahoo, icloud };

// Whom an account belongs to; clinicKMR and clinicTJD each name one clinic.
enum class AccountOwner { personal, clinicKMR, clinicTJD, corporate, family };

enum class AccountTier { primary, secondary, monitoring };

// An account's synchronisation state as last stored; the live state of a
// running sync belongs to the account manager.
enum class SyncState { idle, syncing, error, disabled };

template<>
struct EnumText<EmailProvider> {
    static constexpr std::pair<EmailProvider, std::string_view> cases[] = {
        {EmailProvider::gmail, "gmail"},
        {EmailProvider::outlook, "outlook"},
        {EmailProvider::outlookGraph, "outlook_graph"},
        {EmailProvider::imap, "imap"},
        {EmailProvider::yahoo, "yahoo"},
        {EmailProvider::icloud, "icloud"},
    };
};

template<>
struct EnumText<AccountOwner> {
    static constexpr std::pair<AccountOwner, std::string_view> cases[] = {
        {AccountOwner::personal, "personal"},
        {AccountOwner::clinicKMR, "clinic_kmr"},
        {AccountOwner::clinicTJD, "clinic_tjd"},
        {AccountOwner::corporate, "corporate"},
        {AccountOwner::family, "family"},
    };
};

template<>
struct EnumText<AccountTier> {
    static constexpr std::pair<AccountTier, std::string_view> cases[] = {
        {AccountTier::primary, "primary"},
        {AccountTier::secondary, "secondary"},
        {AccountTier::monitoring, "monitoring"},
    };
};

template<>
struct EnumText<SyncState> {
    static constexpr std::pair<SyncState, std::string_view> cases[] = {
        {SyncState::idle, "idle"},
        {SyncState::syncing, "syncing"},
        {SyncState::error, "error"},
        {SyncState::disabled, "disabled"},
    };
};

// One mail account: its address and name, the kind of service and the server
// endpoints, the keychain item of its OAuth token, when it last synchronised,
// and the user's choices of owner, tier, colour, order and whether it syncs.
// One row of "accounts". Build it with designated initialisers; email,
// displayName, provider, both hosts and both ports have no default.
struct Account {
    QString id = newRecordID();
    QString email;
    QString displayName;
    EmailProvider provider{};
    QString imapHost;
    qint64 imapPort = 0;
    QString smtpHost;
    qint64 smtpPort = 0;
    std::optional<QString> oauthTokenID;
    std::optional<QDateTime> lastSyncedAt;
    SyncState syncState = SyncState::idle;
    bool isEnabled = true;
    qint64 sortOrder = 0;
    AccountOwner owner = AccountOwner::personal;
    AccountTier tier = AccountTier::primary;
    QString color = AppConstants::Colors::navyHex();
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();
    // How the servers are reached; none chosen: what the port suggests (see
    // effectiveIMAPSecurity()).
    std::optional<ConnectionSecurity> imapSecurity;
    std::optional<ConnectionSecurity> smtpSecurity;
    // The name a password account logs in with on both servers, when the
    // server's login is not the address ("alice" for alice@example.org).
    // None or empty: the address.
    std::optional<QString> userName;

    enum class Columns {
        id, email, displayName, provider, imapHost, imapPort, smtpHost, smtpPort, oauthTokenID, lastSyncedAt,
        syncState, isEnabled, sortOrder, owner, tier, color, createdAt, updatedAt, imapSecurity, smtpSecurity,
        userName,
    };

    // The login of the IMAP and SMTP servers: the user name, else the address.
    QString loginName() const { return userName && !userName->isEmpty() ? *userName : email; }

    ConnectionSecurity effectiveIMAPSecurity() const
    {
        return imapSecurity.value_or(connectionsecurity::forIMAPPort(imapPort));
    }
    ConnectionSecurity effectiveSMTPSecurity() const
    {
        return smtpSecurity.value_or(connectionsecurity::forSMTPPort(smtpPort));
    }

    static const RecordTable<Account> &table();
    static QString tableName() { return table().name; }

    // A copy whose updatedAt is now; this account is not changed.
    Account updatingTimestamp() const;

    // This account's messages and labels (the children's foreign keys).
    RecordRequest<Message> messages() const;
    RecordRequest<MailLabel> labels() const;
};

} // namespace orvane
