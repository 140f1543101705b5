// IDLE and NOOP of IMAPConnection.
#include "OrvaneNetwork/IMAP/IMAPConnection.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPConnectionInternal.h"

#include <algorithm>

namespace orvane::imap {

namespace {
bool announcesChange(const QByteArray &line)
{
    return line.contains("EXISTS") || line.contains("EXPUNGE") || line.contains("FETCH") || line.contains("RECENT");
}
} // namespace

orvane::Task<QList<QByteArray>> IMAPConnection::idle(double timeout, std::optional<CancellationToken> renew)
{
    auto self = keepAlive();
    // The whole cycle, DONE and the completion included, is one conversation.
    auto guard = co_await m_lock.lock();
    if (!m_capabilities.supportsIdle())
        throw MailProviderError::providerSpecific(QStringLiteral("IMAP"), QStringLiteral("no_idle"),
                                                  QStringLiteral("Server does not support IDLE"));
    const QString tag = nextTag();
    co_await sendRaw((tag + QStringLiteral(" IDLE\r\n")).toUtf8());
    // Untagged data may come before the continuation (changes made while no
    // IDLE ran, a status line): it is this cycle's news, not a refusal.
    QList<QByteArray> lines;
    for (;;) {
        const IMAPResponseUnit unit = *co_await readUnit(m_inactivityTimeout);
        if (unit.kind == IMAPResponseUnit::Kind::Continuation)
            break;
        if (unit.kind != IMAPResponseUnit::Kind::Untagged)
            throw MailProviderError::invalidResponse(QStringLiteral("Expected IDLE continuation, got: ")
                                                     + QString::fromUtf8(rawLine(unit)));
        lines.append(rawLine(unit));
    }
    const bool changedAlready = std::any_of(lines.cbegin(), lines.cend(), announcesChange);

    // Waiting for news is no command's time: the server owes nothing here.
    pauseCommandClock();
    qCDebug(lcIMAPConnection, "IDLE under way on %s", qUtf8Printable(privateValue(m_host)));
    const QDeadlineTimer deadline(qint64(std::max(timeout, 0.0) * 1000), Qt::PreciseTimer);
    while (!changedAlready && !deadline.hasExpired() && !(renew && renew->isCancelled())) {
        // A dead connection ends the wait with its error at once.
        const auto unit = co_await readUnit(
            std::max(m_inactivityTimeout, std::chrono::milliseconds(deadline.remainingTime())), deadline, renew);
        if (!unit)
            break;
        lines.append(rawLine(*unit));
        if (announcesChange(lines.last()))
            break;
    }

    // From DONE on the server must answer as it does any command: a server
    // that has frozen with its socket open is found out here.
    beginCommand();
    co_await sendRaw(QByteArrayLiteral("DONE\r\n"));
    // Read up to IDLE's own completion, so that it cannot turn up among the
    // data of the next command; changes announced meanwhile belong to this
    // cycle's result.
    const QByteArray prefix = tag.toUtf8() + ' ';
    for (;;) {
        const IMAPResponseUnit unit = *co_await readUnit(m_inactivityTimeout);
        if (unit.kind == IMAPResponseUnit::Kind::Line && unit.bytes.startsWith(prefix))
            break;
        lines.append(rawLine(unit));
    }
    co_return lines;
}

orvane::Task<> IMAPConnection::noop()
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("NOOP"));
    if (response.status != IMAPResponse::Status::ok)
        throw MailProviderError::serverError(0, QStringLiteral("NOOP failed: ") + response.text);
}

} // namespace orvane::imap
