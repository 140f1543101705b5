/*
 * Keeps a compose view model alive from the opening of its window until its work has ended, and
 * lets the quit wait for sends under way. The view model's idle signal ends a session; a list of
 * guarded pointers lets settleAllForQuit() reach each one still alive.
 */
#include "OrvaneUI/Compose/ComposeSession.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"

namespace orvane::ui {

namespace {

// Every session alive, for the quit.
QList<QPointer<ComposeSession>> &liveSessions()
{
    static QList<QPointer<ComposeSession>> sessions;
    // Destroyed sessions leave null pointers behind; they are dropped at each access.
    sessions.removeAll(nullptr);
    return sessions;
}

} // namespace

orvane::Task<> ComposeSession::settleAllForQuit(std::chrono::milliseconds limit)
{
    // A copy, since sessions may open or end during the waits below and change the shared list.
    const QList<QPointer<ComposeSession>> sessions = liveSessions();
    try {
        // One limit covers all sessions, awaited in turn: if the first takes 2 of 3 seconds, 1 is
        // left for the rest.
        co_await withTimeout(
            [](QList<QPointer<ComposeSession>> sessions) -> orvane::Task<> {
                for (const QPointer<ComposeSession> &session : sessions) {
                    if (session)
                        co_await session->m_viewModel->sending()->commitForQuit();
                }
            }(sessions),
            limit);
    } catch (const TimeoutError &) {
        // A store that hangs must not hold the quit: the outbox's own drain
        // and the store's close still need their time.
        qCWarning(lcCompose, "Sends still being queued after %lld ms at quit; quitting without them",
                  qlonglong(limit.count()));
    }
}

ComposeSession::ComposeSession(std::optional<ComposeContext> context, ComposeServices services, QObject *owner)
    : QObject(owner), m_viewModel(new ComposeViewModel(std::move(context), std::move(services), this))
{
    liveSessions().append(this);
    connect(m_viewModel, &ComposeViewModel::dismissRequested, this, &ComposeSession::closeWindow);
    connect(m_viewModel, &ComposeViewModel::idle, this, [this] {
        // idle can come more than once before deleteLater() takes effect.
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
        deleteLater();
    });
}

ComposeSession *ComposeSession::open(std::optional<ComposeContext> context, const ViewServices &engines,
                                     QObject *owner)
{
    return new ComposeSession(std::move(context), ComposeServices::standard(engines), owner);
}

void ComposeSession::windowShown()
{
    m_viewModel->appeared();
}

void ComposeSession::windowClosed()
{
    m_viewModel->windowClosed();
}

} // namespace orvane::ui
