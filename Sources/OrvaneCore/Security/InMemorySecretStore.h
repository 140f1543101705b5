#pragma once

#include "OrvaneCore/Security/SecretStore.h"

#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>
#include <map>
#include <tuple>

namespace orvane {

// A secret store in process memory. It serves the test switch (every secret
// of a test process lives here and dies with it) and lets tests make the
// store answer any status through a hook.
class InMemorySecretStore : public SecretStore {
public:
    enum class Operation { add, replace, remove, lookup, searchAll };

    // Called before each operation, outside the store's lock, so it may block.
    // A status it answers is the operation's answer and the operation does
    // not happen; none lets the operation run.
    using Hook = std::function<std::optional<int32_t>(Operation, const SecretItemKey &)>;

    QString name() const override { return QStringLiteral("memory"); }

    int32_t add(const SecretItemKey &key, const QByteArray &data) override;
    int32_t replace(const SecretItemKey &key, const QByteArray &data) override;
    int32_t remove(const SecretItemKey &key) override;
    SecretLookup lookup(const SecretItemKey &key) override;
    SecretSearch searchAll(const QString &service) override;

    void setHook(Hook hook);
    // Operations asked for so far, hooked ones included.
    int callCount() const { return m_calls.load(); }
    int callCount(Operation operation) const;
    // Every stored item, for tests to look at.
    QList<SecretItemKey> keys() const;
    void clear();

private:
    using Name = std::tuple<QString, QString, bool, QString>;
    static Name nameOf(const SecretItemKey &key);
    std::optional<int32_t> consult(Operation operation, const SecretItemKey &key);

    mutable QMutex m_mutex;
    std::map<Name, QByteArray> m_items;
    Hook m_hook;
    std::atomic<int> m_calls{0};
    QHash<int, int> m_callsByOperation;
};

} // namespace orvane
