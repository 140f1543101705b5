#pragma once

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <QSemaphore>

#include <memory>
#include <utility>

namespace orvane::test {

// Holds the database's one writer with a block that waits until released
// (at the latest when this goes), so a write asked for meanwhile is still
// under way when the test acts: it returns only after the release.
class HeldWriter {
public:
    explicit HeldWriter(DatabaseManager &database)
        : m_held(std::make_shared<QSemaphore>()),
          m_holding(database.write([held = m_held](DatabaseConnection &) { held->acquire(); }))
    {
    }
    ~HeldWriter() { release(); }
    HeldWriter(const HeldWriter &) = delete;
    HeldWriter &operator=(const HeldWriter &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_held->release();
    }

private:
    std::shared_ptr<QSemaphore> m_held;
    bool m_released = false;
    orvane::Task<> m_holding;
};

} // namespace orvane::test
