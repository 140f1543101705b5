#include "OrvaneDomain/AccountSetup/AccountRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Providers/WellKnownProvider.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QMutex>
#include <QVariantMap>

#include <algorithm>

namespace orvane {

namespace {

using Entries = QHash<QString, QHash<QString, QString>>;

const QString kEmail = QStringLiteral("email");
const QString kProvider = QStringLiteral("provider");
const QString kUserName = QStringLiteral("userName");

QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}

// The stored registry as it is; empty when the value is not a map.
QVariantMap storedMap()
{
    const std::optional<QVariant> stored = UserDefaults::standard().object(AccountRegistry::registryKey());
    if (!stored || stored->typeId() != QMetaType::QVariantMap)
        return {};
    return stored->toMap();
}

// The text members of the entries that are maps. What cannot be read is
// left out alone: it must not hide the other accounts from recovery.
Entries load()
{
    Entries entries;
    const QVariantMap map = storedMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        QHash<QString, QString> members;
        const QVariantMap entry = it.value().toMap();
        for (auto member = entry.cbegin(); member != entry.cend(); ++member) {
            if (member.value().typeId() == QMetaType::QString)
                members.insert(member.key(), member.value().toString());
        }
        entries.insert(it.key(), members);
    }
    return entries;
}

// Changes one entry and stores the registry; the other entries, readable
// or not, are written back as they were.
template<typename Change>
void update(Change change)
{
    QVariantMap map = storedMap();
    change(map);
    UserDefaults::standard().set(AccountRegistry::registryKey(), map);
}

std::optional<WellKnownProvider> catalogueEntry(EmailProvider provider)
{
    switch (provider) {
    case EmailProvider::gmail:
        return WellKnownProvider::gmail();
    case EmailProvider::outlook:
    case EmailProvider::outlookGraph:
        return WellKnownProvider::outlookMicrosoft();
    case EmailProvider::yahoo:
        return WellKnownProvider::yahoo();
    case EmailProvider::icloud:
        return WellKnownProvider::icloud();
    case EmailProvider::imap:
        return std::nullopt;
    }
    return std::nullopt;
}

QString keychainProviderText(EmailProvider provider)
{
    switch (provider) {
    case EmailProvider::gmail:
        return QStringLiteral("gmail");
    case EmailProvider::outlook:
    case EmailProvider::outlookGraph:
        return QStringLiteral("graph");
    // Yahoo and iCloud accounts are added with a password, which setup
    // stores under the password item's name whatever the account's kind.
    case EmailProvider::imap:
    case EmailProvider::yahoo:
    case EmailProvider::icloud:
        return QStringLiteral("imap");
    }
    return QStringLiteral("imap");
}

} // namespace

QString AccountRegistry::registryKey()
{
    return AppConstants::bundleIdentifier() + QStringLiteral(".accountRegistry");
}

void AccountRegistry::backupAccount(const Account &account)
{
    QMutexLocker locker(&registryLock());
    QVariantMap entry{{kEmail, account.email}, {kProvider, toString(account.provider)}};
    // A rebuilt row without it would log in with the address, which such a
    // server refuses.
    if (account.userName && !account.userName->isEmpty())
        entry.insert(kUserName, *account.userName);
    update([&](QVariantMap &map) { map.insert(account.id, entry); });
}

void AccountRegistry::remove(const QString &accountID)
{
    QMutexLocker locker(&registryLock());
    update([&](QVariantMap &map) { map.remove(accountID); });
}

QStringList AccountRegistry::missingAccounts(const QSet<QString> &presentIDs)
{
    QMutexLocker locker(&registryLock());
    const Entries entries = load();
    QStringList missing;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (presentIDs.contains(it.key()))
            continue;
        const auto email = it.value().constFind(kEmail);
        if (email != it.value().cend())
            missing.append(*email);
    }
    return missing;
}

QList<RecoverableAccount> AccountRegistry::recoverableAccounts()
{
    Entries entries;
    {
        QMutexLocker locker(&registryLock());
        entries = load();
    }
    QList<RecoverableAccount> accounts;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const auto email = it.value().constFind(kEmail);
        const auto providerText = it.value().constFind(kProvider);
        if (email == it.value().cend() || providerText == it.value().cend())
            continue;
        const std::optional<EmailProvider> provider = fromString<EmailProvider>(*providerText);
        if (!provider)
            continue;
        const auto userName = it.value().constFind(kUserName);
        accounts.append({it.key(), *email, *provider,
                         userName != it.value().cend() ? std::optional<QString>(*userName) : std::nullopt});
    }
    const auto scalars = [](const QString &text) { return text.normalized(QString::NormalizationForm_D).toUcs4(); };
    std::stable_sort(accounts.begin(), accounts.end(), [&](const RecoverableAccount &a, const RecoverableAccount &b) {
        return scalars(a.email) < scalars(b.email);
    });
    return accounts;
}

Account RecoverableAccount::makeAccount() const
{
    const std::optional<WellKnownProvider> servers = catalogueEntry(provider);
    return Account{
        .id = id,
        .email = email,
        .displayName = email,
        .provider = provider,
        .imapHost = servers ? servers->imapHost : QString(),
        .imapPort = servers ? qint64(servers->imapPort) : 993,
        .smtpHost = servers ? servers->smtpHost : QString(),
        .smtpPort = servers ? qint64(servers->smtpPort) : 465,
        .oauthTokenID = AppConstants::keychainService() + QLatin1Char('.') + keychainProviderText(provider) +
                        QLatin1Char('.') + id,
        .lastSyncedAt = std::nullopt,
        .syncState = SyncState::idle,
        .isEnabled = true,
        .sortOrder = 0,
        .userName = userName,
    };
}

} // namespace orvane
