#include "OrvaneCore/Settings/UserDefaults.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAtomicInteger>
#include <QMutexLocker>

#include <cmath>
#include <map>
#include <sys/stat.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcUserDefaults, "UserDefaults")

namespace {

// --- The JSON settings format ------------------------------------------------

constexpr const char *dateTag = "$date";

QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Whole numbers come back as integers, so an integer written is an
        // integer read; everything else stays a double.
        const double d = value.toDouble();
        const qint64 i = value.toInteger(std::numeric_limits<qint64>::min());
        if (i != std::numeric_limits<qint64>::min() || d == double(std::numeric_limits<qint64>::min()))
            return QVariant::fromValue<qint64>(i);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue &item : array)
            list.append(fromJson(item));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // A date is a tagged object, since JSON has no date type; a text that
        // merely looks like a date stays a text.
        if (object.size() == 1 && object.contains(QLatin1String(dateTag))) {
            const QJsonValue stamp = object.value(QLatin1String(dateTag));
            if (stamp.isString()) {
                const QDateTime date = QDateTime::fromString(stamp.toString(), Qt::ISODateWithMs);
                if (date.isValid())
                    return date.toUTC();
            }
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QJsonValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u <= qulonglong(std::numeric_limits<qint64>::max()))
            return QJsonValue(qint64(u));
        return QJsonValue(double(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return QJsonValue(QJsonValue::Null);
        return QJsonObject{{QLatin1String(dateTag), date.toUTC().toString(Qt::ISODateWithMs)}};
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        break;
    }
    if (value.canConvert<QVariantMap>() && value.typeId() != QMetaType::QString)
        return toJson(QVariant(value.toMap()));
    return value.toString();
}

// The file's members; none when it holds something that is not a JSON
// object (an empty file is an empty object).
std::optional<QJsonObject> parseSettings(const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcUserDefaults) << "Settings file is not a JSON object; reading it as empty:" << error.errorString();
        return std::nullopt;
    }
    return document.object();
}

// --- Shared state ------------------------------------------------------------

QMutex g_registryMutex;
QHash<QString, QVariantMap> g_registeredDefaults;
QString g_standardDomain = QStringLiteral(ORVANE_BUNDLE_IDENTIFIER);
std::map<QString, std::unique_ptr<UserDefaults>> g_shared;
QAtomicInteger<qint64> g_fileParses;
// Two instances over one file in this process write one at a time: the
// temporary file of an atomic write is named after the process.
QMutex g_fileWriteMutex;

std::optional<double> asDouble(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    QMutexLocker lock(&g_registryMutex);
    auto &slot = g_shared[g_standardDomain];
    if (!slot)
        slot = std::make_unique<UserDefaults>(g_standardDomain);
    return *slot;
}

void UserDefaults::setStandardDomain(const QString &domain)
{
    QMutexLocker lock(&g_registryMutex);
    g_standardDomain = domain;
}

QString UserDefaults::standardDomain()
{
    QMutexLocker lock(&g_registryMutex);
    return g_standardDomain;
}

void UserDefaults::resetSharedForTesting()
{
    QMutexLocker lock(&g_registryMutex);
    g_shared.clear();
    g_registeredDefaults.clear();
    g_standardDomain = QStringLiteral(ORVANE_BUNDLE_IDENTIFIER);
}

UserDefaults::UserDefaults(const QString &domain) : m_domain(domain)
{
    const QString folder = AppPaths::configDirectory() + QStringLiteral("/orvane");
    try {
        AppPaths::ensurePrivateDirectory(folder);
    } catch (const FileSystemError &error) {
        qCWarning(lcUserDefaults).noquote() << error.loggableDescription();
    }
    m_path = folder + QLatin1Char('/') + domain + QStringLiteral(".json");
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return m_path;
}

qint64 UserDefaults::fileParseCountForTesting()
{
    return g_fileParses.loadRelaxed();
}

const QVariantMap &UserDefaults::storedValues() const
{
    const auto stampOf = [](const struct stat &info) {
        FileStamp stamp;
        stamp.exists = true;
        stamp.device = quint64(info.st_dev);
        stamp.inode = quint64(info.st_ino);
        stamp.size = qint64(info.st_size);
        stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        return stamp;
    };
    const QByteArray path = QFile::encodeName(m_path);
    struct stat info {};
    FileStamp now;
    if (::stat(path.constData(), &info) == 0)
        now = stampOf(info);
    if (m_stamp && *m_stamp == now)
        return m_values;

    // Parse what we open and stamp it by the open file itself: if the other
    // program replaces the file meanwhile, the next read sees a new inode.
    m_values.clear();
    QFile file(m_path);
    FileStamp read;
    if (file.open(QIODevice::ReadOnly)) {
        if (::fstat(file.handle(), &info) == 0)
            read = stampOf(info);
        const QJsonObject object = parseSettings(file.readAll()).value_or(QJsonObject());
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVariant value = fromJson(it.value());
            if (value.isValid())
                m_values.insert(it.key(), value);
        }
        g_fileParses.fetchAndAddRelaxed(1);
    }
    m_stamp = read;
    return m_values;
}

std::optional<QVariant> UserDefaults::object(const QString &key) const
{
    {
        QMutexLocker lock(&m_mutex);
        QVariant value = storedValue(key);
        if (value.isValid())
            return value;
    }
    QMutexLocker lock(&g_registryMutex);
    const auto defaults = g_registeredDefaults.constFind(m_domain);
    if (defaults != g_registeredDefaults.constEnd()) {
        const auto it = defaults->constFind(key);
        if (it != defaults->constEnd() && it->isValid())
            return *it;
    }
    return std::nullopt;
}

bool UserDefaults::hasStoredValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return storedValue(key).isValid();
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::Bool)
        return std::nullopt;
    return value->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString &key) const
{
    const auto value = object(key);
    if (!value)
        return std::nullopt;
    const auto number = asDouble(*value);
    if (!number)
        return std::nullopt;
    if (value->typeId() == QMetaType::Double || value->typeId() == QMetaType::Float) {
        const double d = *number;
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
            return std::nullopt;
        return qint64(d);
    }
    return value->toLongLong();
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const auto value = object(key);
    return value ? asDouble(*value) : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

std::optional<QDateTime> UserDefaults::dateValue(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return value->toDateTime();
}

std::optional<QVariantList> UserDefaults::arrayValue(const QString &key) const
{
    const auto value = object(key);
    if (!value || (value->typeId() != QMetaType::QVariantList && value->typeId() != QMetaType::QStringList))
        return std::nullopt;
    return value->toList();
}

std::optional<QStringList> UserDefaults::stringArrayValue(const QString &key) const
{
    const auto list = arrayValue(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    strings.reserve(list->size());
    for (const QVariant &item : *list) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(item.toString());
    }
    return strings;
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString &key) const
{
    const auto value = object(key);
    if (!value || (value->typeId() != QMetaType::QVariantMap && value->typeId() != QMetaType::QVariantHash))
        return std::nullopt;
    return value->toMap();
}

void UserDefaults::set(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QMutexLocker lock(&m_mutex);
    const QJsonValue stored = toJson(value);
    rewriteFile([&](QJsonObject &object) { object.insert(key, stored); });
}

void UserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    rewriteFile([&](QJsonObject &object) { object.remove(key); });
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&g_registryMutex);
    QVariantMap &registered = g_registeredDefaults[m_domain];
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        registered.insert(it.key(), fromJson(toJson(it.value())));
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&g_registryMutex);
    return g_registeredDefaults.value(m_domain);
}

QStringList UserDefaults::storedKeys() const
{
    QMutexLocker lock(&m_mutex);
    return storedValues().keys();
}

void UserDefaults::rewriteFile(const std::function<void(QJsonObject &)> &change)
{
    QMutexLocker writeLock(&g_fileWriteMutex);
    // The other program takes the same lock, so the file read here is the
    // one this write replaces: its changes are kept, whatever the file clock
    // says about when they came.
    QLockFile fileLock(m_path + QStringLiteral(".lock"));
    if (!fileLock.lock())
        qCWarning(lcUserDefaults) << "Could not lock the settings file; writing it all the same";
    QJsonObject object;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        if (const std::optional<QJsonObject> read = parseSettings(bytes))
            object = *read;
        else
            keepUnreadableFile(bytes);
    } else if (file.exists()) {
        // A file there that cannot be opened now (its mode, too many open
        // files) is not empty: written over, every other setting would go.
        qCWarning(lcUserDefaults).noquote() << "Could not read the settings file, so this change is not kept:"
                                            << file.errorString();
        return;
    }
    change(object);
    try {
        AppPaths::writeFileAtomically(m_path, QJsonDocument(object).toJson(QJsonDocument::Indented));
    } catch (const FileSystemError &error) {
        qCWarning(lcUserDefaults).noquote() << error.loggableDescription();
    }
    m_stamp.reset();
}

void UserDefaults::keepUnreadableFile(const QByteArray &bytes)
{
    const QString keptName = m_path + QStringLiteral(".unreadable");
    try {
        AppPaths::writeFileAtomically(keptName, bytes);
        qCWarning(lcUserDefaults).noquote()
            << "Kept the settings file that could not be read as" << QFileInfo(keptName).fileName();
    } catch (const FileSystemError &error) {
        qCWarning(lcUserDefaults).noquote()
            << "Could not keep the settings file that could not be read:" << error.loggableDescription();
    }
}

QVariantMap UserDefaults::persistentDomain() const
{
    QMutexLocker lock(&m_mutex);
    return storedValues();
}

void UserDefaults::setPersistentDomain(const QVariantMap &domain)
{
    QMutexLocker lock(&m_mutex);
    QJsonObject replacement;
    for (auto it = domain.cbegin(); it != domain.cend(); ++it) {
        const QJsonValue value = toJson(it.value());
        if (!value.isNull() && !value.isUndefined())
            replacement.insert(it.key(), value);
    }
    rewriteFile([&](QJsonObject &object) { object = replacement; });
}

void UserDefaults::removePersistentDomain()
{
    setPersistentDomain({});
}

QJsonObject UserDefaults::jsonObject(const QVariantMap &values)
{
    return toJson(QVariant(values)).toObject();
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QVariantMap result = registeredDefaults();
    QMutexLocker lock(&m_mutex);
    const QVariantMap &stored = storedValues();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    m_stamp.reset();
}

} // namespace orvane
