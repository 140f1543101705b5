#pragma once

#include "OrvaneData/Records/Account.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

class AccountManager;

// What the interface shows of one account's synchronisation. Built only by
// the account manager's status update, from the account's entry at that
// moment; fixed once built, and without equality (each write replaces it).
class AccountSyncStatus {
public:
    AccountSyncStatus() = default;

    const QString &id() const { return m_id; }
    const QString &email() const { return m_email; }
    EmailProvider provider() const { return m_provider; }
    SyncState state() const { return m_state; }
    const std::optional<QDateTime> &lastSyncedAt() const { return m_lastSyncedAt; }
    // The user-facing failure sentence; only with state error.
    const std::optional<QString> &error() const { return m_error; }
    // 0 to 1 while syncing; none otherwise.
    const std::optional<double> &progress() const { return m_progress; }
    bool requiresReauth() const { return m_requiresReauth; }

private:
    friend class AccountManager;
    AccountSyncStatus(QString id, QString email, EmailProvider provider, SyncState state,
                      std::optional<QDateTime> lastSyncedAt, std::optional<QString> error,
                      std::optional<double> progress, bool requiresReauth)
        : m_id(std::move(id)), m_email(std::move(email)), m_provider(provider), m_state(state),
          m_lastSyncedAt(std::move(lastSyncedAt)), m_error(std::move(error)), m_progress(progress),
          m_requiresReauth(requiresReauth)
    {
    }

    QString m_id;
    QString m_email;
    EmailProvider m_provider = EmailProvider::imap;
    SyncState m_state = SyncState::idle;
    std::optional<QDateTime> m_lastSyncedAt;
    std::optional<QString> m_error;
    std::optional<double> m_progress;
    bool m_requiresReauth = false;
};

} // namespace orvane
