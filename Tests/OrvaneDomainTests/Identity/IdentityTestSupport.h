#pragma once

#include "OrvaneDomain/Identity/IdentityGraph.h"

#include <QDateTime>
#include <QTest>

namespace orvane::test {

// The moment the identity suites call now.
inline QDateTime identityNow()
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
}

inline QDateTime identityDaysAgo(double days)
{
    return identityNow().addMSecs(-qint64(days * 86400.0 * 1000.0));
}

inline IdentityContact identityContact(const QString &email, qint64 sent, qint64 received, double firstDaysAgo = 30,
                                       double lastDaysAgo = 0, std::optional<QString> name = std::nullopt)
{
    return IdentityContact{.email = email,
                           .accountID = QStringLiteral("account-1"),
                           .name = std::move(name),
                           .firstSeen = identityDaysAgo(firstDaysAgo),
                           .lastSeen = identityDaysAgo(lastDaysAgo),
                           .messagesSent = sent,
                           .messagesReceived = received};
}

// Every clustered address maps back to its cluster, and none is in two.
inline bool clustersAreConsistent(const IdentityGraph &graph)
{
    QSet<QString> seen;
    for (const IdentityCluster &cluster : graph.allClusters()) {
        if (!cluster.emails.contains(cluster.primaryEmail))
            return false;
        for (const QString &email : cluster.emails) {
            const std::optional<IdentityCluster> mapped = graph.clusterFor(email);
            if (!mapped || mapped->id != cluster.id || seen.contains(email))
                return false;
            seen.insert(email);
        }
    }
    return true;
}

} // namespace orvane::test
