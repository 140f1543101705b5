#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <optional>

namespace orvane::ui {

class ComposeViewModel;

// The drafts a compose window keeps while it is written: one row, written
// two seconds after the last edit, on close and on the menu's request,
// while "autoSaveDrafts" is on; and the row a send that did not go is kept
// in whatever the switches say. The row is this window's from the first
// save on (or the reopened draft's), so saving replaces it and sending
// removes it. Nothing of it shows in the window.
class ComposeDrafts {
public:
    explicit ComposeDrafts(ComposeViewModel &compose);
    ComposeDrafts(const ComposeDrafts &) = delete;
    ComposeDrafts &operator=(const ComposeDrafts &) = delete;

    // "autoSaveDrafts", read at each use.
    static bool autoSaveEnabled();
    const std::optional<QString> &autosavedDraftID() const { return m_autosavedDraftID; }
    // A reopened draft goes on as the same row.
    void continueDraft(const QString &messageID) { m_autosavedDraftID = messageID; }

    // After an edit: a save two seconds after the last one.
    void scheduleAutoSave();
    void cancelAutoSave() { m_autoSaveToken.cancel(); }
    // A save, when the switches allow it.
    orvane::Task<> save();
    // Writes the draft row whatever the switches say; `notice`, when given,
    // goes to the user first.
    orvane::Task<> keep(QString notice);
    // The message was handed over: its draft row goes.
    orvane::Task<> removeSaved();

private:
    orvane::Task<> autoSaveAfterDelay(CancellationToken token);

    ComposeViewModel &m_compose;
    std::optional<QString> m_autosavedDraftID;
    CancellationToken m_autoSaveToken;
};

} // namespace orvane::ui
