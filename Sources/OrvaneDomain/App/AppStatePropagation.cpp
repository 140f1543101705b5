#include "OrvaneDomain/App/AppState.h"

#include "OrvaneDomain/Propagation/ServerPropagation.h"

namespace orvane {

orvane::Task<> AppState::propagateToServer(QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations,
                                           CancellationToken token)
{
    std::shared_ptr<ServerPropagation> propagation = m_actions->propagation();
    if (!propagation)
        co_return;
    co_await propagation->propagateMoves(std::move(ids), std::move(folder), std::move(locations), std::move(token));
}

orvane::Task<> AppState::propagateFlag(QString id, MessageFlag flag, bool value, std::optional<ServerLocation> location,
                                       CancellationToken token)
{
    std::shared_ptr<ServerPropagation> propagation = m_actions->propagation();
    if (!propagation)
        co_return;
    co_await propagation->propagateFlag(std::move(id), flag, value, std::move(location), std::move(token));
}

} // namespace orvane
