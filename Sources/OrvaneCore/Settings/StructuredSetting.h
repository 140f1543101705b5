#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

namespace orvane {

// One structured setting (a map, a record) kept under one key of a settings
// store as the JSON value itself: an array or an object in the settings file.
// A store object serialises its load, change and write with lock(); two
// objects over the same settings are not coordinated (the later write wins).
class StructuredSetting {
public:
    // Over `defaults`, or the standard store of the moment when none (so a
    // test that resets the shared stores never leaves this pointing at a
    // gone one).
    StructuredSetting(QString key, UserDefaults *defaults) : m_key(std::move(key)), m_defaults(defaults) {}

    const QString &key() const { return m_key; }
    QMutex &lock() const { return m_mutex; }

    // What the key holds, as JSON; none when it holds nothing.
    std::optional<QJsonValue> read() const;
    // Replaces what the key holds.
    void write(const QJsonValue &value) const;

private:
    UserDefaults &defaults() const { return m_defaults ? *m_defaults : UserDefaults::standard(); }

    QString m_key;
    UserDefaults *m_defaults;
    mutable QMutex m_mutex;
};

// A map whose keys are a text enumeration, coded as an array that alternates
// a key's raw value and its value (never an object keyed by raw value, whose
// member order JSON does not keep). Reading accepts the pairs in any order,
// keeps the later of two equal keys and throws JsonDecodingError for anything
// else than such an array: an object, an odd number of elements, a key that
// names no case, a value of the wrong form.
template<TextEnum K, typename V>
QMap<K, V> readAlternatingPairs(const QJsonValue &value)
{
    if (!value.isArray())
        json::detail::failType("an array", value);
    const QJsonArray array = value.toArray();
    if (array.size() % 2 != 0)
        json::detail::fail(QStringLiteral("an odd number of elements"));
    QMap<K, V> map;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        qsizetype at = i;
        try {
            const K key = json::read<K>(array.at(i));
            at = i + 1;
            map.insert(key, json::read<V>(array.at(i + 1)));
        } catch (const JsonDecodingError &error) {
            throw error.atIndex(at);
        }
    }
    return map;
}

template<TextEnum K, typename V>
QJsonArray alternatingPairs(const QMap<K, V> &map)
{
    QJsonArray array;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        array.append(toString(it.key()));
        array.append(json::parse(json::encode(it.value())));
    }
    return array;
}

} // namespace orvane
