/*
 * Carries out reads, writes and deletions of secrets as coroutines over whichever store is in
 * force. An operation takes the store from currentStore, then hands a blocking closure to the
 * one-thread m_executor and awaits its result or KeychainError. Under the test switch it works on
 * a process-wide in-memory store instead, without queueing. The bounded read has a pool of its
 * own, so a silent store cannot hold up the serial queue through it. Changes to items of our own
 * service are announced through KeychainChanges once the store has accepted them; those of other
 * services are not.
 */
#include "OrvaneCore/Security/KeychainManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneCore/Security/KeychainChanges.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTimer>

#include <chrono>

namespace orvane {

ORVANE_LOG_CATEGORY(lcKeychain, "Keychain")

namespace {

// Statuses a read reports as a lost right to the item rather than a failure.
bool isACLInvalidatedStatus(int32_t status)
{
    // saveBlocking asks the same question about a refused replace, and answers a yes with a remove
    // and a fresh add.
    return status == SecretStatus::authFailed || status == SecretStatus::missingEntitlement;
}

// A store for programs that installed none: every call says there is no store.
class UnavailableSecretStore : public SecretStore {
public:
    QString name() const override { return QStringLiteral("none"); }
    int32_t add(const SecretItemKey &, const QByteArray &) override { return SecretStatus::notAvailable; }
    int32_t replace(const SecretItemKey &, const QByteArray &) override { return SecretStatus::notAvailable; }
    int32_t remove(const SecretItemKey &) override { return SecretStatus::notAvailable; }
    SecretLookup lookup(const SecretItemKey &) override { return {SecretStatus::notAvailable, std::nullopt}; }
    SecretSearch searchAll(const QString &) override { return {SecretStatus::notAvailable, {}}; }
};

QMutex &storeMutex()
{
    // Built on first use, like the pointer below, so both exist even when a store is installed
    // during static initialisation. Hold this mutex for every touch of installedStore.
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<SecretStore> &installedStore()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

std::optional<QString> decodeUTF8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call: a lone byte 0xC3 gives none, not a shortened text. The assignment to QString does the
    // conversion, so hasError has to come after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString statusText(int32_t status)
{
    return secretStatusMessage(status).value_or(QStringLiteral("unknown"));
}

} // namespace

KeychainManager::KeychainManager()
    : m_serviceName(AppConstants::keychainService())
    , m_databaseKeyName(AppConstants::bundleIdentifier() + QStringLiteral(".database-key"))
{
    // One thread: the operations run one at a time, in order, like an actor's.
    m_executor.setMaxThreadCount(1);
    // A negative expiry keeps the one worker thread alive between operations; otherwise the pool
    // would end it after a spell of idleness and start another.
    m_executor.setExpiryTimeout(-1);
}

KeychainManager &KeychainManager::shared()
{
    // Never destroyed: a store call still running at exit must not be waited for.
    static KeychainManager *instance = new KeychainManager();
    return *instance;
}

void KeychainManager::installSecretStore(std::shared_ptr<SecretStore> store)
{
    // Null takes the installed store away again, and currentStore then falls back to the
    // unavailable one. Jobs already queued hold their own shared pointer and finish on the store
    // they began with.
    QMutexLocker lock(&storeMutex());
    installedStore() = std::move(store);
}

std::shared_ptr<SecretStore> KeychainManager::installedSecretStore()
{
    QMutexLocker lock(&storeMutex());
    return installedStore();
}

std::shared_ptr<SecretStore> KeychainManager::currentStore()
{
    if (isRunningUnderXCTest()) {
        // The aliasing constructor with an empty owner gives a pointer that counts no references
        // and deletes nothing, which suits an object that lives as long as the process.
        static std::shared_ptr<SecretStore> fallback(std::shared_ptr<SecretStore>(), &xctestFallbackStorage());
        return fallback;
    }
    QMutexLocker lock(&storeMutex());
    if (installedStore())
        return installedStore();
    static const auto unavailable = std::make_shared<UnavailableSecretStore>();
    return unavailable;
}

InMemorySecretStore &KeychainManager::xctestFallbackStorage()
{
    // currentStore hands this object out without owning it, so it is never deleted and stays valid
    // for late users at exit.
    static InMemorySecretStore *storage = new InMemorySecretStore();
    return *storage;
}

QThreadPool &KeychainManager::boundedReadPool()
{
    // Never destroyed, so a read that hangs is abandoned rather than awaited
    // when the process ends.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        // A hung read holds its thread until the store answers. With four of them hung, a fifth
        // read waits in the pool's queue, but its caller still gets an answer after 800 ms,
        // because the deadline runs outside this pool.
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

bool KeychainManager::isRunningUnderXCTest()
{
    const QByteArray value = qgetenv("ORVANE_TESTING");
    // Unset and empty both mean off. "1" switches it on, and so do "false" and "00", since only
    // the exact text "0" is excluded.
    return !value.isEmpty() && value != "0";
}

bool KeychainManager::isRunningAdHocSigned()
{
    return false;
}

std::optional<QString> KeychainManager::currentCDHash()
{
    return std::nullopt;
}

QString KeychainManager::fallbackKey(const QString &key, const std::optional<QString> &accessGroup)
{
    // The group comes first: key "token" gives "|token" without a group and "team|token" in group
    // "team". An absent group and an empty one share the same name.
    return accessGroup.value_or(QString()) + QLatin1Char('|') + key;
}

void KeychainManager::storeFallbackData(const QByteArray &data, const QString &fallbackKey)
{
    const SecretItemKey name{QString(), fallbackKey, std::nullopt};
    auto &storage = xctestFallbackStorage();
    // add refuses a name that is taken, so the second call is what makes a repeated save
    // overwrite.
    if (storage.add(name, data) == SecretStatus::duplicateItem)
        storage.replace(name, data);
}

std::optional<QByteArray> KeychainManager::fallbackData(const QString &fallbackKey)
{
    // The status is dropped; callers see a missing item only as absent data.
    return xctestFallbackStorage().lookup({QString(), fallbackKey, std::nullopt}).data;
}

void KeychainManager::removeFallbackData(const QString &fallbackKey)
{
    xctestFallbackStorage().remove({QString(), fallbackKey, std::nullopt});
}

void KeychainManager::resetFallbackStorageForTesting()
{
    // This is the same object currentStore returns under the test switch, so items saved for other
    // services live in it too.
    xctestFallbackStorage().clear();
}

SecretItemKey KeychainManager::baseQuery(const QString &key, const std::optional<QString> &accessGroup) const
{
    return {m_serviceName, key, accessGroup};
}

// MARK: - Write

void KeychainManager::saveBlocking(SecretStore &store, const QString &key, const QByteArray &data,
                                   const std::optional<QString> &accessGroup) const
{
    // Adding first and replacing only on duplicateItem avoids a separate existence check, which
    // another program could make stale before the write.
    const SecretItemKey query = baseQuery(key, accessGroup);
    const int32_t status = store.add(query, data);
    if (status == SecretStatus::success) {
        qCDebug(lcKeychain, "Saved keychain item: %s", qUtf8Printable(privateValue(key)));
        return;
    }
    if (status == SecretStatus::duplicateItem) {
        int32_t result = store.replace(query, data);
        if (isACLInvalidatedStatus(result)) {
            // An item we may no longer change: put a fresh one in its place.
            store.remove(query);
            // From here on result is the status of this second add, so the check below covers both
            // ways of updating. The outcome of the remove is not looked at: if the old item is
            // still there, this add reports it.
            result = store.add(query, data);
        }
        if (result == SecretStatus::success) {
            qCDebug(lcKeychain, "Updated keychain item: %s", qUtf8Printable(privateValue(key)));
            return;
        }
        qCCritical(lcKeychain, "Failed to update keychain item '%s': %d", qUtf8Printable(privateValue(key)), int(result));
        throw KeychainError::saveFailed(result);
    }
    qCCritical(lcKeychain, "Failed to save keychain item '%s': %d", qUtf8Printable(privateValue(key)), int(status));
    throw KeychainError::saveFailed(status);
}

orvane::Task<> KeychainManager::save(QString key, QByteArray data, std::optional<QString> accessGroup)
{
    if (isRunningUnderXCTest()) {
        storeFallbackData(data, fallbackKey(key, accessGroup));
        Q_EMIT KeychainChanges::shared().itemChanged(key);
        co_return;
    }
    auto store = currentStore();
    // Named, not a temporary: GCC 12 destroys a closure temporary inside a
    // co_await expression twice.
    auto work = [this, store, key, data, accessGroup]() { saveBlocking(*store, key, data, accessGroup); };
    // A failed write leaves by exception here, so the signal below goes out only for a value the
    // store has taken. The closure works on copies because key is still needed for that signal.
    co_await runOnPool(std::move(work), &m_executor);
    Q_EMIT KeychainChanges::shared().itemChanged(key);
}

orvane::Task<> KeychainManager::save(QString key, QString string, std::optional<QString> accessGroup)
{
    // QString holds UTF-16; an unpaired surrogate has no UTF-8 form.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // The named type matters: encode returns a lazy result, and only its conversion to QByteArray
    // runs the encoder. With auto, hasError would be asked before anything had been encoded.
    const QByteArray data = encoder.encode(string);
    if (encoder.hasError())
        throw KeychainError::dataConversionFailed();
    // Picks the QByteArray overload, which also does the announcing, so nothing is emitted here.
    co_await save(std::move(key), data, std::move(accessGroup));
}

// MARK: - Read

orvane::Task<QByteArray> KeychainManager::load(QString key, std::optional<QString> accessGroup)
{
    if (isRunningUnderXCTest()) {
        if (auto data = fallbackData(fallbackKey(key, accessGroup)))
            co_return *data;
        throw KeychainError::itemNotFound();
    }
    auto store = currentStore();
    auto work = [this, store, key, accessGroup]() -> QByteArray {
        const SecretLookup result = store->lookup(baseQuery(key, accessGroup));
        if (result.status == SecretStatus::success) {
            if (!result.data)
                throw KeychainError::unexpectedData();
            // An empty value is a valid secret and is returned as such; only success without any
            // data counts as unexpected.
            return *result.data;
        }
        if (result.status == SecretStatus::itemNotFound)
            throw KeychainError::itemNotFound();
        // Locked, or no answer in time: the item may well exist. Reading it
        // as absent would send the user to sign in again for nothing.
        if (result.status == SecretStatus::interactionNotAllowed)
            throw KeychainError::locked(result.status);
        if (isACLInvalidatedStatus(result.status)) {
            qCCritical(lcKeychain,
                       "Keychain ACL invalidated for '%s' (status %d: %s) — code signature changed since this "
                       "item was written; re-authentication required",
                       qUtf8Printable(privateValue(key)), int(result.status), qUtf8Printable(statusText(result.status)));
            throw KeychainError::aclInvalidated(result.status);
        }
        qCCritical(lcKeychain, "Failed to load keychain item '%s': status %d (%s)", qUtf8Printable(privateValue(key)),
                   int(result.status), qUtf8Printable(statusText(result.status)));
        throw KeychainError::loadFailed(result.status);
    };
    co_return co_await runOnPool(std::move(work), &m_executor);
}

orvane::Task<QString> KeychainManager::loadString(QString key, std::optional<QString> accessGroup)
{
    const QByteArray data = co_await load(std::move(key), std::move(accessGroup));
    // Stored bytes need not have come from the text form of save, so they are checked here rather
    // than decoded with replacement characters.
    auto text = decodeUTF8(data);
    if (!text)
        throw KeychainError::dataConversionFailed();
    co_return *text;
}

// MARK: - Delete and existence

orvane::Task<> KeychainManager::deleteItem(QString key, std::optional<QString> accessGroup)
{
    if (isRunningUnderXCTest()) {
        removeFallbackData(fallbackKey(key, accessGroup));
        Q_EMIT KeychainChanges::shared().itemChanged(key);
        co_return;
    }
    auto store = currentStore();
    auto work = [this, store, key, accessGroup]() {
        const int32_t status = store->remove(baseQuery(key, accessGroup));
        // Both statuses leave the key without an item, which is all the caller asked for.
        if (status == SecretStatus::success || status == SecretStatus::itemNotFound) {
            qCDebug(lcKeychain, "Deleted keychain item: %s", qUtf8Printable(privateValue(key)));
            return;
        }
        qCCritical(lcKeychain, "Failed to delete keychain item '%s': %d", qUtf8Printable(privateValue(key)),
                   int(status));
        throw KeychainError::deleteFailed(status);
    };
    co_await runOnPool(std::move(work), &m_executor);
    // Sent even if there was no item to delete, so a listener must not take it as proof that
    // something changed.
    Q_EMIT KeychainChanges::shared().itemChanged(key);
}

orvane::Task<bool> KeychainManager::exists(QString key, std::optional<QString> accessGroup)
{
    if (isRunningUnderXCTest())
        co_return fallbackData(fallbackKey(key, accessGroup)).has_value();
    auto store = currentStore();
    auto work = [this, store, key, accessGroup]() -> bool {
        // This is a full lookup whose data is thrown away. A lost right to the item ends as
        // loadFailed here, whereas load reports it as aclInvalidated.
        const int32_t status = store->lookup(baseQuery(key, accessGroup)).status;
        if (status == SecretStatus::success)
            return true;
        if (status == SecretStatus::itemNotFound)
            return false;
        if (status == SecretStatus::interactionNotAllowed)
            throw KeychainError::locked(status);
        qCCritical(lcKeychain, "Failed to check keychain item '%s': %d", qUtf8Printable(privateValue(key)),
                   int(status));
        throw KeychainError::loadFailed(status);
    };
    co_return co_await runOnPool(std::move(work), &m_executor);
}

// MARK: - Read, change and write

orvane::Task<std::optional<QByteArray>> KeychainManager::update(QString key, ItemChange change)
{
    if (isRunningUnderXCTest()) {
        const QString name = fallbackKey(key, std::nullopt);
        // Under the test switch change runs directly in this coroutine, not on the serial thread.
        std::optional<QByteArray> next = change(fallbackData(name));
        if (next) {
            storeFallbackData(*next, name);
            Q_EMIT KeychainChanges::shared().itemChanged(key);
        }
        co_return next;
    }
    auto store = currentStore();
    auto work = [this, store, key, change = std::move(change)]() -> std::optional<QByteArray> {
        const SecretLookup found = store->lookup(baseQuery(key, std::nullopt));
        std::optional<QByteArray> current;
        if (found.status == SecretStatus::success)
            current = found.data;
        std::optional<QByteArray> next = change(std::move(current));
        // Writes within the running job. Going through save would queue a second job, and another
        // operation could slip in between the read and the write. A failure throws from here, past
        // the return.
        if (next)
            saveBlocking(*store, key, *next, std::nullopt);
        return next;
    };
    std::optional<QByteArray> written = co_await runOnPool(std::move(work), &m_executor);
    // None means change declined to write, so there is nothing to announce.
    if (written)
        Q_EMIT KeychainChanges::shared().itemChanged(key);
    co_return written;
}

// MARK: - Items of other services

template<typename Call>
auto KeychainManager::inTurn(Call call) -> orvane::Task<std::invoke_result_t<Call, SecretStore &>>
{
    // The local shared pointer keeps the store alive for the whole call, even if another one is
    // installed meanwhile. The callable is taken by value for a like reason: the coroutine may
    // outlive the caller's copy.
    auto store = currentStore();
    if (isRunningUnderXCTest())
        co_return call(*store);
    auto work = [store, call = std::move(call)]() { return call(*store); };
    co_return co_await runOnPool(std::move(work), &m_executor);
}

orvane::Task<int32_t> KeychainManager::saveServiceItem(QString service, QString account, QByteArray data)
{
    auto call = [service, account, data](SecretStore &store) {
        const SecretItemKey query{service, account, std::nullopt};
        int32_t status = store.add(query, data);
        // Unlike saveBlocking, this does not retry a refused replace with a remove and an add; the
        // refusal is returned as the status.
        if (status == SecretStatus::duplicateItem)
            status = store.replace(query, data);
        if (status != SecretStatus::success)
            qCCritical(lcKeychain, "Failed to save keychain item of %s: %d", qUtf8Printable(privateValue(service)),
                       int(status));
        return status;
    };
    co_return co_await inTurn(std::move(call));
}

orvane::Task<std::optional<QByteArray>> KeychainManager::loadServiceItem(QString service, QString account)
{
    auto call = [service, account](SecretStore &store) -> std::optional<QByteArray> {
        const SecretLookup result = store.lookup({service, account, std::nullopt});
        // Locked, refused and missing all end as none, so none does not prove that the item is
        // absent.
        if (result.status != SecretStatus::success)
            return std::nullopt;
        return result.data;
    };
    co_return co_await inTurn(std::move(call));
}

orvane::Task<> KeychainManager::deleteServiceItem(QString service, QString account)
{
    // The outcome does not matter: an item that is already gone is as good as deleted.
    auto call = [service, account](SecretStore &store) { (void)store.remove({service, account, std::nullopt}); };
    co_await inTurn(std::move(call));
}

// MARK: - Bounded read

orvane::Task<SecretLookup> KeychainManager::secItemCopyMatchingWithTimeout(SecretItemKey query)
{
    // First answer wins: the store's, or the time-out's.
    AsyncResult<SecretLookup> result;
    auto store = currentStore();
    // Everything is captured by value, because a slow lookup can finish after this coroutine has
    // ended. The copies of result share one state, which is how the answer gets back.
    boundedReadPool().start([store, query, result]() { result.setValue(store->lookup(query)); });
    // The timer fires through the event loop of the calling thread, so that thread must run one
    // for the time-out to work. As a local it is destroyed with the coroutine, which cancels a
    // deadline no longer needed.
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, [result]() {
        // The time-out takes the status of a locked store, not itemNotFound.
        // getOrCreateDatabaseKey creates a key only on itemNotFound, so a slow store makes it
        // throw instead of replacing the key.
        result.setValue(SecretLookup{SecretStatus::interactionNotAllowed, std::nullopt});
    });
    // 800,000,000 ns become 800 ms, the unit QTimer counts in.
    deadline.start(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(secItemCopyMatchingTimeoutNanoseconds)));
    co_return co_await result;
}

// MARK: - Item deletion by name

orvane::Task<> KeychainManager::deleteKeychainItemByAccount(QString service, QString account)
{
    co_await deleteServiceItem(std::move(service), std::move(account));
}

orvane::Task<> KeychainManager::deleteKeychainItemsViaCLI(QString service)
{
    auto call = [service](SecretStore &store) {
        int deleted = 0;
        // Each round searches afresh and removes the first hit: three items take four searches,
        // the last one finding nothing. The bound ends the loop even if a store reports success
        // but keeps listing the item; with the count running from 0 to 500, that is after 501
        // removals.
        while (deleted <= 500) {
            const SecretSearch found = store.searchAll(service);
            if (found.status != SecretStatus::success || found.items.isEmpty())
                return;
            // Stops at the first refusal, since the next search could bring up the same item
            // again.
            if (store.remove(found.items.first()) != SecretStatus::success)
                return;
            ++deleted;
        }
    };
    // The whole loop is a single job, so other queued operations wait until the service has been
    // gone through.
    co_await inTurn(std::move(call));
}

} // namespace orvane
