#include "OrvaneDomain/App/AppState.h"

#include "OrvaneDomain/Propagation/ServerPropagation.h"

using namespace Qt::StringLiterals;

namespace orvane {

ServerPropagation::Host AppState::propagationHost()
{
    QPointer<AppState> self(this);
    return ServerPropagation::Host{
        m_accountManager.get(),
        [self]() { return self ? self->m_clock : net::ContinuousClock::system(); },
        [self](QString notice) {
            if (self)
                self->setTransientError(std::move(notice));
        },
    };
}

orvane::Task<> AppState::propagateToServer(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations,
                                           CancellationToken token)
{
    std::shared_ptr<ServerPropagation> propagation = m_serverPropagation;
    if (!propagation)
        co_return;
    co_await propagation->propagateMoves(std::move(ids), std::move(folder), std::move(locations), std::move(token));
}

orvane::Task<> AppState::propagateFlag(QString id, MessageFlag flag, bool value, std::optional<ServerLocation> location,
                                       CancellationToken token)
{
    std::shared_ptr<ServerPropagation> propagation = m_serverPropagation;
    if (!propagation)
        co_return;
    co_await propagation->propagateFlag(std::move(id), flag, value, std::move(location), std::move(token));
}

void AppState::replayServerChanges(const QString &accountID)
{
    std::shared_ptr<ServerPropagation> propagation = m_serverPropagation;
    if (!propagation)
        return;
    // Every sync pass asks for one; the ended ones need no cancelling.
    QList<AccountTaskHandle> running = propagationTasks();
    if (running.removeIf([](const AccountTaskHandle &task) { return task.isFinished(); }) > 0)
        setPropagationTasks(std::move(running));
    appendPropagationTask(AccountTaskHandle::start(
        [propagation, accountID](CancellationToken token) -> orvane::Task<> {
            co_await propagation->replay(accountID, std::move(token));
        },
        u"server change replay"_s));
}

} // namespace orvane
