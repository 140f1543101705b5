#pragma once

#include <QDateTime>
#include <QString>

namespace orvane {

// The sync state of all accounts or of one. Two statuses are equal when they
// have the same kind and equal associated values.
struct SyncStatus {
    enum class Kind { syncing, succeeded, failed, authRequired, idle };

    Kind kind = Kind::idle;
    // syncing.
    double progress = 0;
    // succeeded: when the sync finished.
    QDateTime at;
    // failed, authRequired.
    QString message;

    static SyncStatus syncing(double progress) { return {Kind::syncing, progress, {}, {}}; }
    static SyncStatus succeeded(QDateTime at) { return {Kind::succeeded, 0, std::move(at), {}}; }
    static SyncStatus failed(QString message) { return {Kind::failed, 0, {}, std::move(message)}; }
    // The account needs the user to sign in again.
    static SyncStatus authRequired(QString message) { return {Kind::authRequired, 0, {}, std::move(message)}; }
    static SyncStatus idle() { return {}; }

    bool isSyncing() const { return kind == Kind::syncing; }
    bool isAuthRequired() const { return kind == Kind::authRequired; }

    bool operator==(const SyncStatus &other) const;
};

} // namespace orvane
