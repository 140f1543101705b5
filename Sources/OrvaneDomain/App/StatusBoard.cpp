/*
 * Holds the values behind the window's status display and signals their changes. The plain setters
 * hand their argument to assignObserved and emit the field's own signal when it returns true,
 * while modifySyncStatusPerAccount edits the live hash and then emits. For QML,
 * syncStatusPerAccountMap calls syncStatusMap for each entry, which takes the kind's text from
 * statusBoardKindName.
 */
#include "OrvaneDomain/App/StatusBoard.h"

#include "OrvaneDomain/App/ObservedValue.h"

namespace orvane {

namespace {

QString statusBoardKindName(SyncStatus::Kind kind)
{
    switch (kind) {
    case SyncStatus::Kind::syncing:
        return QStringLiteral("syncing");
    case SyncStatus::Kind::succeeded:
        return QStringLiteral("succeeded");
    case SyncStatus::Kind::failed:
        return QStringLiteral("failed");
    case SyncStatus::Kind::authRequired:
        return QStringLiteral("authRequired");
    case SyncStatus::Kind::idle:
        return QStringLiteral("idle");
    }
    // Reached only by a value outside the cases above; the map then carries a null string as its
    // kind.
    return {};
}

} // namespace

void StatusBoard::setSyncStatusPerAccount(QHash<QString, SyncStatus> statuses)
{
    if (assignObserved(m_syncStatusPerAccount, std::move(statuses)))
        Q_EMIT syncStatusPerAccountChanged();
}

void StatusBoard::modifySyncStatusPerAccount(const std::function<void(QHash<QString, SyncStatus> &)> &change)
{
    // The edit runs before the signal, so directly connected slots see the finished hash; if the
    // callback throws, nothing is announced.
    change(m_syncStatusPerAccount);
    Q_EMIT syncStatusPerAccountChanged();
}

void StatusBoard::setGlobalSyncStatus(SyncStatus status)
{
    if (assignObserved(m_globalSyncStatus, std::move(status)))
        Q_EMIT globalSyncStatusChanged();
}

void StatusBoard::setIsBootstrapComplete(bool complete)
{
    if (assignObserved(m_isBootstrapComplete, complete))
        Q_EMIT isBootstrapCompleteChanged();
}

void StatusBoard::setIsBootstrapping(bool running)
{
    if (assignObserved(m_isBootstrapping, running))
        Q_EMIT isBootstrappingChanged();
}

void StatusBoard::setBootstrapError(std::optional<QString> error)
{
    if (assignObserved(m_bootstrapError, std::move(error)))
        Q_EMIT bootstrapErrorChanged();
}

void StatusBoard::setTransientError(std::optional<QString> error)
{
    if (assignObserved(m_transientError, std::move(error)))
        Q_EMIT transientErrorChanged();
}

void StatusBoard::setBackupStatusMessage(std::optional<QString> message)
{
    if (assignObserved(m_backupStatusMessage, std::move(message)))
        Q_EMIT backupStatusMessageChanged();
}

QVariantMap StatusBoard::syncStatusMap(const SyncStatus &status)
{
    QVariantMap map{{QStringLiteral("kind"), statusBoardKindName(status.kind)}};
    // Only the field that belongs to the kind is copied: a failed status with the message
    // "timeout" gives {"kind": "failed", "message": "timeout"}, an idle one just its kind. QML
    // readers must therefore look at the kind first.
    switch (status.kind) {
    case SyncStatus::Kind::syncing:
        map.insert(QStringLiteral("progress"), status.progress);
        break;
    case SyncStatus::Kind::succeeded:
        map.insert(QStringLiteral("at"), status.at);
        break;
    case SyncStatus::Kind::failed:
    case SyncStatus::Kind::authRequired:
        map.insert(QStringLiteral("message"), status.message);
        break;
    case SyncStatus::Kind::idle:
        break;
    }
    return map;
}

QVariantMap StatusBoard::syncStatusPerAccountMap() const
{
    QVariantMap map;
    for (auto it = m_syncStatusPerAccount.cbegin(); it != m_syncStatusPerAccount.cend(); ++it)
        map.insert(it.key(), syncStatusMap(it.value()));
    return map;
}

} // namespace orvane
