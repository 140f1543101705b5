#include "HeldSecretStore.h"

#include "OrvaneCore/Security/KeychainManager.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

namespace orvane::test {

HeldSecretStore::HeldSecretStore(QString heldKeys)
{
    if (qEnvironmentVariableIsSet("ORVANE_TESTING"))
        m_previousSwitch = qgetenv("ORVANE_TESTING");
    qputenv("ORVANE_TESTING", "0");
    m_previous = KeychainManager::installedSecretStore();
    KeychainManager::installSecretStore(store);
    store->setHook([gate = m_gate, heldKeys](InMemorySecretStore::Operation, const SecretItemKey &key)
                       -> std::optional<int32_t> {
        if (!key.account.contains(heldKeys))
            return std::nullopt;
        QMutexLocker lock(&gate->mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++gate->onMainThread;
            return std::nullopt;
        }
        ++gate->waiting;
        while (!gate->open)
            gate->opened.wait(&gate->mutex);
        --gate->waiting;
        return std::nullopt;
    });
}

HeldSecretStore::~HeldSecretStore()
{
    release();
    KeychainManager::installSecretStore(m_previous);
    if (m_previousSwitch)
        qputenv("ORVANE_TESTING", *m_previousSwitch);
    else
        qunsetenv("ORVANE_TESTING");
}

void HeldSecretStore::release()
{
    QMutexLocker lock(&m_gate->mutex);
    m_gate->open = true;
    m_gate->opened.wakeAll();
}

int HeldSecretStore::waiting() const
{
    QMutexLocker lock(&m_gate->mutex);
    return m_gate->waiting;
}

int HeldSecretStore::callsOnMainThread() const
{
    QMutexLocker lock(&m_gate->mutex);
    return m_gate->onMainThread;
}

} // namespace orvane::test
