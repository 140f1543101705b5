/*
 * Keeps security events in a bounded memory buffer and appends them to a file of JSON lines. An
 * event enters the buffer first; it then goes to the file, or to a waiting list if opening has not
 * been attempted yet. Opening reads the stored entries, writes out the waiting ones and joins both
 * histories in the buffer. Queries and the export read the buffer alone, never the file. One mutex
 * guards the buffer, the waiting list, the descriptor and the last error, and the private helpers
 * that touch these expect it to be held.
 */
#include "OrvaneCore/Security/SecurityAuditLog.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAudit, "SecurityAuditLog")

namespace {

// Callers pass errno as an argument, so its value is taken before strerror or the conversion can
// disturb it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes` at the end of the file; answers errno on failure.
int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked. If 60 of 100 bytes are taken, the next round
        // starts at offset 60 with 40 left. After an error, the part already written stays in the
        // file.
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += written;
    }
    return 0;
}

// Picks the events that are echoed at critical level; it has no effect on what is stored.
bool isErrorEvent(SecurityAuditEventType type)
{
    using T = SecurityAuditEventType;
    return type == T::authFailure || type == T::phiSendBlocked || type == T::certificatePinFailure
        || type == T::breachDetected;
}

} // namespace

SecurityAuditLog &SecurityAuditLog::shared()
{
    // C++ initializes a local static once, on first use, even when several threads arrive
    // together.
    static SecurityAuditLog instance;
    return instance;
}

SecurityAuditLog::SecurityAuditLog() = default;

// Closes without the fsync that close() performs. It takes no lock, so no other thread may still
// be using the log.
SecurityAuditLog::~SecurityAuditLog()
{
    if (m_fileHandle >= 0)
        ::close(m_fileHandle);
}

QString SecurityAuditLog::logFileURL()
{
    const auto base = AppPaths::applicationSupportDirectory();
    if (!base)
        throw FileSystemError(QString(), QStringLiteral("The Application Support folder could not be determined"));
    return *base + QLatin1Char('/') + AppConstants::appShortName() + QStringLiteral("/security-audit.jsonl");
}

// The file is opened before the lock is taken, so other threads can go on logging meanwhile; their
// events join the waiting list on a first call. From the lock onwards, the handover of that list
// is one step to them.
void SecurityAuditLog::initialize()
{
    int fd = -1;
    QString path;
    try {
        path = logFileURL();
        fd = openForAppending(path);
    } catch (const FileSystemError &error) {
        // Nothing will write the events that waited for the file.
        QMutexLocker lock(&m_mutex);
        // Set on failure as well, so later events are reported as lost at once instead of waiting
        // for a file that did not open.
        m_openAttempted = true;
        for (const Entry &entry : std::exchange(m_waiting, {}))
            reportLost(error.loggableDescription(), entry.event);
        throw;
    }

    QMutexLocker lock(&m_mutex);
    // A repeated call replaces the descriptor, and the old one has to be closed here or it would
    // leak.
    if (m_fileHandle >= 0)
        ::close(m_fileHandle);
    m_fileHandle = fd;
    m_openAttempted = true;
    // The file's entries are older than those logged in this process, which
    // follow them in the buffer; those that waited for the file are
    // appended to it now, in the same order.
    const QList<Entry> loaded = readRecentEntries(path);
    qCInfo(lcAudit, "Loaded %lld audit entries from disk", qlonglong(loaded.size()));
    const QList<Entry> waiting = std::exchange(m_waiting, {});
    for (const Entry &entry : waiting) {
        // The try block is inside the loop, so one failed write does not keep the remaining
        // entries from being attempted.
        try {
            writeEntry(entry);
        } catch (const std::exception &error) {
            reportLost(errorDescription(error), entry.event);
        }
    }
    // Stored entries go in front to keep the buffer oldest first. With 990 loaded and 25 in memory
    // the total is 1015, and the 15 oldest are cut.
    m_recentBuffer = loaded + m_recentBuffer;
    if (m_recentBuffer.size() > bufferLimit)
        m_recentBuffer.remove(0, m_recentBuffer.size() - bufferLimit);
    qCInfo(lcAudit, "Security audit log initialized at %s", qUtf8Printable(privateValue(path)));
}

int SecurityAuditLog::openForAppending(const QString &path)
{
    AppPaths::ensurePrivateDirectory(QFileInfo(path).absolutePath());

    const QByteArray encoded = QFile::encodeName(path);
    // Read access is needed for the pread below, and O_APPEND places each write at the current end
    // of the file. The mode 0600 applies only when the file is created here.
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError(path, QStringLiteral("Could not open the security audit log: ") + systemError(errno));

    // A crash in the middle of a write can leave the last line without its
    // line feed; end it, so the next entry starts a line of its own.
    struct stat info {};
    // An empty file has no last byte, and the size check keeps the offset below from becoming -1.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        char last = 0;
        // A file of 120 bytes is checked at offset 119. A half-written entry stays as a line that
        // decodeLine refuses; one that lacked only its line feed becomes readable.
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
            if (const int error = writeAll(fd, "\n")) {
                ::close(fd);
                throw FileSystemError(path, QStringLiteral("Could not repair the security audit log: ") + systemError(error));
            }
        }
    }
    return fd;
}

// An unreadable file gives an empty list, so the log still starts, without its history.
QList<SecurityAuditLog::Entry> SecurityAuditLog::readRecentEntries(const QString &path)
{
    QList<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray contents = file.readAll();
    QList<QByteArray> lines = contents.split('\n');
    // Each entry ends in a line feed, so the split leaves an empty piece at the end.
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    // The cut comes before decoding, which bounds the parsing work. If 3 of the last 1000 lines
    // are unreadable, 997 entries result, and older lines do not fill the gap.
    if (lines.size() > bufferLimit)
        lines = lines.mid(lines.size() - bufferLimit);
    for (const QByteArray &line : std::as_const(lines))
        if (auto entry = SecurityAuditJSON::decodeLine(line))
            entries.append(*entry);
    return entries;
}

// Needs the lock, as it writes m_lastError. That text stays until the next failure replaces it; a
// later successful write does not clear it.
void SecurityAuditLog::reportLost(const QString &description, EventType event)
{
    qCCritical(lcAudit, "AUDIT LOG WRITE FAILED: %s — event %s may be lost", qUtf8Printable(description),
               qUtf8Printable(toString(event)));
    m_lastError = description;
}

// The open-attempted flag is left alone, so after a close that follows initialize(), new events
// fail in writeEntry and are reported as lost instead of waiting.
void SecurityAuditLog::close()
{
    QMutexLocker lock(&m_mutex);
    if (m_fileHandle >= 0) {
        // Closing a descriptor does not force its data to disk, so the flush has to come first.
        if (::fsync(m_fileHandle) != 0)
            qCCritical(lcAudit, "Failed to synchronize security audit log: %s", qUtf8Printable(systemError(errno)));
        if (::close(m_fileHandle) != 0)
            qCCritical(lcAudit, "Failed to close security audit log: %s", qUtf8Printable(systemError(errno)));
    }
    // Reset even when the close failed: on Linux the descriptor number may already be in use
    // again, and a second close could hit another file.
    m_fileHandle = -1;
    qCInfo(lcAudit, "Security audit log closed");
}

// Takes the lock and leaves the work to logLocked, which exportJSON also calls while it holds the
// lock; QMutex is not recursive, so calling log() there would deadlock.
void SecurityAuditLog::log(EventType event, const QString &detail, const std::optional<QString> &accountID)
{
    QMutexLocker lock(&m_mutex);
    logLocked(event, detail, accountID);
}

void SecurityAuditLog::logLocked(EventType event, const QString &detail, const std::optional<QString> &accountID)
{
    const Entry entry = Entry::make(event, detail, accountID);
    // Buffered before the write is tried, so the entry can still be queried when the file fails.
    m_recentBuffer.append(entry);
    if (m_recentBuffer.size() > bufferLimit)
        m_recentBuffer.remove(0, m_recentBuffer.size() - bufferLimit);

    if (!m_openAttempted) {
        m_waiting.append(entry);
        // The 1001st waiting event pushes out the oldest, which is reported as lost because it
        // will not reach the file.
        if (m_waiting.size() > bufferLimit)
            reportLost(SecurityAuditError::notInitialized().description(), m_waiting.takeFirst().event);
    } else {
        try {
            writeEntry(entry);
        } catch (const std::exception &error) {
            reportLost(errorDescription(error), event);
        }
    }

    // The detail names addresses and user names: private in the system log.
    const QByteArray echo = QStringLiteral("[%1] %2").arg(toString(event), privateValue(detail)).toUtf8();
    if (isErrorEvent(event))
        qCCritical(lcAudit, "%s", echo.constData());
    else if (event == EventType::phiDetected)
        qCWarning(lcAudit, "%s", echo.constData());
    else
        qCDebug(lcAudit, "%s", echo.constData());
}

void SecurityAuditLog::writeEntry(const Entry &entry)
{
    if (m_fileHandle < 0)
        throw SecurityAuditError::notInitialized();
    // Entry and line feed go out as one byte array, so a single write normally carries the whole
    // line.
    if (const int error = writeAll(m_fileHandle, SecurityAuditJSON::encodeLine(entry) + '\n'))
        throw FileSystemError(QString(), systemError(error));
}

// Walks back from the newest entry and stops at the limit; a limit of zero or less gives an empty
// list.
QList<SecurityAuditLog::Entry> SecurityAuditLog::recentEntries(qsizetype limit) const
{
    QMutexLocker lock(&m_mutex);
    QList<Entry> result;
    for (qsizetype i = m_recentBuffer.size() - 1; i >= 0 && result.size() < limit; --i)
        result.append(m_recentBuffer[i]);
    return result;
}

// The limit counts matches, not entries looked at, so a rare type may be searched for through the
// whole buffer.
QList<SecurityAuditLog::Entry> SecurityAuditLog::entries(EventType type, qsizetype limit) const
{
    QMutexLocker lock(&m_mutex);
    QList<Entry> result;
    for (qsizetype i = m_recentBuffer.size() - 1; i >= 0 && result.size() < limit; --i)
        if (m_recentBuffer[i].event == type)
            result.append(m_recentBuffer[i]);
    return result;
}

QList<SecurityAuditLog::Entry> SecurityAuditLog::entries(const QString &account, qsizetype limit) const
{
    QMutexLocker lock(&m_mutex);
    QList<Entry> result;
    // An entry without an account matches no argument, not even an empty string, because an empty
    // optional never equals a value.
    for (qsizetype i = m_recentBuffer.size() - 1; i >= 0 && result.size() < limit; --i)
        if (m_recentBuffer[i].accountID == account)
            result.append(m_recentBuffer[i]);
    return result;
}

// Has no limit, and a start later than the end simply matches nothing.
QList<SecurityAuditLog::Entry> SecurityAuditLog::entries(const QDateTime &from, const QDateTime &to) const
{
    QMutexLocker lock(&m_mutex);
    QList<Entry> result;
    for (const Entry &entry : m_recentBuffer)
        if (from <= entry.timestamp && entry.timestamp <= to)
            result.append(entry);
    return result;
}

qsizetype SecurityAuditLog::entryCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_recentBuffer.size();
}

QByteArray SecurityAuditLog::exportJSON()
{
    QMutexLocker lock(&m_mutex);
    // The count is taken before the export event is added: with 41 entries the text says 41 and
    // the array holds 42. In a full buffer both are 1000, as the new event pushes out the oldest.
    logLocked(EventType::exportRequested,
              QStringLiteral("Audit log exported (%1 entries)").arg(m_recentBuffer.size()), std::nullopt);
    return SecurityAuditJSON::encodeArray(m_recentBuffer);
}

// Returns a copy made under the lock, so a later failure cannot change what the caller holds.
std::optional<QString> SecurityAuditLog::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

} // namespace orvane
