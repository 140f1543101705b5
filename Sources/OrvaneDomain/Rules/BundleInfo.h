#pragma once

#include <QHashFunctions>
#include <QString>

namespace orvane {

// One bundle of senders as the user sees it: the identifier stored for the
// senders it holds, its title, a symbol name, its colour ("#RRGGBB") and how
// many sender patterns point to it.
struct BundleInfo {
    QString id;
    QString name;
    QString icon;
    QString color;
    qint64 patternCount = 0;

    bool operator==(const BundleInfo &) const = default;
};

inline size_t qHash(const BundleInfo &bundle, size_t seed = 0)
{
    return qHashMulti(seed, bundle.id, bundle.name, bundle.icon, bundle.color, bundle.patternCount);
}

} // namespace orvane
