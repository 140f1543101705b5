#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvane {

// When the certificate of a pinned authority runs out.
struct PinExpiry {
    QString name;
    // The authority's pin, the same text as in the built-in digest lists.
    QString pin;
    QDateTime expiry;

    // One row per built-in pin, Google's first; each expiry is midnight UTC.
    static const QList<PinExpiry> &knownExpiries();

    bool operator==(const PinExpiry &) const = default;
};

} // namespace orvane
