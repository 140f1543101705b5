#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// Gives the mail a sync pass stored without announcing it as new (its older
// pages, the history backfill) its bundle, as new mail gets one. A first
// sync reports once per stored page, so the catch-ups are spaced: one runs
// at a time and at most once per interval, and the requests in between ask
// for one more when the interval ends.
class BundleCatchUp : public std::enable_shared_from_this<BundleCatchUp> {
public:
    // How much unbundled mail one catch-up brings into the bundles, as
    // much as start-up does.
    static constexpr qint64 limit = 5000;
    // The least time from the start of one catch-up to the start of the next.
    static constexpr std::chrono::seconds interval{10};

    using Backfill = std::function<orvane::Task<>(qint64 limit)>;
    using ClockSource = std::function<std::shared_ptr<net::ContinuousClock>()>;

    // `backfill` does the work; `clock` is asked at each request for the
    // clock the interval is measured and waited on. Cancelling `until` stops
    // it, as does its end.
    BundleCatchUp(Backfill backfill, ClockSource clock, const CancellationToken &until = {});
    ~BundleCatchUp() { stop(); }
    BundleCatchUp(const BundleCatchUp &) = delete;
    BundleCatchUp &operator=(const BundleCatchUp &) = delete;

    // Starts a catch-up now, or asks for one more once the running one ends
    // or the interval is over. Whether it starts or waits is settled before
    // the first suspension. Nothing once stopped.
    orvane::Task<> request();
    // Ends a wait for the next catch-up and refuses new requests.
    void stop() { m_stop.cancel(); }

private:
    static orvane::Task<> run(std::weak_ptr<BundleCatchUp> weak);
    static orvane::Task<> runAfter(std::weak_ptr<BundleCatchUp> weak, std::shared_ptr<net::ContinuousClock> clock,
                                   net::ContinuousClock::Duration wait, CancellationToken stop);

    Backfill m_backfill;
    ClockSource m_clock;
    bool m_running = false;
    bool m_again = false;
    bool m_waiting = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastStarted;
    CancellationToken m_stop;
};

} // namespace orvane
