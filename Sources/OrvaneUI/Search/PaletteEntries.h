#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Search/SearchResult.h"

#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QPointer>

#include <functional>

namespace orvane::ui {

class SearchStore;

// Where the palette's entries act: the program's view services (compose,
// sync, the commands, the accounts, the selection and the list's search),
// the window's session (the shortcut sheet) and the window's settings
// request.
struct PaletteTargets {
    ViewServices services;
    QPointer<ViewSession> session;
    std::function<void()> openSettings;
};

// The fixed entries, built afresh on every call: the nine actions, one entry
// per account, the nine mailboxes.
QList<SearchResult> defaultResults(const PaletteTargets &targets);

// The quick search's message hits, and its senders, for a query of at
// least two characters that is not blank. Never throws: a failed search is
// logged and gives no entries.
orvane::Task<QList<SearchResult>> searchMessages(std::shared_ptr<SearchStore> store, ViewServices services,
                                                 QString query);
orvane::Task<QList<SearchResult>> searchContacts(std::shared_ptr<SearchStore> store, ViewServices services,
                                                 QString query);

// Both, from one quick search: the two builders ask the same question with
// the same limit, and each keeps its half of the one answer. A failure is
// logged for both and gives no entries.
struct DatabaseEntries {
    QList<SearchResult> messages;
    QList<SearchResult> contacts;
};
orvane::Task<DatabaseEntries> searchDatabase(std::shared_ptr<SearchStore> store, ViewServices services,
                                             QString query);

inline constexpr int quickSearchLimit = 20;

} // namespace orvane::ui
