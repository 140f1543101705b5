#pragma once

#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Security/EncryptionManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Compose/ComposeSendingModel.h"
#include "OrvaneUI/Compose/ComposeServices.h"
#include "OrvaneUI/Compose/ComposeSession.h"

#include "ProcessEngines.h"
#include "TestWaits.h"

#include <QPointer>
#include <QTest>

namespace orvane::test {

// Services for the view tests of the compose window: every check passes at
// once and the outbox stores whatever it gets, so what is tested is the
// window's own behaviour.
inline ui::ComposeServices instantComposeServices(const QString &root,
                                                  std::shared_ptr<net::ManualContinuousClock> clock)
{
    ui::ComposeServices services;
    services.clock = std::move(clock);
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    services.identities = [](QString) -> orvane::Task<QList<SendIdentity>> { co_return {}; };
    services.preflight = [](QString, ComposeDraft) -> orvane::Task<std::optional<PHIPAAlert>> { co_return std::nullopt; };
    services.enqueue = [](OutgoingMessage, std::optional<QString>) -> orvane::Task<ui::EnqueueOutcome> {
        co_return ui::EnqueueOutcome{ui::EnqueueOutcome::Kind::stored, QStringLiteral("row")};
    };
    services.watchForReply = [](QString, std::optional<QString>, QString, QDateTime) -> orvane::Task<> { co_return; };
    services.inlineImageFolder = root + QStringLiteral("/inline");
    services.encryption = &processEncryption();
    return services;
}

// A compose window over `state` as the main window opens one: for the
// state's compose context, from its accounts, its errors on its banner.
inline ui::ComposeSession *openComposeSession(test::DesktopState &state, ui::ComposeServices services, QObject *owner)
{
    services.accounts = &state.parts().roster;
    services.statusBoard = &state.parts().statusBoard;
    return new ui::ComposeSession(state.composeContext(), std::move(services), owner);
}

// Closes the window as the application does and waits until its session has
// let itself go (nothing of it waits on the clock any more).
inline bool closeAndFinish(QPointer<ui::ComposeSession> session, net::ManualContinuousClock &clock)
{
    if (!session)
        return true;
    session->viewModel()->sending()->undoPendingSend();
    session->windowClosed();
    clock.advance(std::chrono::seconds(10));
    return QTest::qWaitFor([&] { return session.isNull(); }, test::kWaitMs);
}

} // namespace orvane::test
