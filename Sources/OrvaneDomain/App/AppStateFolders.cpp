#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane {

namespace {

// The provider label that marks a message as being in a folder of `role`,
// wherever its folder path points.
std::optional<QString> roleLabel(MailFolder::FolderRole role)
{
    switch (role) {
    case MailFolder::FolderRole::sent:
        return QStringLiteral("SENT");
    case MailFolder::FolderRole::drafts:
        return QStringLiteral("DRAFT");
    case MailFolder::FolderRole::trash:
        return QStringLiteral("TRASH");
    case MailFolder::FolderRole::junk:
        return QStringLiteral("SPAM");
    case MailFolder::FolderRole::archive:
        return QStringLiteral("ARCHIVE");
    default:
        return std::nullopt;
    }
}

std::shared_ptr<MailProvider> requireProvider(const AccountManager &manager, const QString &accountID)
{
    std::shared_ptr<MailProvider> provider = manager.providerFor(accountID);
    if (!provider)
        throw MailProviderError::notConnected();
    return provider;
}

} // namespace

orvane::Task<> AppState::fetchServerFolders(QString accountID)
{
    if (serverFoldersPerAccount().contains(accountID))
        co_return;
    const std::shared_ptr<MailProvider> provider = m_accountManager->providerFor(accountID);
    if (!provider)
        co_return;
    const QPointer<AppState> guard(this);
    try {
        QList<MailFolder> folders = co_await provider->listFolders();
        if (guard)
            modifyServerFoldersPerAccount([&](auto &cache) { cache.insert(accountID, std::move(folders)); });
    } catch (...) {
        qCCritical(lcAppState).noquote() << QStringLiteral("fetchServerFolders %1: %2")
                                                .arg(privateValue(accountID), errorDescription(std::current_exception()));
    }
}

orvane::Task<MailFolder> AppState::createFolder(QString name, std::optional<QString> parentPath, QString accountID)
{
    const std::shared_ptr<MailProvider> provider = requireProvider(*m_accountManager, accountID);
    const QPointer<AppState> guard(this);
    MailFolder created = co_await provider->createFolder(std::move(name), std::move(parentPath));
    if (guard)
        modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(accountID); });
    co_return created;
}

orvane::Task<MailFolder> AppState::renameFolder(MailFolder folder, QString newName, QString accountID)
{
    const std::shared_ptr<MailProvider> provider = requireProvider(*m_accountManager, accountID);
    const QPointer<AppState> guard(this);
    const QString from = folder.fullPath;
    MailFolder renamed = co_await provider->renameFolder(std::move(folder), std::move(newName));
    if (!guard)
        co_return renamed;
    modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(accountID); });
    // Left at the old path until the next sync, the rows' moves and marks
    // would go to a folder the server no longer has.
    if (renamed.fullPath != from) {
        try {
            co_await m_repository.state().renameFolderRows(accountID, from, renamed.fullPath, renamed.delimiter);
        } catch (...) {
            qCCritical(lcAppState).noquote() << QStringLiteral("renameFolder local rows: %1")
                                                    .arg(errorDescription(std::current_exception()));
        }
    }
    co_return renamed;
}

orvane::Task<> AppState::deleteFolder(MailFolder folder, QString accountID)
{
    const std::shared_ptr<MailProvider> provider = requireProvider(*m_accountManager, accountID);
    const QPointer<AppState> guard(this);
    co_await provider->deleteFolder(std::move(folder));
    if (guard)
        modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(accountID); });
}

orvane::Task<> AppState::emptyFolder(MailFolder folder, QString accountID)
{
    const std::shared_ptr<MailProvider> provider = requireProvider(*m_accountManager, accountID);
    const QPointer<AppState> guard(this);
    co_await provider->emptyFolder(folder);
    if (!guard)
        co_return;
    const QList<MailFolder> listed = serverFoldersPerAccount().value(accountID);
    modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(accountID); });
    // The deletion tells its rows (MessageChanges): the list and the
    // counts take them out in place.
    co_await deleteLocalMessages(folder, accountID, listed);
}

orvane::Task<> AppState::deleteLocalMessages(MailFolder folder, QString accountID, QList<MailFolder> serverFolders)
{
    QSet<QString> serverPaths;
    for (const MailFolder &listed : std::as_const(serverFolders))
        serverPaths.insert(listed.fullPath);
    const std::optional<QString> label = roleLabel(folder.role);
    const QPointer<AppState> guard(this);
    QStringList ids;
    try {
        ids = co_await m_repository.state().deleteFolderRows(accountID, folder.fullPath, label, serverPaths);
    } catch (...) {
        qCCritical(lcAppState).noquote()
            << QStringLiteral("emptyFolder local DB cleanup failed: %1").arg(errorDescription(std::current_exception()));
        co_return;
    }
    if (!guard || ids.isEmpty())
        co_return;
    const QSet<QString> removed(ids.cbegin(), ids.cend());
    modifyPendingRemovalIDs([&](QSet<QString> &pending) { pending.unite(removed); });
    modifyVisibleMessageIDs([&](QStringList &visible) {
        visible.removeIf([&](const QString &id) { return removed.contains(id); });
    });
    if (const std::optional<QString> selected = selectedMessageID(); selected && removed.contains(*selected))
        setSelectedMessageIDs({});
    co_await m_hooks.removeFromSpotlight(ids);
    qCInfo(lcAppState).noquote() << QStringLiteral("emptyFolder: removed %1 local messages for folder '%2'")
                                        .arg(ids.size())
                                        .arg(privateValue(folder.fullPath));
}

orvane::Task<> AppState::emptyAllTrash(std::optional<QString> onlyAccountID)
{
    co_await emptyAllFolders(MailFolder::FolderRole::trash,
                             {QStringLiteral("trash"), QStringLiteral("deleted messages"), QStringLiteral("deleted items")},
                             QStringLiteral("trash"), std::move(onlyAccountID));
}

orvane::Task<> AppState::emptyAllSpam(std::optional<QString> onlyAccountID)
{
    co_await emptyAllFolders(MailFolder::FolderRole::junk,
                             {QStringLiteral("junk"), QStringLiteral("junk e-mail"), QStringLiteral("junk email"),
                              QStringLiteral("spam")},
                             QStringLiteral("spam"), std::move(onlyAccountID));
}

orvane::Task<> AppState::emptyAllFolders(MailFolder::FolderRole role, QSet<QString> fallbackNames, QString logLabel,
                                         std::optional<QString> onlyAccountID)
{
    const QList<Account> accounts = m_parts->roster.accounts();
    const QPointer<AppState> guard(this);
    for (const Account &account : accounts) {
        if (!guard)
            co_return;
        if (!account.isEnabled || (onlyAccountID && account.id != *onlyAccountID))
            continue;
        const std::shared_ptr<MailProvider> provider = m_accountManager->providerFor(account.id);
        if (!provider)
            continue;
        try {
            const QList<MailFolder> folders = co_await provider->listFolders();
            auto chosen = std::find_if(folders.cbegin(), folders.cend(),
                                       [&](const MailFolder &folder) { return folder.role == role; });
            if (chosen == folders.cend())
                chosen = std::find_if(folders.cbegin(), folders.cend(), [&](const MailFolder &folder) {
                    return fallbackNames.contains(folder.name.toLower());
                });
            if (chosen == folders.cend())
                continue;
            const MailFolder folder = *chosen;
            co_await provider->emptyFolder(folder);
            if (!guard)
                co_return;
            modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(account.id); });
            co_await deleteLocalMessages(folder, account.id, folders);
        } catch (...) {
            qCCritical(lcAppState).noquote() << QStringLiteral("emptyAll %1 failed for %2: %3")
                                                    .arg(logLabel, privateValue(account.id),
                                                         errorDescription(std::current_exception()));
        }
    }
}

} // namespace orvane
