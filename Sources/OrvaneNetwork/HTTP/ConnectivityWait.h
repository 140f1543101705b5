#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QNetworkInformation>
#include <QObject>

#include <chrono>
#include <optional>

namespace orvane::net {

// Holds the HTTPS clients' requests back while the machine has no network,
// as QNetworkInformation reports it, so a request started offline goes out
// once the network returns instead of failing at once. Where no
// reachability backend loads (only NetworkManager's counts), or it does not
// know, the network counts as up.
// Lives on the main thread.
class ConnectivityWait final : public QObject {
    Q_OBJECT
public:
    static ConnectivityWait &shared();

    bool isOffline() const;
    // Returns at once while online; otherwise when the network returns or
    // `limit` has passed. Answers whether the network is up.
    orvane::Task<bool> untilOnline(std::chrono::milliseconds limit);

    // Tests: reports `reachability` in place of the backend's (none: the
    // backend again).
    void simulate(std::optional<QNetworkInformation::Reachability> reachability);

Q_SIGNALS:
    void reachabilityChanged();

private:
    ConnectivityWait();
    QNetworkInformation::Reachability reachability() const;

    QNetworkInformation *m_information = nullptr;
    std::optional<QNetworkInformation::Reachability> m_simulated;
};

} // namespace orvane::net
