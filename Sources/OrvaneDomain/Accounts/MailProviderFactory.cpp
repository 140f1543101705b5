#include "OrvaneDomain/Accounts/MailProviderFactory.h"

#include "OrvaneCore/Mail/MailProvider.h"

#include <QMutex>
#include <QMutexLocker>

namespace orvane::MailProviderFactory {

namespace {

// The override and the recipe options, read once at the start of each call;
// a change does not reach calls that already read them.
struct Store {
    QMutex mutex;
    Factory factory;
    ProviderRecipeOptions options;
};

Store &store()
{
    static Store instance;
    return instance;
}

} // namespace

orvane::Task<std::shared_ptr<MailProvider>> makeProvider(Account account)
{
    Factory factory;
    ProviderRecipeOptions options;
    {
        QMutexLocker locker(&store().mutex);
        factory = store().factory;
        options = store().options;
    }
    if (factory)
        co_return co_await factory(std::move(account));
    options.credentials.reset();
    options.migrateLegacyPassword = false;
    co_return co_await providerRecipes::createProvider(std::move(account), std::move(options));
}

orvane::Task<> setOverrideFactory(Factory factory)
{
    Factory previous;
    {
        QMutexLocker locker(&store().mutex);
        previous = std::exchange(store().factory, std::move(factory));
    }
    // The previous function is released outside the lock.
    co_return;
}

void setRecipeOptions(ProviderRecipeOptions options)
{
    QMutexLocker locker(&store().mutex);
    store().options = std::move(options);
}

} // namespace orvane::MailProviderFactory
