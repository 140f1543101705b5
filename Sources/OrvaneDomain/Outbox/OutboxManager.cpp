#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcOutboxManager, "OutboxManager")

} // namespace

const QLoggingCategory &OutboxManager::logger()
{
    return lcOutboxManager();
}

OutboxManager::OutboxManager(DatabaseManager &database, MessageChanges *changes)
    : m_database(database), m_changes(changes), m_phipaScanner(std::make_shared<PHIPAScanner>())
{
    // Registers the scan switch's default (on) before the first check reads it.
    AppLifecycle::shared();

    const auto track = [this](auto &field, void (OutboxManager::*signal)()) {
        field.setOnChange([this, signal]() { Q_EMIT(this->*signal)(); });
    };
    track(m_activeCount, &OutboxManager::activeCountChanged);
    track(m_isProcessing, &OutboxManager::isProcessingChanged);
    track(m_outboxItems, &OutboxManager::outboxItemsChanged);
    track(m_lastError, &OutboxManager::lastErrorChanged);
    track(m_phipaPolicyOverrides, &OutboxManager::phipaPolicyOverridesChanged);
    // The two numbers the state object adds up for its badge.
    m_pendingCount.setOnChange([this]() {
        Q_EMIT pendingCountChanged();
        Q_EMIT countsChanged();
    });
    m_failedCount.setOnChange([this]() {
        Q_EMIT failedCountChanged();
        Q_EMIT countsChanged();
    });
}

OutboxManager::~OutboxManager() = default;

} // namespace orvane
