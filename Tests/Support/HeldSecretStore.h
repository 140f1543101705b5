#pragma once

#include "OrvaneCore/Security/InMemorySecretStore.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>

namespace orvane::test {

// An in-memory secret store installed as the program's store, with the test
// switch off, whose calls on keys containing `heldKeys` wait until release(),
// the way a locked keyring or a D-Bus peer that does not answer holds its
// caller. A call made on the main thread is not held (it would hang the
// test) but is counted, so a test can show that none was made there.
// Restores the previous store and releases every held call on destruction.
class HeldSecretStore {
public:
    explicit HeldSecretStore(QString heldKeys);
    ~HeldSecretStore();
    HeldSecretStore(const HeldSecretStore &) = delete;
    HeldSecretStore &operator=(const HeldSecretStore &) = delete;

    // Lets every held call, and every later one, go on.
    void release();
    // Calls waiting in the store now.
    int waiting() const;
    // Calls on a held key that came from the main thread.
    int callsOnMainThread() const;

    const std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();

private:
    struct Gate {
        mutable QMutex mutex;
        QWaitCondition opened;
        bool open = false;
        int waiting = 0;
        int onMainThread = 0;
    };
    const std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<SecretStore> m_previous;
    std::optional<QByteArray> m_previousSwitch;
};

} // namespace orvane::test
