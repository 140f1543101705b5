#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// Typed settings in one JSON file per settings domain
// (<config home>/orvane/<domain>.json). Values keep their JSON types:
// booleans, numbers, texts, lists, maps and dates (a tagged object). A typed read of a value of
// another type answers "absent". Keys are used exactly as given: a dot is
// part of the key, not a group. Registered defaults are kept apart from
// stored values and are never written.
//
// Reads come from the file's last parsed contents; each read checks the
// file's identity (inode, size, change and modification times to the
// nanosecond) with one stat and parses it again only when that changed, so
// the other program's writes are seen on the next read while a list
// delegate may read freely. Each write rewrites the file at once, under a
// lock file both programs take, from the file as it is then.
//
// Thread-safe: one lock guards each instance.
class UserDefaults {
public:
    // The desktop program's standard domain, unless setStandardDomain chose
    // another one at start-up.
    static UserDefaults &standard();
    static void setStandardDomain(const QString &domain);
    static QString standardDomain();

    explicit UserDefaults(const QString &domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString domain() const { return m_domain; }
    QString filePath() const;

    // The stored value, else the registered default, else none.
    std::optional<QVariant> object(const QString &key) const;
    // The stored value only.
    bool hasStoredValue(const QString &key) const;

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    // Only a value written as a QDateTime (stored as {"$date": "<ISO 8601 UTC>"})
    // is a date; it comes back in UTC.
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QStringList> stringArrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;

    // Conveniences with a fallback for an absent or mistyped value.
    bool boolForKey(const QString &key, bool fallback = false) const { return boolValue(key).value_or(fallback); }
    qint64 integerForKey(const QString &key, qint64 fallback = 0) const { return integerValue(key).value_or(fallback); }
    double doubleForKey(const QString &key, double fallback = 0) const { return doubleValue(key).value_or(fallback); }
    QString stringForKey(const QString &key, const QString &fallback = {}) const { return stringValue(key).value_or(fallback); }

    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Registered defaults are per domain and process-wide; they answer reads
    // of keys that have no stored value and are never written to the file.
    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;

    // Stored values over registered defaults.
    QVariantMap dictionaryRepresentation() const;
    QStringList storedKeys() const;

    // The stored domain as a whole: its stored values only, never the
    // registered defaults.
    QVariantMap persistentDomain() const;
    // Replaces every stored value by `domain` in one write of the file: keys
    // it lacks are gone afterwards.
    void setPersistentDomain(const QVariantMap &domain);
    // Removes every stored value.
    void removePersistentDomain();
    // Values in the settings file's JSON form: dates as the tagged object
    // that reads back as a date (see dateValue), everything else as its JSON
    // type.
    static QJsonObject jsonObject(const QVariantMap &values);

    // Every write is in the file when it returns; this only makes the next
    // read read the file anew.
    void synchronize();

    // Tests only: forget the shared instances so the next use reads the
    // folders of the current environment.
    static void resetSharedForTesting();
    // Tests only: how many times any instance has parsed its file for reads.
    static qint64 fileParseCountForTesting();

private:
    // What identifies one version of the file; a writer replaces the file
    // (new inode) and the kernel sets the change time on every write.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };

    // The stored values, parsed again when the file changed. Caller holds m_mutex.
    const QVariantMap &storedValues() const;
    QVariant storedValue(const QString &key) const { return storedValues().value(key); }
    // Under the settings file's lock: reads the file as it is now, lets
    // `change` edit its members and writes it back in place (mode 0600).
    // Caller holds m_mutex.
    void rewriteFile(const std::function<void(QJsonObject &)> &change);
    // Before a write replaces a file that could not be read: keeps its bytes
    // beside it (<file>.unreadable), since they may still hold the user's
    // other settings.
    void keepUnreadableFile(const QByteArray &bytes);

    QString m_domain;
    mutable QMutex m_mutex;
    QString m_path;
    mutable std::optional<FileStamp> m_stamp; // of the file m_values came from
    mutable QVariantMap m_values;
};

} // namespace orvane
