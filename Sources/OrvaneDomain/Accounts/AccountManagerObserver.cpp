#include "OrvaneDomain/Accounts/AccountManagerObserver.h"

namespace orvane {

orvane::Task<> AccountManagerObserver::newMessagesSynced(QString, QList<MessageEnvelope>) { co_return; }

orvane::Task<> AccountManagerObserver::accountSynced(QString) { co_return; }

orvane::Task<> AccountManagerObserver::bodyFetched(QString, QString, MessageBody) { co_return; }

orvane::Task<QHash<QString, int>> AccountManagerObserver::unreadCounts() { co_return QHash<QString, int>(); }

orvane::Task<std::optional<QString>> AccountManagerObserver::currentViewedAccount() { co_return std::nullopt; }

} // namespace orvane
