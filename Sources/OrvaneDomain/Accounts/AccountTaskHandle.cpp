#include "OrvaneDomain/Accounts/AccountTaskHandle.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include <QList>

namespace orvane {



struct AccountTaskHandle::State {
    CancellationToken token;
    bool finished = false;
    QList<AsyncResult<void>> waiters;
};

AccountTaskHandle AccountTaskHandle::start(Body body, QString context)
{
    AccountTaskHandle handle;
    handle.d = std::make_shared<State>();
    detach(run(handle.d, std::move(body), context), context);
    return handle;
}

orvane::Task<> AccountTaskHandle::run(std::shared_ptr<State> state, Body body, QString context)
{
    try {
        co_await body(state->token);
    } catch (...) {
        qCWarning(lcAccountManager).noquote()
            << QStringLiteral("%1 ended with an error: %2")
                   .arg(context, privateValue(errorDescription(std::current_exception())));
    }
    state->finished = true;
    const QList<AsyncResult<void>> waiters = std::exchange(state->waiters, {});
    for (const AsyncResult<void> &waiter : waiters)
        waiter.setValue();
}

void AccountTaskHandle::cancel() const
{
    if (d)
        d->token.cancel();
}

bool AccountTaskHandle::isCancelled() const { return d && d->token.isCancelled(); }

bool AccountTaskHandle::isFinished() const { return d && d->finished; }

CancellationToken AccountTaskHandle::token() const { return d ? d->token : CancellationToken(); }

orvane::Task<> AccountTaskHandle::finished() const
{
    if (!d || d->finished)
        co_return;
    AsyncResult<void> done;
    d->waiters.append(done);
    co_await done;
}

} // namespace orvane
