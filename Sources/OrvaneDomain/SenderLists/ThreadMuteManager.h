#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/App/BootstrapServices.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

class DatabaseManager;

// The threads the user has muted, kept in "muted_threads" and read once at
// start-up, so that the new-message pipeline can tell from memory that new
// mail belongs to one. The pipeline marks such mail itself; this never
// touches messages. The repository's own thread mute writes the same table
// and reaches this set at the next start.
//
// Main thread only. Nothing throws: failures are logged, and a failed mute
// or unmute leaves its description in lastError, which nothing clears.
// Thread ids compare exactly.
class ThreadMuteManager final : public QObject, public MutedThreadLookup, public MutedThreadLoader {
    Q_OBJECT

public:
    static const QLoggingCategory &logger();

    // `dates` none: the system clock.
    explicit ThreadMuteManager(DatabaseManager &database, std::shared_ptr<const DateProvider> dates = {},
                               QObject *parent = nullptr);

    const std::optional<QString> &lastError() const { return m_lastError; }

    orvane::Task<> loadMutedThreads() override;
    // False for a message without a thread id, whatever is muted.
    bool isMuted(const std::optional<QString> &threadID) const override { return m_set.isMuted(threadID); }
    // Muting a muted thread keeps its row and its first time.
    orvane::Task<> muteThread(QString threadID);
    orvane::Task<> unmuteThread(QString threadID);

Q_SIGNALS:
    void lastErrorChanged();
    void mutedThreadIDsChanged();

private:
    void setLastError(const QString &description);
    void setMutedThreadIDs(QSet<QString> ids);

    DatabaseManager &m_database;
    std::shared_ptr<const DateProvider> m_dates;
    std::optional<QString> m_lastError;
    MutedThreadSet m_set;
};

} // namespace orvane
