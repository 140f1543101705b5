#pragma once

#include "OrvaneUI/Compose/ComposeServices.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace orvane {
struct ViewServices;
}

namespace orvane::ui {

// One compose window's message, owned by the application rather than by the
// window: the undo countdown, the hand-over to the outbox and the save on
// close go on after the window has closed, and the session lets itself go
// once none of them runs any more (finished(), then deleteLater()).
class ComposeSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(orvane::ui::ComposeViewModel *viewModel READ viewModel CONSTANT)

public:
    // A window opened for `context`; `owner` is the application object (or
    // a test's), never the window.
    ComposeSession(std::optional<ComposeContext> context, ComposeServices services, QObject *owner);
    // A session over the program's stores and engines among `engines`.
    static ComposeSession *open(std::optional<ComposeContext> context, const ViewServices &engines, QObject *owner);

    ComposeViewModel *viewModel() const { return m_viewModel; }

    // At quit: every message still in its undo countdown goes to the outbox
    // now (sent at the next start, or at its scheduled time), or is kept as
    // a draft when it cannot be queued; a send already past its countdown
    // is awaited until the outbox holds it. Answers once those hand-overs
    // have ended, or after `limit` with a warning.
    static orvane::Task<> settleAllForQuit(std::chrono::milliseconds limit = std::chrono::seconds(3));

    Q_INVOKABLE void windowShown();
    Q_INVOKABLE void windowClosed();

Q_SIGNALS:
    // The message was handed over: the window closes.
    void closeWindow();
    void finished();

private:
    ComposeViewModel *m_viewModel;
    bool m_finished = false;
};

} // namespace orvane::ui
