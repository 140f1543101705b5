#pragma once

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerObserver.h"

#include <functional>
#include <memory>

namespace orvane::test {

// An observer whose reactions a test sets one by one; an unset reaction
// does nothing, and the answers are plain values.
struct HookObserver : AccountManagerObserver {
    std::function<orvane::Task<>(QString, QList<MessageEnvelope>)> onNewMessages;
    std::function<orvane::Task<>(QString)> onAccountSynced;
    std::function<orvane::Task<>(QString, QString, MessageBody)> onBodyFetched;
    QHash<QString, int> unread;
    std::optional<QString> viewed;

    orvane::Task<> newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes) override
    {
        if (onNewMessages)
            co_await onNewMessages(std::move(accountID), std::move(envelopes));
    }
    orvane::Task<> accountSynced(QString accountID) override
    {
        if (onAccountSynced)
            co_await onAccountSynced(std::move(accountID));
    }
    orvane::Task<> bodyFetched(QString messageID, QString accountID, MessageBody body) override
    {
        if (onBodyFetched)
            co_await onBodyFetched(std::move(messageID), std::move(accountID), std::move(body));
    }
    orvane::Task<QHash<QString, int>> unreadCounts() override { co_return unread; }
    orvane::Task<std::optional<QString>> currentViewedAccount() override { co_return viewed; }
};

// Adds a fresh observer to `manager` and answers it for the test to set up.
inline std::shared_ptr<HookObserver> observe(AccountManager &manager)
{
    auto observer = std::make_shared<HookObserver>();
    manager.addObserver(observer);
    return observer;
}

} // namespace orvane::test
