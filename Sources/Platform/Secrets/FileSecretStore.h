#pragma once

#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Security/SecretStore.h"

#include <QMutex>

#include <chrono>
#include <map>
#include <optional>
#include <tuple>

namespace orvane::platform {

// Secrets in one plain JSON file, mode 0600, for headless machines without a
// Secret Service. The file is NOT encrypted: anyone who can read it as this
// user reads every secret. Chosen only when the user sets
// ORVANE_SECRET_STORE=file, and it says so in the log when it is created.
//
// Every change re-reads the file and writes it back atomically under an
// advisory lock, so the two programs can share it. A file that cannot be
// parsed is never overwritten: every call then answers ioError.
class FileSecretStore : public SecretStore {
public:
    // `lockTimeout`: the longest a change waits for the other program's lock.
    explicit FileSecretStore(QString path, std::chrono::milliseconds lockTimeout = FileLock::defaultTimeout);

    // <Application Support>/<short name>/secrets.json
    static std::optional<QString> defaultPath();

    QString name() const override { return QStringLiteral("file"); }
    QString path() const { return m_path; }

    int32_t add(const SecretItemKey &key, const QByteArray &data) override;
    int32_t replace(const SecretItemKey &key, const QByteArray &data) override;
    int32_t remove(const SecretItemKey &key) override;
    SecretLookup lookup(const SecretItemKey &key) override;
    SecretSearch searchAll(const QString &service) override;

private:
    using Name = std::tuple<QString, QString, bool, QString>;
    using Items = std::map<Name, QByteArray>;

    static Name nameOf(const SecretItemKey &key);
    // Reads the file; ioError when it exists but cannot be read or parsed.
    int32_t read(Items *items) const;
    int32_t write(const Items &items) const;
    // Runs `change` on the current items under the lock and writes them back
    // when it answers success.
    template<typename Change>
    int32_t modify(Change change);

    const QString m_path;
    const std::chrono::milliseconds m_lockTimeout;
    mutable QMutex m_mutex;
};

} // namespace orvane::platform
