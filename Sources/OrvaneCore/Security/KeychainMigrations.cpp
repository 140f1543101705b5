// One-time moves of items that earlier builds left behind.
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane {

// Both migrations and the item loop below log through this one category.
ORVANE_LOG_CATEGORY(lcKeychainMigration, "Keychain")

namespace {
// Accounts that begin with this prefix are deleted during the legacy pass instead of being copied.
const QLatin1String testItemPrefix("orvane.test.");
}

// The early exits use co_return because the Task<> return type makes this body a coroutine. A
// build that passes both checks runs off the end, which finishes the task in the same way, with
// nothing changed in the store.
orvane::Task<> KeychainManager::migrateAdHocKeychainItems()
{
    if (isRunningUnderXCTest())
        co_return;
    if (!isRunningAdHocSigned()) {
        qCDebug(lcKeychainMigration, "Ad-hoc keychain migration skipped — unsigned build, no code signature to track");
        co_return;
    }
    // No Linux build carries an ad-hoc signature, so there is no
    // executable-bound item to purge.
}

// Runs the legacy pass at most once per defaults store. The order of the checks matters: the test
// and ad-hoc exits come before the flag is read, and the flag is read before the store is opened.
orvane::Task<> KeychainManager::migrateKeychainACLs()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (isRunningUnderXCTest()) {
        // The flag is set here too, so code that reads the key under test sees the migration as
        // done.
        defaults.set(aclMigrationDefaultsKey(), true);
        qCDebug(lcKeychainMigration, "ACL migration skipped under XCTest");
        co_return;
    }
    // This exit leaves the flag unset, so a later build that is not ad-hoc signed and shares these
    // defaults still gets its migration.
    if (isRunningAdHocSigned()) {
        qCDebug(lcKeychainMigration, "ACL migration skipped — ad-hoc build (handled by migrateAdHocKeychainItems)");
        co_return;
    }
    if (defaults.boolForKey(aclMigrationDefaultsKey())) {
        qCDebug(lcKeychainMigration, "Keychain ACL migration already complete — skipping");
        co_return;
    }
    qCInfo(lcKeychainMigration, "Starting one-time Keychain ACL migration (v2)");
    // Set before any item is touched, so a run that stops half-way is not repeated.
    defaults.set(aclMigrationDefaultsKey(), true);

    // The closure keeps its own copy of this handle, so the pool job works on the store that was
    // current when the migration began.
    auto store = currentStore();
    // Named, not a temporary: GCC 12 destroys a closure temporary inside a
    // co_await expression twice.
    auto work = [this, store]() {
        // Items of our own service already live in the one store there is:
        // copying them into it and deleting the source would delete them.
        const MigrationCounts unifiedCounts;
        // The source is our service name with ".dev" appended: a service called "mail" would be
        // filled from "mail.dev". The closure reads m_serviceName through this, so the manager
        // must stay alive until the co_await below is done.
        const MigrationCounts legacyCounts = migrateLegacyItems(*store, m_serviceName + QStringLiteral(".dev"));
        return std::pair{unifiedCounts, legacyCounts};
    };
    // The store calls can block, so they run on the pool while this coroutine is suspended. The
    // counters come back by value, and the job shares no counter with the caller.
    const auto [unified, legacy] = co_await runOnPool(std::move(work), &m_executor);
    qCInfo(lcKeychainMigration,
           "Keychain ACL migration complete: unified(migrated=%lld skipped=%lld failed=%lld) "
           "legacy(migrated=%lld skipped=%lld failed=%lld)",
           qlonglong(unified.migrated), qlonglong(unified.skipped), qlonglong(unified.failed),
           qlonglong(legacy.migrated), qlonglong(legacy.skipped), qlonglong(legacy.failed));
}

// Copies each item to our service first and deletes the source afterwards, so a secret is never
// without a stored copy. Each item found ends in exactly one counter. Take five items: one without
// an account, one test item purged, one locked, one whose add is refused and one copied. The
// result is migrated 2, skipped 2, failed 1.
KeychainManager::MigrationCounts KeychainManager::migrateLegacyItems(SecretStore &store, const QString &source) const
{
    MigrationCounts counts;
    // Moving a service onto itself would only delete every item of it.
    if (source == m_serviceName)
        return counts;

    const QByteArray sourceText = source.toUtf8();
    // The search yields names only, and each secret is read on its own further down. The list is a
    // separate value, so the removals in the loop do not disturb the iteration.
    const SecretSearch found = store.searchAll(source);
    if (found.status != SecretStatus::success) {
        // Finding nothing is the normal case for most installations and is logged as information.
        // A real search failure also returns zero counts, so only the log tells the two apart.
        if (found.status == SecretStatus::itemNotFound)
            qCInfo(lcKeychainMigration, "ACL migration: no legacy items under service '%s'", sourceText.constData());
        else
            qCCritical(lcKeychainMigration, "ACL migration: enumeration failed for service '%s' (status %d)",
                       sourceText.constData(), int(found.status));
        return counts;
    }

    for (const SecretItemKey &item : found.items) {
        // Without an account there is no usable name for the new item, so it stays where it is.
        if (item.account.isEmpty()) {
            ++counts.skipped;
            continue;
        }
        const QByteArray account = item.account.toUtf8();
        if (item.account.startsWith(testItemPrefix)) {
            const int32_t status = store.remove(item);
            // An item that is already gone counts as purged, since the wanted end state is
            // reached. The purge goes into the migrated counter although nothing was copied.
            if (status == SecretStatus::success || status == SecretStatus::itemNotFound) {
                ++counts.migrated;
                qCDebug(lcKeychainMigration, "ACL migration: purged stale test item '%s' from '%s'", account.constData(),
                        sourceText.constData());
            } else {
                ++counts.skipped;
                qCDebug(lcKeychainMigration,
                        "ACL migration: could not purge stale test item '%s' from '%s' (status %d) — leaving in place",
                        account.constData(), sourceText.constData(), int(status));
            }
            continue;
        }

        const SecretLookup read = store.lookup(item);
        // Success without data is treated as unreadable. The test is on the optional, so a secret
        // that is present but zero bytes long is still copied.
        if (read.status != SecretStatus::success || !read.data) {
            ++counts.skipped;
            // A locked item and one that vanished are expected situations and are logged quietly;
            // other statuses are logged as critical. In all three cases the source is left alone.
            if (read.status == SecretStatus::interactionNotAllowed)
                qCInfo(lcKeychainMigration,
                       "ACL migration: skipping '%s' under '%s' — requires UI (ACL bound to a different binary)",
                       account.constData(), sourceText.constData());
            else if (read.status == SecretStatus::itemNotFound)
                qCDebug(lcKeychainMigration, "ACL migration: '%s' under '%s' vanished between enumerate and read",
                        account.constData(), sourceText.constData());
            else
                qCCritical(lcKeychainMigration, "ACL migration: read failed for '%s' under '%s' (status %d)",
                           account.constData(), sourceText.constData(), int(read.status));
            continue;
        }

        // Only the service changes; account and access group are carried over, so a lookup by
        // those names under our service finds the item.
        const int32_t added = store.add({m_serviceName, item.account, item.accessGroup}, *read.data);
        // The item already stored under our service wins: its data is neither compared nor
        // overwritten, and control goes on to delete the source.
        if (added == SecretStatus::duplicateItem) {
            qCDebug(lcKeychainMigration,
                    "ACL migration: '%s' already in data-protection keychain under '%s' — clearing source '%s' duplicate",
                    account.constData(), qUtf8Printable(m_serviceName), sourceText.constData());
        } else if (added != SecretStatus::success) {
            // The continue below skips the removal, because the source may now be the only copy.
            ++counts.failed;
            qCCritical(lcKeychainMigration, "ACL migration: re-add failed for '%s' (status %d) — keeping source copy under '%s'",
                       account.constData(), int(added), sourceText.constData());
            continue;
        }

        // Counted before the delete, because the secret can be read under our service from here
        // on. A failed delete is only logged and does not change the counters.
        ++counts.migrated;
        const int32_t removed = store.remove(item);
        if (removed == SecretStatus::success || removed == SecretStatus::itemNotFound)
            qCInfo(lcKeychainMigration, "ACL migration: rewrote '%s' from '%s' into data-protection keychain",
                   account.constData(), sourceText.constData());
        else
            qCCritical(lcKeychainMigration,
                       "ACL migration: legacy delete failed for '%s' under '%s' (status %d) — data-protection copy is "
                       "live; legacy item remains",
                       account.constData(), sourceText.constData(), int(removed));
    }
    return counts;
}

} // namespace orvane
