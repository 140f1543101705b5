#include "OrvaneCore/Settings/UserDefaults.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>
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

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcUserDefaults) << "Settings file is not a JSON object; reading it as empty:" << error.errorString();
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QVariant value = fromJson(it.value());
        if (value.isValid())
            map.insert(it.key(), value);
    }
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return format;
}

// --- Shared state ------------------------------------------------------------

QMutex g_registryMutex;
QHash<QString, QVariantMap> g_registeredDefaults;
QString g_standardDomain = QStringLiteral(ORVANE_BUNDLE_IDENTIFIER);
std::map<QString, std::unique_ptr<UserDefaults>> g_shared;
QAtomicInteger<qint64> g_fileParses;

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
    m_settings = std::make_unique<QSettings>(folder + QLatin1Char('/') + domain + QStringLiteral(".json"), jsonFormat());
    m_settings->setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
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
    const QByteArray path = QFile::encodeName(m_settings->fileName());
    struct stat info {};
    FileStamp now;
    if (::stat(path.constData(), &info) == 0)
        now = stampOf(info);
    if (m_stamp && *m_stamp == now)
        return m_values;

    // Parse what we open and stamp it by the open file itself: if the other
    // program replaces the file meanwhile, the next read sees a new inode.
    m_values.clear();
    m_unreadable = false;
    QFile file(m_settings->fileName());
    FileStamp read;
    if (file.open(QIODevice::ReadOnly)) {
        if (::fstat(file.handle(), &info) == 0)
            read = stampOf(info);
        QSettings::SettingsMap map;
        m_unreadable = !readJson(file, map);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            m_values.insert(it.key(), it.value());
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
    keepUnreadableFile();
    // Normalise through JSON so what is read back in this process has the type
    // that the file (and the other program) will see.
    m_settings->setValue(key, fromJson(toJson(value)));
    writeFile();
}

void UserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    keepUnreadableFile();
    m_settings->remove(key);
    m_settings->sync();
    m_stamp.reset();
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

void UserDefaults::writeFile()
{
    m_settings->sync();
    ::chmod(QFile::encodeName(m_settings->fileName()).constData(), 0600);
    m_stamp.reset();
}

void UserDefaults::keepUnreadableFile()
{
    storedValues();
    if (!m_unreadable)
        return;
    QFile damaged(m_settings->fileName());
    if (!damaged.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = damaged.readAll();
    const QString keptName = m_settings->fileName() + QStringLiteral(".unreadable");
    QFile kept(keptName);
    if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && kept.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && kept.write(bytes) == bytes.size()
        && kept.flush()) {
        qCWarning(lcUserDefaults).noquote()
            << "Kept the settings file that could not be read as" << QFileInfo(keptName).fileName();
    } else {
        qCWarning(lcUserDefaults).noquote() << "Could not keep the settings file that could not be read:"
                                            << kept.errorString();
    }
    // Kept once: the write that follows makes the file readable again.
    m_unreadable = false;
}

QVariantMap UserDefaults::persistentDomain() const
{
    QMutexLocker lock(&m_mutex);
    return storedValues();
}

void UserDefaults::setPersistentDomain(const QVariantMap &domain)
{
    QMutexLocker lock(&m_mutex);
    keepUnreadableFile();
    // QSettings keeps the changes until sync(), which writes the file once.
    // clear() removes the keys QSettings last read, so it reads the file
    // first: a key the other program added since must go too.
    m_settings->sync();
    m_settings->clear();
    for (auto it = domain.cbegin(); it != domain.cend(); ++it) {
        QVariant value = fromJson(toJson(it.value()));
        if (value.isValid())
            m_settings->setValue(it.key(), value);
    }
    writeFile();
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
    m_settings->sync();
    m_stamp.reset();
}

} // namespace orvane
