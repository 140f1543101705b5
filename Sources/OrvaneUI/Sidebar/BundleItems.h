#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// A mail bundle as an editor holds it. Nothing makes one yet.
struct EditableBundleItem {
    QString id;
    QString name;
    QString icon;
    QString color;
    QStringList patterns;
};

// A mail bundle as a list shows it, with its message count and the time of
// its newest message. Nothing makes one yet.
struct BundleDisplayItem {
    QString id;
    QString name;
    QString icon;
    QString color;
    qint64 messageCount = 0;
    std::optional<QDateTime> lastReceived;
};

} // namespace orvane
