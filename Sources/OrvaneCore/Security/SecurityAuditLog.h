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
// log and appended as one JSON line to "security-audit.jsonl" in the
// program's Application Support folder. Events logged before the first
// initialize() (a program opens its store while the log opens beside it)
// wait and are appended once the file opens, in their order; only a log
// that could not be opened, or was closed, loses events.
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

    // Opens the file for appending (creating it 0600 and its folder 0700),
    // loads its newest entries and appends the events that waited for it.
    // Throws FileSystemError; the events that waited are then lost (logged).
    void initialize();
    // Flushes and closes the file; the buffer stays. Never fails.
    void close();

    // Records an event. Never fails: a write that cannot happen is logged and
    // kept in lastError(), and the entry stays in the buffer. Before the
    // first initialize() the write waits for it.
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
    void reportLost(const QString &description, EventType event);
    // The file opened for appending, its torn last line ended.
    static int openForAppending(const QString &path);
    static QList<Entry> readRecentEntries(const QString &path);

    mutable QMutex m_mutex;
    std::optional<QString> m_lastError;
    QList<Entry> m_recentBuffer;
    // Logged before the first initialize(), oldest first; written when it
    // opens the file. Never more than the buffer holds.
    QList<Entry> m_waiting;
    bool m_openAttempted = false;
    int m_fileHandle = -1;
};

} // namespace orvane
