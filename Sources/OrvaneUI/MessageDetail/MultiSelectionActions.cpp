#include "OrvaneUI/MessageDetail/MultiSelectionActions.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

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
    m_appState = state;
    if (state)
        m_selectionConnection =
            connect(state, &AppState::selectedMessageIDsChanged, this, &MultiSelectionActions::countChanged);
    Q_EMIT appStateChanged();
    Q_EMIT countChanged();
}

int MultiSelectionActions::count() const
{
    return m_appState ? int(m_appState->selectedMessageIDs().size()) : 0;
}

QVariantList MultiSelectionActions::moveEntries() const
{
    QVariantList entries;
    for (StandardFolder folder : allStandardFolders())
        entries.append(QVariantMap{{u"title"_s, displayName(folder)}, {u"folder"_s, rawValue(folder)}});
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
    const QPointer<AppState> state = m_appState;
    // A copy kept in this frame for as long as its task runs.
    const BulkMover mover = m_bulkMover;
    try {
        co_await mover(std::move(ids), std::move(folder));
    } catch (const std::exception &error) {
        const auto *ours = dynamic_cast<const OrvaneError *>(&error);
        qCCritical(lcMultiSelection).noquote()
            << u"Move failed: %1"_s.arg(ours ? ours->description() : QString::fromUtf8(error.what()));
        if (state)
            state->setTransientError(u"Could not move messages."_s);
    }
}

} // namespace orvane
