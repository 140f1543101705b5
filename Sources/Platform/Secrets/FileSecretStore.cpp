/*
 * Keeps secrets in a JSON object whose "items" array holds one entry per secret, and treats the
 * file, not memory, as the state: no items are cached between calls. The changing calls pass a
 * small lambda to modify, which loads a sorted map, lets the lambda edit it and saves the result.
 * Lookups and searches load the same map but save nothing. Failures come back as status codes, and
 * the helpers stop at the first nonzero one, so success has to stay zero.
 */
#include "Platform/Secrets/FileSecretStore.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "Platform/Secrets/SecretStoreLock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcFileSecrets, "SecretStore")

FileSecretStore::FileSecretStore(QString path, std::chrono::milliseconds lockTimeout)
    : m_path(std::move(path)), m_lockTimeout(lockTimeout)
{
    qCWarning(lcFileSecrets,
              "ORVANE_SECRET_STORE=file: secrets are kept in a plain file that is NOT encrypted (%s). "
              "Use it only on machines without a Secret Service.",
              qUtf8Printable(privateValue(m_path)));
}

// Answers nullopt when there is no application support directory; makeSecretStore tests for that
// and then falls back to the Secret Service.
std::optional<QString> FileSecretStore::defaultPath()
{
    const auto base = AppPaths::applicationSupportDirectory();
    if (!base)
        return std::nullopt;
    return *base + QLatin1Char('/') + AppConstants::appShortName() + QStringLiteral("/secrets.json");
}

// The bool keeps a missing access group apart from an empty one: for service s and account a, no
// group gives (s, a, false, "") and an empty group gives (s, a, true, ""), two different map keys.
FileSecretStore::Name FileSecretStore::nameOf(const SecretItemKey &key)
{
    return {key.service, key.account, key.accessGroup.has_value(), key.accessGroup.value_or(QString())};
}

int32_t FileSecretStore::read(Items *items) const
{
    items->clear();
    QFile file(m_path);
    // A file that does not exist yet is an empty store, not an error; otherwise the very first add
    // could never get as far as creating it.
    if (!file.exists())
        return SecretStatus::success;
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcFileSecrets, "Could not read the secret file: %s", qUtf8Printable(file.errorString()));
        return SecretStatus::ioError;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A zero-byte file ends up here too, because empty input is not valid JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCCritical(lcFileSecrets, "The secret file is damaged; leaving it untouched");
        return SecretStatus::ioError;
    }
    const QJsonArray list = document.object().value(QLatin1String("items")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject item = value.toObject();
        const QJsonValue group = item.value(QLatin1String("accessGroup"));
        const SecretItemKey key{item.value(QLatin1String("service")).toString(),
                                item.value(QLatin1String("account")).toString(),
                                group.isString() ? std::optional<QString>(group.toString()) : std::nullopt};
        // Strict decoding makes a stray character an error instead of skipping it, which would
        // hand back altered secret bytes. "aGk=" decodes to the two bytes of "hi". One bad entry
        // fails the whole read, so a later write cannot drop it unnoticed.
        auto data = QByteArray::fromBase64Encoding(item.value(QLatin1String("data")).toString().toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
        if (!data) {
            qCCritical(lcFileSecrets, "The secret file is damaged; leaving it untouched");
            return SecretStatus::ioError;
        }
        items->emplace(nameOf(key), *data);
    }
    return SecretStatus::success;
}

int32_t FileSecretStore::write(const Items &items) const
{
    QJsonArray list;
    for (const auto &[name, data] : items) {
        QJsonObject item{{QStringLiteral("service"), std::get<0>(name)},
                         {QStringLiteral("account"), std::get<1>(name)},
                         {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
        // The group is written only when the key had one, since read takes any string here, even
        // an empty one, as a present group.
        if (std::get<2>(name))
            item.insert(QStringLiteral("accessGroup"), std::get<3>(name));
        list.append(item);
    }
    try {
        AppPaths::writeFileAtomically(m_path, QJsonDocument(QJsonObject{{QStringLiteral("items"), list}}).toJson());
    } catch (const FileSystemError &error) {
        qCCritical(lcFileSecrets, "Could not write the secret file: %s", qUtf8Printable(error.loggableDescription()));
        return SecretStatus::ioError;
    }
    return SecretStatus::success;
}

template<typename Change>
int32_t FileSecretStore::modify(Change change)
{
    // The mutex orders threads using this object, the file lock orders processes. Both are held
    // from the read to the write, or a change made in between would be overwritten by older items.
    QMutexLocker lock(&m_mutex);
    const std::unique_ptr<FileLock> fileLock =
        lockSecretStore([this]() { return m_path + QStringLiteral(".lock"); }, m_lockTimeout);
    if (!fileLock)
        return SecretStatus::lockUnavailable;
    Items items;
    if (const int32_t status = read(&items))
        return status;
    // A refused change returns before the write: adding an existing name gives duplicateItem and
    // the file stays as it was.
    if (const int32_t status = change(items))
        return status;
    return write(items);
}

int32_t FileSecretStore::add(const SecretItemKey &key, const QByteArray &data)
{
    return modify([&](Items &items) {
        return items.emplace(nameOf(key), data).second ? SecretStatus::success : SecretStatus::duplicateItem;
    });
}

int32_t FileSecretStore::replace(const SecretItemKey &key, const QByteArray &data)
{
    return modify([&](Items &items) {
        auto it = items.find(nameOf(key));
        if (it == items.end())
            return SecretStatus::itemNotFound;
        it->second = data;
        return SecretStatus::success;
    });
}

int32_t FileSecretStore::remove(const SecretItemKey &key)
{
    return modify([&](Items &items) { return items.erase(nameOf(key)) ? SecretStatus::success : SecretStatus::itemNotFound; });
}

SecretLookup FileSecretStore::lookup(const SecretItemKey &key)
{
    // Takes no file lock, so a lookup never waits for another process; it relies on write
    // replacing the file atomically.
    QMutexLocker lock(&m_mutex);
    Items items;
    if (const int32_t status = read(&items))
        return {status, std::nullopt};
    auto it = items.find(nameOf(key));
    if (it == items.end())
        return {SecretStatus::itemNotFound, std::nullopt};
    return {SecretStatus::success, it->second};
}

SecretSearch FileSecretStore::searchAll(const QString &service)
{
    QMutexLocker lock(&m_mutex);
    Items items;
    if (const int32_t status = read(&items))
        return {status, {}};
    // Returns keys without their secrets, in the map's order, by account within the service. The
    // status starts as not found and turns to success once an entry matches.
    SecretSearch result{SecretStatus::itemNotFound, {}};
    for (const auto &[name, data] : items) {
        if (std::get<0>(name) != service)
            continue;
        result.items.append({std::get<0>(name), std::get<1>(name),
                             std::get<2>(name) ? std::optional<QString>(std::get<3>(name)) : std::nullopt});
    }
    if (!result.items.isEmpty())
        result.status = SecretStatus::success;
    return result;
}

} // namespace orvane::platform
