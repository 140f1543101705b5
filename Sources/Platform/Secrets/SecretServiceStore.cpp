// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platform/Secrets/SecretServiceStore.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "Platform/Secrets/SecretStoreLock.h"

#include <atomic>
#include <memory>

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcSecretService, "SecretStore")

namespace {

// libsecret checks attributes against this table, so a new attribute has to be declared here
// before attributesFor may send it. The entry with the null name ends the list.
const SecretSchema itemSchema = {
    "com.orvane.Secret",
    // Items stored by other tools (secret-tool, an earlier install) carry
    // another schema name or none; they are ours if their names match.
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char *const groupAttribute = "accessGroup";

struct GErrorDeleter {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Drops the one reference the pointer holds; the object itself lives on while others hold
// references. unique_ptr skips the deleter for null, which matters because g_object_unref does not
// accept null.
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectDeleter>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Shared by all stores in the process, so the user is warned once and not on each failing call.
std::atomic<bool> unavailableLogged{false};

// Turns a failure into a status, logging what the bus said.
int32_t failure(GError *raw, const char *operation)
{
    // Takes ownership of the error, so callers must not free it or use it afterwards. It has to
    // live until its message has been logged.
    ErrorPtr error(raw);
    const int32_t status = SecretServiceStore::statusForError(error.get());
    qCDebug(lcSecretService, "Secret Service %s failed: %s", operation, error ? error->message : "unknown");
    if (status == SecretStatus::notAvailable) {
        // A stale connection (the daemon went away or restarted) must not be
        // reused: the next call connects afresh.
        secret_service_disconnect();
        // exchange returns the previous value, so when several threads fail at once just one of
        // them sees false and logs the warning.
        if (!unavailableLogged.exchange(true))
            qCWarning(lcSecretService, "%s", qUtf8Printable(*secretStatusMessage(SecretStatus::notAvailable)));
    }
    return status;
}

ServicePtr connectService(int32_t *status)
{
    GError *error = nullptr;
    // Returns libsecret's shared service object with a new reference for the caller. No session is
    // opened at this point, since no flags ask for one.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        *status = SecretStatus::notAvailable;
        // Called for its logging and for dropping a stale connection; its result is ignored. An
        // access-denied error would map to authFailed there, yet the caller still gets
        // notAvailable, because without a service nothing else can be done.
        failure(error, "connection");
        return nullptr;
    }
    if (error)
        g_error_free(error);
    // GLib ends the process when its shared session connection closes; a
    // secret store that goes away must not take the program with it.
    if (GDBusConnection *connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service)))
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    *status = SecretStatus::success;
    return ServicePtr(service);
}

// The table frees its keys and values with g_free, so even literals are duplicated. The UTF-8
// buffers are temporaries that die at the end of each statement, which is another reason to copy
// them.
HashTablePtr attributesFor(const SecretItemKey &key, bool withAccount)
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(key.service.toUtf8().constData()));
    if (withAccount)
        g_hash_table_insert(table, g_strdup("account"), g_strdup(key.account.toUtf8().constData()));
    // Without a group the attribute is left out altogether, and the service then also matches
    // items that do have one. findItems filters those out; searchAll wants them.
    if (key.accessGroup)
        g_hash_table_insert(table, g_strdup(groupAttribute), g_strdup(key.accessGroup->toUtf8().constData()));
    return HashTablePtr(table);
}

// Answers nullopt for an attribute the item lacks, which differs from one that is present but
// empty. The value points into the table, so it is copied into the QString before the table is
// released on return.
std::optional<QString> attribute(SecretItem *item, const char *name)
{
    HashTablePtr attributes(secret_item_get_attributes(item));
    if (!attributes)
        return std::nullopt;
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes.get(), name));
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// The items named exactly by `key`: items with an access group are not
// matches for a key without one.
struct Found {
    int32_t status = SecretStatus::success;
    std::vector<ItemPtr> items;
};

Found findItems(SecretService *service, const SecretItemKey &key, bool withAccount, bool loadSecrets)
{
    Found found;
    // Without this flag the search yields a single match, and that one could be an item with a
    // group that the filter below discards, hiding the right item.
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS; // only of unlocked items: never unlocks
    HashTablePtr attributes = attributesFor(key, withAccount);
    GError *error = nullptr;
    GList *list = secret_service_search_sync(service, &itemSchema, attributes.get(), SecretSearchFlags(flags),
                                             nullptr, &error);
    // Tests the error and not the list, because a null list is GLib's empty list and simply means
    // that nothing matched.
    if (error) {
        found.status = failure(error, "search");
        g_list_free_full(list, g_object_unref);
        return found;
    }
    for (GList *node = list; node; node = node->next) {
        // Takes over the node's reference, so a skipped item is released by the continue. That is
        // why the list is later freed without unreferencing its elements.
        ItemPtr item(static_cast<SecretItem *>(node->data));
        // Say the service holds account a twice, once with group g and once without. A key for a
        // without a group gets both from the search; the first is dropped here and only the second
        // is kept.
        if (!key.accessGroup && attribute(item.get(), groupAttribute))
            continue;
        found.items.push_back(std::move(item));
    }
    g_list_free(list);
    return found;
}

bool anyLocked(const Found &found)
{
    for (const ItemPtr &item : found.items)
        if (secret_item_get_locked(item.get()))
            return true;
    return false;
}

// The length is passed explicitly, so secrets with zero bytes inside are stored whole. libsecret
// copies the data, so the value does not depend on the caller's array.
ValuePtr valueOf(const QByteArray &data)
{
    return ValuePtr(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
}

// One lock file serves all keys, so adds of unrelated secrets also wait for each other.
QString addLockPath()
{
    return AppPaths::privateRuntimeDirectory() + QStringLiteral("/orvane-secret-service.lock");
}

} // namespace

int32_t SecretServiceStore::statusForError(const _GError *error)
{
    // A call can fail without setting an error; that counts as an internal failure, not as a
    // missing item.
    if (!error)
        return SecretStatus::internalComponent;
    // Codes are only unique within their domain: the same number means different things for
    // libsecret, D-Bus and GIO. The domain is therefore compared before any code.
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return SecretStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return SecretStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return SecretStatus::duplicateItem;
        default:
            return SecretStatus::internalComponent;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return SecretStatus::authFailed;
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            return SecretStatus::itemNotFound;
        // These say that nobody answers on the bus or that the service could not be started.
        // Mapping a code to notAvailable also makes failure drop the cached connection, so a code
        // added here changes reconnecting as well as the returned status.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return SecretStatus::notAvailable;
        default:
            return SecretStatus::internalComponent;
        }
    }
    if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_DBUS_ERROR) {
            // A remote error GLib has no code for; judge it by its name.
            char *name = g_dbus_error_get_remote_error(error);
            // The remote name may be null, which becomes an empty array and falls through to
            // internalComponent. The array holds its own copy, so the GLib string can be freed at
            // once.
            const QByteArray remote(name ? name : "");
            g_free(name);
            if (remote == "org.freedesktop.Secret.Error.IsLocked")
                return SecretStatus::interactionNotAllowed;
            if (remote == "org.freedesktop.Secret.Error.NoSuchObject")
                return SecretStatus::itemNotFound;
            // The service no longer knows our session. Answering notAvailable makes failure
            // disconnect, and the next call can then negotiate a new one.
            if (remote == "org.freedesktop.Secret.Error.NoSession")
                return SecretStatus::notAvailable;
            return SecretStatus::internalComponent;
        }
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: // a prompt was refused or could not be shown
            return SecretStatus::interactionNotAllowed;
        case G_IO_ERROR_PERMISSION_DENIED:
            return SecretStatus::authFailed;
        // The socket is missing or the connection broke. These too count as an absent service, so
        // that the next call starts with a fresh connection.
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return SecretStatus::notAvailable;
        default:
            return SecretStatus::internalComponent;
        }
    }
    return SecretStatus::internalComponent;
}

void SecretServiceStore::disconnectForTesting()
{
    secret_service_disconnect();
    // Clears the once-only flag as well, so the next unavailable service is reported again.
    unavailableLogged = false;
}

SecretLookup SecretServiceStore::lookup(const SecretItemKey &key)
{
    int32_t status = SecretStatus::success;
    ServicePtr service = connectService(&status);
    if (!service)
        return {status, std::nullopt};
    // Asks for the secrets along with the search, so no second request is needed for the value.
    const Found found = findItems(service.get(), key, true, true);
    if (found.status != SecretStatus::success)
        return {found.status, std::nullopt};
    if (found.items.empty())
        return {SecretStatus::itemNotFound, std::nullopt};
    // Several items may carry the same names; the first match is the answer.
    SecretItem *item = found.items.front().get();
    // Has to come before the secret is fetched: the search loads no secret for a locked item, so
    // the null check below would report an internal error where the item is merely locked.
    if (secret_item_get_locked(item))
        return {SecretStatus::interactionNotAllowed, std::nullopt};
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return {SecretStatus::internalComponent, std::nullopt};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    // The bytes belong to the value, which is released on return, so they are copied here with
    // their length.
    return {SecretStatus::success, QByteArray(bytes, qsizetype(length))};
}

int32_t SecretServiceStore::add(const SecretItemKey &key, const QByteArray &data)
{
    // Connecting before locking lets an unreachable service answer at once, without first waiting
    // for the lock.
    int32_t status = SecretStatus::success;
    ServicePtr service = connectService(&status);
    if (!service)
        return status;
    // The Secret Service allows two items with the same names; the lock makes
    // "look, then create" one step, so two writers cannot both add.
    const std::unique_ptr<FileLock> lock = lockSecretStore(addLockPath, m_lockTimeout);
    if (!lock)
        return SecretStatus::lockUnavailable;
    // Must run while the lock is held. Only existence matters, so no secrets are loaded, and a
    // locked match counts as a duplicate too.
    const Found found = findItems(service.get(), key, true, false);
    if (found.status != SecretStatus::success)
        return found.status;
    if (!found.items.empty())
        return SecretStatus::duplicateItem;

    GError *error = nullptr;
    CollectionPtr collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        return failure(error, "collection lookup");
    // Without a default collection one would have to be created, which prompts.
    if (!collection || secret_collection_get_locked(collection.get()))
        return SecretStatus::interactionNotAllowed;

    HashTablePtr attributes = attributesFor(key, true);
    ValuePtr value = valueOf(data);
    // The account doubles as the label that keyring tools display. The flag for replacing an
    // existing item is not set; changing a stored secret is the job of replace.
    ItemPtr item(secret_item_create_sync(collection.get(), &itemSchema, attributes.get(), key.account.toUtf8().constData(),
                                         value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error));
    if (error)
        return failure(error, "create");
    return item ? SecretStatus::success : SecretStatus::internalComponent;
}

// The items named by `key`, for changing or deleting them: none is
// "not found", and any locked one is refused, since touching a locked item
// would ask the user to unlock it first.
namespace {
Found existingUnlockedItems(const SecretItemKey &key)
{
    int32_t status = SecretStatus::success;
    ServicePtr service = connectService(&status);
    if (!service)
        return {status, {}};
    Found found = findItems(service.get(), key, true, false);
    if (found.status != SecretStatus::success)
        return found;
    if (found.items.empty())
        return {SecretStatus::itemNotFound, {}};
    // Checked for all matches before the caller touches the first one: with two matches of which
    // one is locked, neither is changed.
    if (anyLocked(found))
        return {SecretStatus::interactionNotAllowed, {}};
    return found;
}
} // namespace

int32_t SecretServiceStore::replace(const SecretItemKey &key, const QByteArray &data)
{
    Found found = existingUnlockedItems(key);
    if (found.status != SecretStatus::success)
        return found.status;
    ValuePtr value = valueOf(data);
    // Updates every match, since lookup reads whichever comes first and could otherwise still
    // return the old secret. The first failure ends the loop.
    for (const ItemPtr &item : found.items) {
        GError *error = nullptr;
        if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error))
            return failure(error, "update");
    }
    return SecretStatus::success;
}

int32_t SecretServiceStore::remove(const SecretItemKey &key)
{
    Found found = existingUnlockedItems(key);
    if (found.status != SecretStatus::success)
        return found.status;
    // Deletes all matches; a remaining duplicate would make the key still readable after its
    // removal.
    for (const ItemPtr &item : found.items) {
        GError *error = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &error))
            return failure(error, "delete");
    }
    return SecretStatus::success;
}

SecretSearch SecretServiceStore::searchAll(const QString &serviceName)
{
    int32_t status = SecretStatus::success;
    ServicePtr service = connectService(&status);
    if (!service)
        return {status, {}};
    // Every item of the service, with or without an access group.
    GError *error = nullptr;
    // The empty account is only a filler for the key: with false as the second argument it is
    // never sent, so accounts of any name match.
    HashTablePtr attributes = attributesFor({serviceName, QString(), std::nullopt}, false);
    // Leaves out the flag that loads secrets, as only the names are returned. Locked items are
    // listed as well.
    GList *list = secret_service_search_sync(service.get(), &itemSchema, attributes.get(), SECRET_SEARCH_ALL, nullptr,
                                             &error);
    if (error) {
        g_list_free_full(list, g_object_unref);
        return {failure(error, "search"), {}};
    }
    SecretSearch result{SecretStatus::success, {}};
    for (GList *node = list; node; node = node->next) {
        ItemPtr item(static_cast<SecretItem *>(node->data));
        // An item without an account attribute, perhaps stored by another tool, is listed with an
        // empty account. A missing group stays nullopt, so the key can be passed back to find the
        // same item.
        result.items.append({serviceName, attribute(item.get(), "account").value_or(QString()),
                             attribute(item.get(), groupAttribute)});
    }
    g_list_free(list);
    if (result.items.isEmpty())
        result.status = SecretStatus::itemNotFound;
    return result;
}

} // namespace orvane::platform
