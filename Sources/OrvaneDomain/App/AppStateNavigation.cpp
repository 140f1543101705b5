#include "OrvaneDomain/App/AppState.h"

#include "OrvaneDomain/Actions/ListNavigation.h"

#include "OrvaneCore/Logging/Log.h"

namespace orvane {

using namespace Qt::StringLiterals;

void AppState::navigateToNextMessage()
{
    applyNavigation(false, true);
}

void AppState::navigateToPreviousMessage()
{
    applyNavigation(false, false);
}

void AppState::extendSelectionToNext()
{
    applyNavigation(true, true);
}

void AppState::extendSelectionToPrevious()
{
    applyNavigation(true, false);
}

void AppState::applyNavigation(bool extend, bool down)
{
    using namespace ListNavigation;
    const Selection current{selectedMessageIDs(), navigationCursorIndex(), selectionAnchorIndex()};
    const Direction direction = down ? Direction::down : Direction::up;
    const std::optional<Selection> next = extend ? ListNavigation::extend(m_visibleMessageIDs, current, direction)
                                                 : navigate(m_visibleMessageIDs, current, direction);
    if (!next)
        return;
    // Cursor and anchor first, so an observer of the selection sees them
    // already moved.
    setNavigationCursorIndex(next->cursor);
    setSelectionAnchorIndex(next->anchor);
    setSelectedMessageIDs(next->ids);
}

void AppState::selectNextAccount()
{
    stepAccount(true);
}

void AppState::selectPreviousAccount()
{
    stepAccount(false);
}

void AppState::stepAccount(bool down)
{
    QStringList ids;
    ids.reserve(m_roster.accounts().size());
    for (const Account &account : std::as_const(m_roster.accounts()))
        ids.append(account.id);
    const std::optional<QString> next = ListNavigation::stepAccount(
        ids, selectedAccountID(), down ? ListNavigation::Direction::down : ListNavigation::Direction::up);
    if (!next)
        return;
    setSelectedAccountID(next);
    qCInfo(AppState::logger()).noquote() << u"Switched to account %1"_s.arg(privateValue(*next));
}

} // namespace orvane
