#pragma once

#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Security/SecretStore.h"

#include <chrono>

struct _GError;

namespace orvane::platform {

// Secrets as Secret Service items (gnome-keyring, KeePassXC, ...) reached
// over the session bus through libsecret. Items carry the attributes
// "service" and "account" (and "accessGroup" when one is given), so other
// tools find them by those names, e.g.
//   secret-tool lookup service com.orvane.keychain account <key>
//
// It never prompts: a locked collection or item answers
// interactionNotAllowed, and no reachable Secret Service answers
// notAvailable, whose text says how to start one.
class SecretServiceStore : public SecretStore {
public:
    // `lockTimeout`: the longest an add waits for the lock that makes "look,
    // then create" one step across the two programs.
    explicit SecretServiceStore(std::chrono::milliseconds lockTimeout = FileLock::defaultTimeout)
        : m_lockTimeout(lockTimeout)
    {
    }

    QString name() const override { return QStringLiteral("Secret Service"); }

    int32_t add(const SecretItemKey &key, const QByteArray &data) override;
    int32_t replace(const SecretItemKey &key, const QByteArray &data) override;
    int32_t remove(const SecretItemKey &key) override;
    SecretLookup lookup(const SecretItemKey &key) override;
    SecretSearch searchAll(const QString &service) override;

    // The status for a failure reported by libsecret or D-Bus.
    static int32_t statusForError(const _GError *error);

    // Tests only: drops the cached connection to the Secret Service, so the
    // next call connects to the bus the environment names then.
    static void disconnectForTesting();

private:
    std::chrono::milliseconds m_lockTimeout;
};

} // namespace orvane::platform
