#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Security/SecurityAuditEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace orvane {

class SecurityAuditError : public OrvaneError {
public:
    enum class Case { notInitialized };

    static SecurityAuditError notInitialized() { return SecurityAuditError(); }
    Case errorCase() const { return Case::notInitialized; }

    QString description() const override { return QStringLiteral("The security audit log file is not open"); }
    QString domain() const override { return QStringLiteral("OrvaneCore.SecurityAuditError"); }
    bool operator==(const SecurityAuditError &) const { return true; }
};

// The record of security events: sign-ins and their failures, token refreshes
// and revocations, health-information findings, keychain access, the database
// key, accounts added and removed, exports of the log and breach lookups.
// Each event goes into a buffer of the newest 1000 entries, is echoed to the
// log and, once initialize() has opened it, appended as one JSON line to
// "security-audit.jsonl" in the program's Application Support folder.
//
// Every operation runs to its end under the log's own lock, so callers on any
// thread see the events in one order, in the buffer and in the file alike.
class SecurityAuditLog {
public:
    using EventType = SecurityAuditEventType;
    using Entry = SecurityAuditEntry;

    static SecurityAuditLog &shared();

    // Tests make their own; the programs use shared().
    SecurityAuditLog();
    ~SecurityAuditLog();
    SecurityAuditLog(const SecurityAuditLog &) = delete;
    SecurityAuditLog &operator=(const SecurityAuditLog &) = delete;

    // Opens the file for appending (creating it 0600 and its folder 0700) and
    // loads its newest entries. Throws FileSystemError.
    void initialize();
    // Flushes and closes the file; the buffer stays. Never fails.
    void close();

    // Records an event. Never fails: a write that cannot happen is logged and
    // kept in lastError(), and the entry stays in the buffer.
    void log(EventType event, const QString &detail, const std::optional<QString> &accountID);

    // Newest first.
    QList<Entry> recentEntries(qsizetype limit = 50) const;
    QList<Entry> entries(EventType type, qsizetype limit = 50) const;
    QList<Entry> entries(const QString &account, qsizetype limit = 50) const;
    // Oldest first, both ends included.
    QList<Entry> entries(const QDateTime &from, const QDateTime &to) const;
    qsizetype entryCount() const;

    // Records the export, then answers the whole buffer as a pretty-printed
    // JSON array, oldest first.
    QByteArray exportJSON();

    std::optional<QString> lastError() const;

    // Where the file lives. Creates nothing. Throws FileSystemError when there
    // is no Application Support folder.
    static QString logFileURL();

    static constexpr qsizetype bufferLimit = 1000;

private:
    void logLocked(EventType event, const QString &detail, const std::optional<QString> &accountID);
    void writeEntry(const Entry &entry);
    void loadRecentEntries(const QString &path);

    mutable QMutex m_mutex;
    std::optional<QString> m_lastError;
    QList<Entry> m_recentBuffer;
    int m_fileHandle = -1;
};

} // namespace orvane
