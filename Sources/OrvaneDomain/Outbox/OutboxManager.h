#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Accounts/Observed.h"
#include "OrvaneDomain/App/OutboxCounts.h"
#include "OrvaneDomain/Outbox/OutboxItem.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneDomain/Outbox/PHIPAScanner.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

class AccountManager;

// The outgoing-mail queue: every outgoing message is a row of the messages
// table in an outbox state, and this object keeps the counters and list the
// views show and the per-account health-information policy applied before a
// draft is queued or sent.
//
// One instance (shared()), created on first use on the main thread and used
// only there. Tracked fields announce a change only when the value differs;
// outboxItems (no equality) and in-place changes of the policy map always
// announce.
class OutboxManager : public OutboxCounts {
    Q_OBJECT
    Q_PROPERTY(qint64 pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(qint64 activeCount READ activeCount NOTIFY activeCountChanged)
    Q_PROPERTY(qint64 failedCount READ failedCount NOTIFY failedCountChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    using PHIPAPolicy = orvane::PHIPAPolicy;
    using PHIPAAlert = orvane::PHIPAAlert;

    static OutboxManager &shared();
    // Tests only: the next shared() builds a fresh instance.
    static void resetSharedForTesting();

    static const QLoggingCategory &logger();
    // The setting that turns the outgoing scan on; registered default on.
    static QString scanOutgoingKey() { return QStringLiteral("phipaScanOutgoing"); }
    // Comma-separated addresses of the accounts whose drafts are blocked
    // when the scan finds health information.
    static QString clinicalEmailsKey() { return QStringLiteral("phipaClinicalEmails"); }

    ~OutboxManager() override;

    // --- Observed state.
    qint64 pendingCount() const override { return *m_pendingCount; }
    qint64 activeCount() const { return *m_activeCount; }
    qint64 failedCount() const override { return *m_failedCount; }
    bool isProcessing() const { return *m_isProcessing; }
    const QList<OutboxItem> &outboxItems() const { return *m_outboxItems; }
    const std::optional<QString> &lastError() const { return *m_lastError; }

    // The scanner the policy gate uses, with the default configuration.
    PHIPAScanner &phipaScanner() const { return *m_phipaScanner; }

    // --- Health-information policy.

    // Stores `policy` for the id (replacing an earlier one), or removes the
    // entry when none is given. Any id is accepted.
    void setPHIPAPolicyOverride(std::optional<PHIPAPolicy> policy, const QString &accountID);
    // The stored policy, else warn.
    PHIPAPolicy phipaPolicy(const Account &account) const;
    const QHash<QString, PHIPAPolicy> &phipaPolicyOverrides() const { return *m_phipaPolicyOverrides; }

    // Gives block to each of `accounts` whose address is listed in
    // clinicalEmailsKey(), ignoring case and blanks. Others keep their entry.
    void seedClinicalPolicies(const QList<Account> &accounts);
    // Seeds from the manager's accounts now and again at every change of
    // its account list, so an account added or restored while the program
    // runs is blocked at once rather than from the next launch. Following a
    // second manager stops following the first.
    void followAccounts(AccountManager &accountManager);

    // The compose window's check before it hands a draft over: the account
    // must exist (else authenticationRequired, and nothing is scanned); then
    // the policy check's answer. A caller holds the send on any alert.
    orvane::Task<std::optional<PHIPAAlert>> preflightPHIPAPolicy(QString accountID, ComposeDraft draft);

    // The steps the queue itself runs at enqueue and send time.

    // The account row; authenticationRequired when there is none.
    orvane::Task<Account> loadAccount(QString id);
    // Scans the draft when the switch is on or the account has a policy
    // entry; each detection is audited, and the policy decides the answer.
    // Never fails.
    orvane::Task<std::optional<PHIPAAlert>> phipaAlert(Account account, ComposeDraft draft);
    // Fails with sendFailed under a blocking alert; logs a warning alert.
    orvane::Task<> enforcePHIPAPolicy(Account account, ComposeDraft draft);

Q_SIGNALS:
    void pendingCountChanged();
    void activeCountChanged();
    void failedCountChanged();
    void isProcessingChanged();
    void outboxItemsChanged();
    void lastErrorChanged();
    void phipaPolicyOverridesChanged();

private:
    OutboxManager();

    QString lastErrorText() const { return m_lastError->value_or(QString()); }

    Observed<qint64> m_pendingCount;
    Observed<qint64> m_activeCount;
    Observed<qint64> m_failedCount;
    Observed<bool> m_isProcessing;
    Observed<QList<OutboxItem>, false> m_outboxItems;
    Observed<std::optional<QString>> m_lastError;
    // Shared with scans running on the pool, which may outlive a reset in tests.
    const std::shared_ptr<PHIPAScanner> m_phipaScanner;
    // In memory only: empty at every launch.
    Observed<QHash<QString, PHIPAPolicy>> m_phipaPolicyOverrides;
    QMetaObject::Connection m_accountsConnection;
};

} // namespace orvane
