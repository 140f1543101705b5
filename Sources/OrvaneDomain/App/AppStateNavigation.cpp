#include "OrvaneDomain/App/AppState.h"

#include "OrvaneDomain/Actions/ListNavigation.h"

#include "OrvaneCore/Logging/Log.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Moves the selection one row, or extends it by one, in the visible rows.
void applyNavigation(AppState &state, bool extend, bool down)
{
    using namespace ListNavigation;
    const Selection current{state.selectedMessageIDs(), state.navigationCursorIndex(), state.selectionAnchorIndex()};
    const Direction direction = down ? Direction::down : Direction::up;
    const std::optional<Selection> next = extend ? ListNavigation::extend(state.visibleMessageIDs(), current, direction)
                                                 : navigate(state.visibleMessageIDs(), current, direction);
    if (!next)
        return;
    // Cursor and anchor first, so an observer of the selection sees them
    // already moved.
    state.setNavigationCursorIndex(next->cursor);
    state.setSelectionAnchorIndex(next->anchor);
    state.setSelectedMessageIDs(next->ids);
}

// Selects the next or the previous account of the list.
void stepAccount(AppState &state, bool down)
{
    QStringList ids;
    ids.reserve(state.accounts().size());
    for (const Account &account : std::as_const(state.accounts()))
        ids.append(account.id);
    const std::optional<QString> next = ListNavigation::stepAccount(
        ids, state.selectedAccountID(), down ? ListNavigation::Direction::down : ListNavigation::Direction::up);
    if (!next)
        return;
    state.setSelectedAccountID(next);
    qCInfo(AppState::logger()).noquote() << u"Switched to account %1"_s.arg(privateValue(*next));
}

} // namespace

void AppState::navigateToNextMessage()
{
    applyNavigation(*this, false, true);
}

void AppState::navigateToPreviousMessage()
{
    applyNavigation(*this, false, false);
}

void AppState::extendSelectionToNext()
{
    applyNavigation(*this, true, true);
}

void AppState::extendSelectionToPrevious()
{
    applyNavigation(*this, true, false);
}

void AppState::selectNextAccount()
{
    stepAccount(*this, true);
}

void AppState::selectPreviousAccount()
{
    stepAccount(*this, false);
}

} // namespace orvane
