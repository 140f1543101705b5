/*
 * Converts settings values to libplist's node tree and back. For writing, toNode builds the tree
 * recursively and binary() serialises it; for reading, parse() lets libplist build the tree and
 * fromNode copies it into Qt values. The tree is owned through its root by a Node, which frees it
 * on return and on a throw alike. A node added to an array or dictionary belongs to that container
 * from then on.
 */
#include "OrvaneCore/Settings/PropertyList.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace orvane::PropertyList {

namespace {

// Frees a node together with its children, so just one owner may hold a tree: the root, or a
// subtree not yet attached to a parent.
struct NodeFree {
    void operator()(void *node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// Beyond any settings domain; libplist takes 32-bit lengths.
constexpr qsizetype maximumSize = 64 * 1024 * 1024;

// Marked noreturn because toNode's default branch ends in this call and has no value to return.
[[noreturn]] void noForm(const QVariant &value)
{
    throw GenericError(QStringLiteral("A settings value of type %1 has no property-list form")
                           .arg(QString::fromLatin1(value.metaType().name())));
}

Node toNode(const QVariant &value);

// Splits the time since the 2001 reference date into whole seconds and a fraction that is zero or
// more. For 1.5 seconds before it, msecs is -1500, seconds becomes -2 and the remaining 500 ms are
// passed as 500000 microseconds.
Node dateNode(const QDateTime &date)
{
    if (!date.isValid())
        noForm(date);
    const qint64 msecs = date.toMSecsSinceEpoch() - json::referenceDateOffsetMSecs;
    // Whole seconds rounded down, so the microseconds are never negative.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    // Checked before the casts below, since a larger count would be cut to 32 bits and stored as a
    // different date.
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        throw GenericError(QStringLiteral("A date in the settings lies outside the property-list date range"));
    return Node(plist_new_date(int32_t(seconds), int32_t((msecs - seconds * 1000) * 1000)));
}

Node toNode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // The format's 8-byte integers are signed: the two's complement bits
        // read back as the negative number.
        return Node(plist_new_uint(uint64_t(value.toLongLong())));
    case QMetaType::Double:
    case QMetaType::Float:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString:
        return Node(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // The length is passed along, so zero bytes inside the data are kept.
        return Node(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QDateTime:
        return dateNode(value.toDateTime());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // Held by a Node while it fills, so an item that throws further down doesn't leak the
        // elements already added. release() then hands each finished child to the array.
        Node array(plist_new_array());
        for (const QVariant &item : value.toList()) {
            // Skipping a null closes the gap: a list of 1, null and 3 is written as two elements,
            // with 3 at index 1.
            if (item.isValid())
                plist_array_append_item(array.get(), toNode(item).release());
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        Node dictionary(plist_new_dict());
        // Turns a hash into a map as well, so both kinds are written in ascending key order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.value().isValid())
                plist_dict_set_item(dictionary.get(), it.key().toUtf8().constData(), toNode(it.value()).release());
        }
        return dictionary;
    }
    default:
        noForm(value);
    }
}

// Only borrows the node and copies its content, so the result doesn't depend on the tree staying
// alive. Containers recurse into their children, which remain the tree's property.
QVariant fromNode(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return QVariant::fromValue(qint64(number));
    }
    // A UID comes back as a plain integer, so writing it out again produces an integer node and
    // not a UID.
    case PLIST_UID: {
        uint64_t number = 0;
        plist_get_uid_val(node, &number);
        return QVariant::fromValue(qint64(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return number;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, qsizetype(length));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, qsizetype(length));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // libplist hands out the seconds cut towards zero and the size of the
        // fraction: before 2001 the fraction counts backwards. (Within the
        // last second before 2001 the sign is lost there.)
        const qint64 fraction = (qint64(micros < 0 ? -micros : micros) + 500) / 1000;
        // The fraction is rounded to the nearest millisecond and given the direction of the
        // seconds. For 1.5 seconds before 2001, seconds is -1 and the fraction 500, which gives
        // -1000 - 500 = -1500 ms, the value dateNode started from.
        const qint64 msecs = qint64(seconds) * 1000 + (seconds < 0 || micros < 0 ? -fraction : fraction);
        return QDateTime::fromMSecsSinceEpoch(msecs + json::referenceDateOffsetMSecs, Qt::UTC);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            list.append(fromNode(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // A null item marks the end of the dictionary. The key is a copy that the caller must
            // free on each round, and the iterator is freed once after the loop; the item belongs
            // to the dictionary and must not be freed.
            if (!item) {
                std::free(key);
                break;
            }
            map.insert(QString::fromUtf8(key), fromNode(item));
            std::free(key);
        }
        std::free(iterator);
        return map;
    }
    // Neither kind carries a settings value, so they leave the switch and give an invalid
    // QVariant.
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return {};
}

} // namespace

QByteArray binary(const QVariantMap &dictionary)
{
    const Node root = toNode(dictionary);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    // The buffer pointer, null before the call, tells whether serialising worked.
    if (!bytes)
        throw GenericError(QStringLiteral("The settings could not be written as a property list"));
    // Copies the bytes first, because the buffer belongs to libplist and has to go back through
    // its own free function.
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return result;
}

QVariant parse(const QByteArray &data)
{
    // Must come before the cast to uint32_t below: the size limit guarantees that the length fits
    // and isn't cut short.
    if (data.isEmpty() || data.size() > maximumSize)
        throw GenericError(QStringLiteral("The data is not a property list"));
    plist_t parsed = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &parsed);
    // Takes ownership at once, so the tree is freed even if fromNode throws; a null pointer is
    // fine here, as unique_ptr doesn't call its deleter for one.
    const Node root(parsed);
    if (!root)
        throw GenericError(QStringLiteral("The data is not a binary or XML property list"));
    return fromNode(root.get());
}

} // namespace orvane::PropertyList
