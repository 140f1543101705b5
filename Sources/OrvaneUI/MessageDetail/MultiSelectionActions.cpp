#include "OrvaneUI/MessageDetail/MultiSelectionActions.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/ServerFolderCache.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcMultiSelection, "MessageDetail")
}

MultiSelectionActions::MultiSelectionActions(QObject *parent) : QObject(parent) {}

void MultiSelectionActions::setBulkMover(BulkMover mover)
{
    m_bulkMover = std::move(mover);
    m_hasOwnMover = true;
}

void MultiSelectionActions::useServices(ViewServices services)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_services = std::move(services);
    if (!m_hasOwnMover) {
        m_bulkMover = nullptr;
        if (MessageRepository *repository = m_services.repository) {
            m_bulkMover = [repository](QStringList ids, QString folder,
                                       MessageWriting::AlsoWrite also) -> orvane::Task<> {
                co_await repository->state().bulkMoveToFolder(std::move(ids), std::move(folder), std::move(also));
            };
        }
    }
    if (m_services.selection) {
        m_connections.append(connect(m_services.selection, &MessageSelection::messageIDsChanged, this,
                                     &MultiSelectionActions::countChanged));
        m_connections.append(connect(m_services.selection, &MessageSelection::folderPathChanged, this,
                                     &MultiSelectionActions::moveEntriesChanged));
    }
    if (m_services.serverFolders)
        m_connections.append(connect(m_services.serverFolders, &ServerFolderCache::foldersChanged, this,
                                     &MultiSelectionActions::moveEntriesChanged));
    if (m_services.accounts)
        m_connections.append(connect(m_services.accounts, &AccountRoster::accountsChanged, this,
                                     &MultiSelectionActions::moveEntriesChanged));
    Q_EMIT countChanged();
    Q_EMIT moveEntriesChanged();
}

int MultiSelectionActions::count() const
{
    return m_services.selection ? int(m_services.selection->messageIDs().size()) : 0;
}

std::optional<QString> MultiSelectionActions::foldersAccount() const
{
    if (!m_services.selection || !m_services.accounts)
        return std::nullopt;
    QSet<QString> ids;
    for (const Account &account : m_services.accounts->accounts())
        ids.insert(account.id);
    if (const std::optional<QString> scoped =
            ViewSelection::parse(m_services.selection->folderPath()).scopedAccount(ids))
        return scoped;
    if (ids.size() == 1)
        return *ids.cbegin();
    return std::nullopt;
}

QStringList MultiSelectionActions::accountFolderPaths(const QString &accountID) const
{
    return m_services.serverFolders ? sidebarServerFolderPaths(m_services.serverFolders->foldersOf(accountID))
                                    : QStringList();
}

QVariantList MultiSelectionActions::moveEntries() const
{
    QVariantList entries;
    for (StandardFolder folder : allStandardFolders())
        entries.append(QVariantMap{{u"title"_s, displayName(folder)}, {u"folder"_s, rawValue(folder)}});
    if (const std::optional<QString> account = foldersAccount())
        for (const QString &path : accountFolderPaths(*account))
            entries.append(QVariantMap{{u"title"_s, path}, {u"folder"_s, path}});
    return entries;
}

void MultiSelectionActions::toggleRead()
{
    m_services.run(MailCommand::toggleRead);
}

void MultiSelectionActions::pin()
{
    m_services.run(MailCommand::pin);
}

void MultiSelectionActions::star()
{
    m_services.run(MailCommand::toggleStar);
}

void MultiSelectionActions::archive()
{
    m_services.run(MailCommand::archive);
}

void MultiSelectionActions::deleteSelected()
{
    m_services.run(MailCommand::trash);
}

void MultiSelectionActions::moveSelected(const QString &folder)
{
    if (const std::optional<StandardFolder> standard = standardFolderFromRawValue(folder))
        orvane::detach(moveSelectedAsync(*standard), u"MultiSelectionActions.move"_s);
    else if (const std::optional<QString> account = foldersAccount(); account && accountFolderPaths(*account).contains(folder))
        orvane::detach(moveSelectedToAccountFolder(*account, folder), u"MultiSelectionActions.move"_s);
}

orvane::Task<> MultiSelectionActions::moveSelectedToAccountFolder(QString accountID, QString path)
{
    // Copies kept in this frame: the summary may go while the reads run.
    const ViewServices services = m_services;
    const BulkMover mover = m_bulkMover;
    if (!services.selection || !services.repository || services.selection->messageIDs().isEmpty())
        co_return;
    const QSet<QString> selected = services.selection->messageIDs();
    // The account's messages and the folder each was in, for the undo; where
    // each is on its server is read in the move's own write.
    QSet<QString> ids;
    QMap<QString, QString> previousFolders;
    for (const QString &id : selected) {
        std::optional<Message> stored;
        try {
            stored = co_await services.repository->messages().fetchMessage(id);
        } catch (const std::exception &) {
            continue;
        }
        if (!stored || stored->accountID != accountID)
            continue;
        ids.insert(id);
        previousFolders.insert(id, stored->folderPath.value_or(QString()).isEmpty() ? u"INBOX"_s : *stored->folderPath);
    }
    if (!services.selection || ids.isEmpty())
        co_return;
    services.selection->setMessageIDs({});
    if (services.hideFromList)
        services.hideFromList(ids, true);
    // The server moves are stored with the rows' own write, and sent once it is done.
    const auto serverMoves = std::make_shared<QList<PendingServerChange>>();
    if (!co_await moveRows(mover, services, QStringList(ids.cbegin(), ids.cend()), path,
                           services.storeMoves ? services.storeMoves(path, serverMoves)
                                               : MessageWriting::AlsoWrite()))
        co_return;
    // Offered for undo once the rows have moved, like an archive.
    if (services.undoOffer)
        services.undoOffer->record(UndoableAction::moved(ids, std::move(previousFolders)));
    if (services.sendMoves)
        services.sendMoves(std::move(*serverMoves), u"MultiSelectionActions server move"_s);
}

orvane::Task<> MultiSelectionActions::moveSelectedAsync(StandardFolder folder)
{
    const ViewServices services = m_services;
    if (!services.selection || services.selection->messageIDs().isEmpty())
        co_return;
    const QSet<QString> ids = services.selection->messageIDs();
    switch (folder) {
    case StandardFolder::inbox:
        if (services.moveToInbox)
            co_await services.moveToInbox(ids);
        break;
    case StandardFolder::trash:
        co_await services.await(MailCommand::trash);
        break;
    case StandardFolder::archive:
        co_await services.await(MailCommand::archive);
        break;
    case StandardFolder::spam:
        co_await services.await(MailCommand::markAsSpam);
        break;
    case StandardFolder::sent:
    case StandardFolder::outbox:
    case StandardFolder::drafts: {
        const QStringList list(ids.cbegin(), ids.cend());
        services.selection->setMessageIDs({});
        if (services.hideFromList)
            services.hideFromList(ids, true);
        // The list drops the rows now; the repository catches up on its own.
        orvane::detach(bulkMove(list, rawValue(folder)), u"MultiSelectionActions.bulkMove"_s);
        break;
    }
    }
}

orvane::Task<> MultiSelectionActions::bulkMove(QStringList ids, QString folder)
{
    // The mover and the services are copied before the first suspension:
    // the summary may go while the write runs.
    co_await moveRows(m_bulkMover, m_services, std::move(ids), std::move(folder));
}

orvane::Task<bool> MultiSelectionActions::moveRows(BulkMover mover, ViewServices services, QStringList ids,
                                                   QString folder, MessageWriting::AlsoWrite also)
{
    if (!mover)
        co_return false;
    try {
        co_await mover(std::move(ids), std::move(folder), std::move(also));
    } catch (const std::exception &error) {
        const auto *ours = dynamic_cast<const OrvaneError *>(&error);
        qCCritical(lcMultiSelection).noquote()
            << u"Move failed: %1"_s.arg(ours ? ours->description() : QString::fromUtf8(error.what()));
        services.showTransientError(u"Could not move messages."_s);
        co_return false;
    }
    co_return true;
}

} // namespace orvane
