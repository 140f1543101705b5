#pragma once

#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

// The one undo offer the window shows: at most one action at a time,
// withdrawn `duration` after it was recorded unless it was taken (to be
// undone) or replaced first. The wait runs on the clock handed in, which
// tests move by hand. Main thread.
class UndoOffer : public QObject {
    Q_OBJECT
public:
    UndoOffer(std::shared_ptr<net::ContinuousClock> clock, std::chrono::seconds duration, QObject *parent = nullptr);
    ~UndoOffer() override;

    void setClock(std::shared_ptr<net::ContinuousClock> clock) { m_clock = std::move(clock); }

    const std::optional<UndoableAction> &action() const { return m_action; }
    // Counts the offers made: a check that waited tells by it whether the
    // offer it looked at is still the one up.
    quint64 serial() const { return m_serial; }
    // A store without a withdrawal timer; actions without equality announce
    // every write.
    void setAction(std::optional<UndoableAction> action);
    // The running withdrawal of the current offer, if any.
    const std::optional<AccountTaskHandle> &dismissTask() const { return m_dismissTask; }

    // Replaces the offer with `action` and starts its withdrawal.
    void record(UndoableAction action);
    // Withdraws the offer and hands it to the caller, who reverses it; none
    // when there is nothing to undo.
    std::optional<UndoableAction> take();
    // Stops the withdrawal timer; the offer stays up.
    void stop();

Q_SIGNALS:
    void actionChanged();

private:
    std::shared_ptr<net::ContinuousClock> m_clock;
    std::chrono::seconds m_duration;
    std::optional<UndoableAction> m_action;
    quint64 m_serial = 0;
    std::optional<AccountTaskHandle> m_dismissTask;
};

} // namespace orvane
