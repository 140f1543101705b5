#include "OrvaneUI/MessageDetail/MultiSelectionActions.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcMultiSelection, "MessageDetail")
}

MultiSelectionActions::MultiSelectionActions(QObject *parent)
    : QObject(parent),
      m_bulkMover([](QStringList ids, QString folder) -> orvane::Task<> {
          co_await MessageRepository::shared().state().bulkMoveToFolder(std::move(ids), std::move(folder));
      })
{
}

void MultiSelectionActions::setAppState(AppState *state)
{
    if (m_appState == state)
        return;
    disconnect(m_selectionConnection);
    for (const QMetaObject::Connection &connection : std::as_const(m_folderConnections))
        disconnect(connection);
    m_folderConnections.clear();
    m_appState = state;
    if (state) {
        m_selectionConnection =
            connect(state, &AppState::selectedMessageIDsChanged, this, &MultiSelectionActions::countChanged);
        for (auto changed : {&AppState::serverFoldersPerAccountChanged, &AppState::selectedFolderPathChanged,
                             &AppState::accountsChanged})
            m_folderConnections.append(connect(state, changed, this, &MultiSelectionActions::moveEntriesChanged));
    }
    Q_EMIT appStateChanged();
    Q_EMIT countChanged();
    Q_EMIT moveEntriesChanged();
}

int MultiSelectionActions::count() const
{
    return m_appState ? int(m_appState->selectedMessageIDs().size()) : 0;
}

std::optional<QString> MultiSelectionActions::foldersAccount() const
{
    if (!m_appState)
        return std::nullopt;
    QSet<QString> ids;
    for (const Account &account : m_appState->accounts())
        ids.insert(account.id);
    if (const std::optional<QString> scoped = ViewSelection::parse(m_appState->selectedFolderPath()).scopedAccount(ids))
        return scoped;
    if (ids.size() == 1)
        return *ids.cbegin();
    return std::nullopt;
}

QStringList MultiSelectionActions::accountFolderPaths(const QString &accountID) const
{
    return m_appState ? sidebarServerFolderPaths(m_appState->serverFoldersPerAccount().value(accountID)) : QStringList();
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
    if (m_appState)
        m_appState->toggleReadSelected();
}

void MultiSelectionActions::pin()
{
    if (m_appState)
        m_appState->pinSelected();
}

void MultiSelectionActions::star()
{
    if (m_appState)
        m_appState->toggleStarSelected();
}

void MultiSelectionActions::archive()
{
    if (m_appState)
        m_appState->archiveSelected();
}

void MultiSelectionActions::deleteSelected()
{
    if (m_appState)
        m_appState->deleteSelected();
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
    const QPointer<AppState> state = m_appState;
    if (!state || state->selectedMessageIDs().isEmpty())
        co_return;
    const QSet<QString> selected = state->selectedMessageIDs();
    // A copy kept in this frame: the summary may go while the reads run.
    const BulkMover mover = m_bulkMover;
    // Where each message is on its server, read before the rows change: the
    // server moves it from there.
    QSet<QString> ids;
    QHash<QString, ServerLocation> locations;
    QMap<QString, QString> previousFolders;
    for (const QString &id : selected) {
        std::optional<Message> stored;
        try {
            stored = co_await MessageRepository::shared().messages().fetchMessage(id);
        } catch (const std::exception &) {
            continue;
        }
        if (!stored || stored->accountID != accountID)
            continue;
        ids.insert(id);
        locations.insert(id, ServerLocation{stored->folderPath, stored->providerUID});
        previousFolders.insert(id, stored->folderPath.value_or(QString()).isEmpty() ? u"INBOX"_s : *stored->folderPath);
    }
    if (!state || ids.isEmpty())
        co_return;
    state->setSelectedMessageIDs({});
    state->modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    if (!co_await moveRows(mover, state, QStringList(ids.cbegin(), ids.cend()), path) || !state)
        co_return;
    // Offered for undo once the rows have moved, like an archive.
    state->recordUndoAction(UndoableAction::moved(ids, std::move(previousFolders)));
    state->appendPropagationTask(AccountTaskHandle::start(
        [state, ids, path, locations](CancellationToken token) -> orvane::Task<> {
            if (state)
                co_await state->propagateToServer(ids, path, locations, std::move(token));
        },
        u"MultiSelectionActions server move"_s));
}

orvane::Task<> MultiSelectionActions::moveSelectedAsync(StandardFolder folder)
{
    const QPointer<AppState> state = m_appState;
    if (!state || state->selectedMessageIDs().isEmpty())
        co_return;
    const QSet<QString> ids = state->selectedMessageIDs();
    switch (folder) {
    case StandardFolder::inbox:
        co_await state->moveToInboxAsync(ids);
        break;
    case StandardFolder::trash:
        co_await state->deleteSelectedAsync();
        break;
    case StandardFolder::archive:
        co_await state->archiveSelectedAsync();
        break;
    case StandardFolder::spam:
        co_await state->markAsSpamSelectedAsync();
        break;
    case StandardFolder::sent:
    case StandardFolder::outbox:
    case StandardFolder::drafts: {
        const QStringList list(ids.cbegin(), ids.cend());
        state->setSelectedMessageIDs({});
        state->modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
        // The list drops the rows now; the repository catches up on its own.
        orvane::detach(bulkMove(list, rawValue(folder)), u"MultiSelectionActions.bulkMove"_s);
        break;
    }
    }
}

orvane::Task<> MultiSelectionActions::bulkMove(QStringList ids, QString folder)
{
    // The mover is copied before the first suspension: the summary may go
    // while the write runs.
    co_await moveRows(m_bulkMover, m_appState, std::move(ids), std::move(folder));
}

orvane::Task<bool> MultiSelectionActions::moveRows(BulkMover mover, QPointer<AppState> state, QStringList ids,
                                                   QString folder)
{
    try {
        co_await mover(std::move(ids), std::move(folder));
    } catch (const std::exception &error) {
        const auto *ours = dynamic_cast<const OrvaneError *>(&error);
        qCCritical(lcMultiSelection).noquote()
            << u"Move failed: %1"_s.arg(ours ? ours->description() : QString::fromUtf8(error.what()));
        if (state)
            state->setTransientError(u"Could not move messages."_s);
        co_return false;
    }
    co_return true;
}

} // namespace orvane
