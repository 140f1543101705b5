#pragma once

#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneCore/Security/KeychainManager.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane::test {

// A private home with the test switch off and a scriptable in-memory store
// installed as the program's secret store, so the manager takes the same
// roads it takes against a real store.
class SecretStoreFixture {
public:
    SecretStoreFixture()
    {
        env.setEnv("ORVANE_TESTING", "0");
        m_previous = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(store);
    }
    ~SecretStoreFixture() { KeychainManager::installSecretStore(m_previous); }

    // Answers `status` for every call of `operation` (on any key).
    void fail(InMemorySecretStore::Operation operation, int32_t status)
    {
        store->setHook([operation, status](InMemorySecretStore::Operation op, const SecretItemKey &) {
            return op == operation ? std::optional<int32_t>(status) : std::nullopt;
        });
    }

    TestEnvironment env;
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();

private:
    std::shared_ptr<SecretStore> m_previous;
};

// The KeychainError an awaited task ends with; none when it succeeds or
// throws something else.
template<typename T>
std::optional<KeychainError> keychainErrorOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const KeychainError &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;

private:
    QtMessageHandler m_previous;
};

} // namespace orvane::test
