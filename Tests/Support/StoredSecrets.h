#pragma once

#include "AwaitTask.h"

#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/KeychainManager.h"

#include <QString>

#include <optional>

namespace orvane::test {

// The secret store as a test sets it up and reads it back: each call runs the
// manager's asynchronous operation to its end on the test's event loop.

// Saves `value` under `key` of our service; a refused save fails the test.
inline void storeSecret(const QString &key, const QString &value)
{
    awaitTask(KeychainManager::shared().save(key, value));
}

// The text under `key`; none when the item is missing or cannot be read as
// text.
inline std::optional<QString> storedSecret(const QString &key)
{
    try {
        return awaitTask(KeychainManager::shared().loadString(key));
    } catch (const KeychainError &) {
        return std::nullopt;
    }
}

// Deletes the item under `key`; a missing item is no failure.
inline void forgetSecret(const QString &key)
{
    awaitTask(KeychainManager::shared().deleteItem(key));
}

} // namespace orvane::test
