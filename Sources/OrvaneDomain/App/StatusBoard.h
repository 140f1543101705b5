#pragma once

#include "OrvaneCore/Mail/SyncStatus.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace orvane {

// What the window tells the user about the program's condition: the sync
// status of each account and of the whole, where start-up stands, the
// start-up error, the passing error sentence the window offers to dismiss,
// and the backup's status line. Equal writes announce nothing; in-place
// changes always announce. Main thread.
class StatusBoard : public QObject {
    Q_OBJECT
public:
    explicit StatusBoard(QObject *parent = nullptr) : QObject(parent) {}

    const QHash<QString, SyncStatus> &syncStatusPerAccount() const { return m_syncStatusPerAccount; }
    void setSyncStatusPerAccount(QHash<QString, SyncStatus> statuses);
    void modifySyncStatusPerAccount(const std::function<void(QHash<QString, SyncStatus> &)> &change);
    const SyncStatus &globalSyncStatus() const { return m_globalSyncStatus; }
    void setGlobalSyncStatus(SyncStatus status);

    bool isBootstrapComplete() const { return m_isBootstrapComplete; }
    void setIsBootstrapComplete(bool complete);
    bool isBootstrapping() const { return m_isBootstrapping; }
    void setIsBootstrapping(bool running);
    const std::optional<QString> &bootstrapError() const { return m_bootstrapError; }
    void setBootstrapError(std::optional<QString> error);
    const std::optional<QString> &transientError() const { return m_transientError; }
    void setTransientError(std::optional<QString> error);
    const std::optional<QString> &backupStatusMessage() const { return m_backupStatusMessage; }
    void setBackupStatusMessage(std::optional<QString> message);

    // QML forms: {"kind": ..., and "progress", "at" or "message" by kind}.
    static QVariantMap syncStatusMap(const SyncStatus &status);
    QVariantMap syncStatusPerAccountMap() const;

Q_SIGNALS:
    void syncStatusPerAccountChanged();
    void globalSyncStatusChanged();
    void isBootstrapCompleteChanged();
    void isBootstrappingChanged();
    void bootstrapErrorChanged();
    void transientErrorChanged();
    void backupStatusMessageChanged();

private:
    QHash<QString, SyncStatus> m_syncStatusPerAccount;
    SyncStatus m_globalSyncStatus = SyncStatus::idle();
    bool m_isBootstrapComplete = false;
    bool m_isBootstrapping = false;
    std::optional<QString> m_bootstrapError;
    std::optional<QString> m_transientError;
    std::optional<QString> m_backupStatusMessage;
};

} // namespace orvane
