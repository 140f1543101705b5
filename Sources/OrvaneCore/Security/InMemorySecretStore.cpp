/*
 * Keeps secrets in an ordered map behind a mutex and answers with the status codes of a real
 * store. Each of the five store operations first passes through consult(), which counts the call
 * and lets the hook answer in its place, and only then locks the mutex again to touch the map. The
 * two locked sections are separate, so other threads may change the items between them.
 */
#include "OrvaneCore/Security/InMemorySecretStore.h"

#include <QMutexLocker>

namespace orvane {

// The flag keeps a key without an access group distinct from one whose group is an empty string;
// the text alone would merge them.
InMemorySecretStore::Name InMemorySecretStore::nameOf(const SecretItemKey &key)
{
    return {key.service, key.account, key.accessGroup.has_value(), key.accessGroup.value_or(QString())};
}

std::optional<int32_t> InMemorySecretStore::consult(Operation operation, const SecretItemKey &key)
{
    ++m_calls;
    Hook hook;
    {
        QMutexLocker lock(&m_mutex);
        ++m_callsByOperation[int(operation)];
        // The hook is copied under the lock and called after its release, so it may block or call
        // back into the store without a deadlock. A setHook() made meanwhile affects later calls
        // only.
        hook = m_hook;
    }
    return hook ? hook(operation, key) : std::nullopt;
}

int32_t InMemorySecretStore::add(const SecretItemKey &key, const QByteArray &data)
{
    if (auto status = consult(Operation::add, key))
        return *status;
    QMutexLocker lock(&m_mutex);
    // emplace() leaves an existing entry alone, so a duplicate add keeps the old value.
    if (!m_items.emplace(nameOf(key), data).second)
        return SecretStatus::duplicateItem;
    return SecretStatus::success;
}

int32_t InMemorySecretStore::replace(const SecretItemKey &key, const QByteArray &data)
{
    if (auto status = consult(Operation::replace, key))
        return *status;
    QMutexLocker lock(&m_mutex);
    auto it = m_items.find(nameOf(key));
    if (it == m_items.end())
        return SecretStatus::itemNotFound;
    it->second = data;
    return SecretStatus::success;
}

int32_t InMemorySecretStore::remove(const SecretItemKey &key)
{
    if (auto status = consult(Operation::remove, key))
        return *status;
    QMutexLocker lock(&m_mutex);
    return m_items.erase(nameOf(key)) ? SecretStatus::success : SecretStatus::itemNotFound;
}

SecretLookup InMemorySecretStore::lookup(const SecretItemKey &key)
{
    if (auto status = consult(Operation::lookup, key))
        return {*status, std::nullopt};
    QMutexLocker lock(&m_mutex);
    auto it = m_items.find(nameOf(key));
    if (it == m_items.end())
        return {SecretStatus::itemNotFound, std::nullopt};
    return {SecretStatus::success, it->second};
}

SecretSearch InMemorySecretStore::searchAll(const QString &service)
{
    // A search has no single item, so the hook sees a key with the service alone: empty account,
    // no group.
    if (auto status = consult(Operation::searchAll, {service, QString(), std::nullopt}))
        return {*status, {}};
    SecretSearch result;
    QMutexLocker lock(&m_mutex);
    // The map is ordered, so results come sorted by account, with an item without a group ahead of
    // its namesakes that have one.
    for (const auto &[name, data] : m_items) {
        if (std::get<0>(name) != service)
            continue;
        SecretItemKey key{std::get<0>(name), std::get<1>(name), std::nullopt};
        if (std::get<2>(name))
            key.accessGroup = std::get<3>(name);
        result.items.append(key);
    }
    // Finding nothing is reported as itemNotFound, not as success with an empty list.
    result.status = result.items.isEmpty() ? SecretStatus::itemNotFound : SecretStatus::success;
    return result;
}

void InMemorySecretStore::setHook(Hook hook)
{
    QMutexLocker lock(&m_mutex);
    m_hook = std::move(hook);
}

int InMemorySecretStore::callCount(Operation operation) const
{
    QMutexLocker lock(&m_mutex);
    // An operation not yet asked for has no entry and reads as 0.
    return m_callsByOperation.value(int(operation));
}

QList<SecretItemKey> InMemorySecretStore::keys() const
{
    QMutexLocker lock(&m_mutex);
    QList<SecretItemKey> result;
    for (const auto &[name, data] : m_items) {
        SecretItemKey key{std::get<0>(name), std::get<1>(name), std::nullopt};
        if (std::get<2>(name))
            key.accessGroup = std::get<3>(name);
        result.append(key);
    }
    return result;
}

void InMemorySecretStore::clear()
{
    QMutexLocker lock(&m_mutex);
    // Only the items go; the hook and the call counts stay as they were.
    m_items.clear();
}

} // namespace orvane
