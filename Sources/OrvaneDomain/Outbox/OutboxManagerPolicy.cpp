// The outbox's health-information policy gate: per-account policies, the
// check that scans a draft and audits what it finds, and the send-time
// enforcement.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QPointer>

namespace orvane {

using namespace Qt::StringLiterals;

void OutboxManager::setPHIPAPolicyOverride(std::optional<PHIPAPolicy> policy, const QString &accountID)
{
    if (policy)
        m_phipaPolicyOverrides.insert(accountID, *policy);
    else if (m_phipaPolicyOverrides->contains(accountID))
        m_phipaPolicyOverrides.remove(accountID);
}

OutboxManager::PHIPAPolicy OutboxManager::phipaPolicy(const Account &account) const
{
    return m_phipaPolicyOverrides->value(account.id, PHIPAPolicy::warn);
}

void OutboxManager::seedClinicalPolicies(const QList<Account> &accounts)
{
    const QString listed = UserDefaults::standard().stringForKey(clinicalEmailsKey());
    QSet<QString> addresses;
    for (const QString &piece : listed.split(u',', Qt::SkipEmptyParts)) {
        const QString address = piece.trimmed().toLower();
        // A piece of blanks alone names nobody; it must not match an
        // account whose address is empty.
        if (!address.isEmpty())
            addresses.insert(address);
    }
    if (addresses.isEmpty())
        return;
    for (const Account &account : accounts) {
        if (addresses.contains(account.email.toLower()))
            setPHIPAPolicyOverride(PHIPAPolicy::block, account.id);
    }
}

void OutboxManager::followAccounts(AccountManager &accountManager)
{
    disconnect(m_accountsConnection);
    QPointer<AccountManager> followed(&accountManager);
    m_accountsConnection = connect(&accountManager, &AccountManager::accountsChanged, this, [this, followed]() {
        if (followed)
            seedClinicalPolicies(followed->accounts());
    });
    seedClinicalPolicies(accountManager.accounts());
}

orvane::Task<Account> OutboxManager::loadAccount(QString id)
{
    std::optional<Account> account = co_await m_database.read(
        [id](DatabaseConnection &db) { return records::fetchOne<Account>(db, id); });
    if (!account)
        throw MailProviderError::authenticationRequired();
    co_return std::move(*account);
}

orvane::Task<std::optional<OutboxManager::PHIPAAlert>> OutboxManager::phipaAlert(Account account, ComposeDraft draft)
{
    // An entry of any policy, allow included, means the account is watched
    // even with the switch off.
    const bool hasEntry = m_phipaPolicyOverrides->contains(account.id);
    const bool scanOn = UserDefaults::standard().boolValue(scanOutgoingKey()).value_or(true);
    if (!scanOn && !hasEntry)
        co_return std::nullopt;

    // The HTML goes in with its tags: text hidden in markup still counts.
    const QString body = draft.textBody + u'\n' + draft.htmlBody.value_or(QString());
    QStringList attachmentNames;
    for (const DraftAttachment &attachment : draft.attachments)
        attachmentNames.append(attachment.filename);

    const std::shared_ptr<PHIPAScanner> scanner = m_phipaScanner;
    QPointer<OutboxManager> guard(this);
    const PHIPAScanner::ScanResult result = co_await runOnPool(
        [scanner, subject = draft.subject, body, attachmentNames]() { return scanner->scan(subject, body, attachmentNames); });
    if (!result.containsPHI)
        co_return std::nullopt;

    // Only the recommendation is recorded: the matched text stays in the scanner.
    SecurityAuditLog &audit = SecurityAuditLog::shared();
    audit.log(SecurityAuditLog::EventType::phiDetected,
              u"PHIPA scan detected PHI in outgoing draft: "_s + result.recommendation, account.id);

    // Read after the scan: a change made meanwhile decides the outcome.
    const PHIPAPolicy policy = guard ? guard->phipaPolicy(account) : PHIPAPolicy::warn;
    switch (policy) {
    case PHIPAPolicy::allow:
        co_return std::nullopt;
    case PHIPAPolicy::warn:
        co_return PHIPAAlert{PHIPAAlert::Severity::warning, result.recommendation, account.id};
    case PHIPAPolicy::block:
        audit.log(SecurityAuditLog::EventType::phiSendBlocked,
                  u"PHIPA policy blocked outgoing draft: "_s + result.recommendation, account.id);
        co_return PHIPAAlert{PHIPAAlert::Severity::blocking, result.recommendation, account.id};
    }
    co_return std::nullopt;
}

orvane::Task<> OutboxManager::enforcePHIPAPolicy(Account account, ComposeDraft draft)
{
    const std::optional<PHIPAAlert> alert = co_await phipaAlert(account, std::move(draft));
    if (!alert)
        co_return;
    if (alert->severity == PHIPAAlert::Severity::blocking)
        throw MailProviderError::sendFailed(alert->message);
    // Both values are public on purpose: an account id and a fixed sentence.
    qCCritical(logger()).noquote() << u"PHIPA warning for account %1: %2"_s.arg(account.id, alert->message);
}

orvane::Task<std::optional<OutboxManager::PHIPAAlert>> OutboxManager::preflightPHIPAPolicy(QString accountID,
                                                                                          ComposeDraft draft)
{
    QPointer<OutboxManager> guard(this);
    Account account = co_await loadAccount(std::move(accountID));
    if (!guard)
        co_return std::nullopt;
    co_return co_await guard->phipaAlert(std::move(account), std::move(draft));
}

} // namespace orvane
