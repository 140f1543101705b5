// Envelope and body fetches, attachments, move, delete, flags, search and
// the sent-message lookup of IMAPProvider.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"

#include <QLocale>

#include <algorithm>
#include <deque>

namespace orvane::imap {

namespace {

// The highest `limit` UIDs of a search answer, as a UID set; UIDs that are
// not plain numbers are dropped.
QString highestUIDs(const QStringList &uids, qsizetype limit)
{
    QList<quint64> numbers;
    for (const QString &uid : uids) {
        if (IMAPProvider::isValidUID(uid))
            numbers.append(uid.toULongLong());
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    QStringList kept;
    for (qsizetype i = 0; i < numbers.size() && i < limit; ++i)
        kept.append(QString::number(numbers[i]));
    return kept.join(u',');
}

// The account's Sent folder: the selectable folder with the special-use
// role, else one of the usual names.
std::optional<QString> sentFolder(const QList<IMAPFolderInfo> &entries)
{
    for (const IMAPFolderInfo &info : entries) {
        if (info.isSelectable() && info.folderRole() == MailFolder::FolderRole::sent)
            return info.name;
    }
    for (const IMAPFolderInfo &info : entries) {
        const QString lower = info.name.toLower();
        if (info.isSelectable()
            && (lower == u"sent" || lower == u"sent items" || lower == u"sent messages" || lower.endsWith(u"/sent")))
            return info.name;
    }
    return std::nullopt;
}

void requireUID(const QString &uid)
{
    if (!IMAPProvider::isValidUID(uid))
        throw MailProviderError::messageNotFound(uid);
}

// A fetch connection may serve the next borrower only when its last command
// ended with a tagged OK or NO; the engine closes a connection whose stream
// or syntax failed, and anything else leaves its state unknown.
bool leavesConnectionClean(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &e) {
        return e.kind() == MailProviderError::Kind::folderNotFound ||
               e.kind() == MailProviderError::Kind::messageNotFound ||
               e.kind() == MailProviderError::Kind::serverError;
    } catch (...) {
        return false;
    }
}

// Gives the lease back on every way out of a body fetch, exactly once, even
// when the fetch's frame is destroyed while suspended.
struct LeaseGuard {
    std::shared_ptr<IMAPBodyFetchScheduler> scheduler;
    IMAPBodyFetchScheduler::Lease lease;
    ~LeaseGuard() { scheduler->release(lease); }
};

// Hands the borrowed fetch connection back; closed unless marked clean.
struct BorrowGuard {
    BorrowGuard(std::weak_ptr<IMAPProvider> owner, QUuid lease) : provider(std::move(owner)), leaseID(lease) {}
    BorrowGuard(const BorrowGuard &) = delete;
    BorrowGuard &operator=(const BorrowGuard &) = delete;

    std::weak_ptr<IMAPProvider> provider;
    QUuid leaseID;
    bool clean = false;
    ~BorrowGuard()
    {
        if (auto owner = provider.lock())
            owner->returnFetchConnection(leaseID, clean);
    }
};

QString messageIDSearch(const QString &value)
{
    return QStringLiteral("HEADER Message-ID ") + IMAPProvider::quotedString(value);
}

} // namespace

orvane::Task<QList<MessageEnvelope>> IMAPProvider::fetchMessages(QString folder, std::optional<QDateTime> since,
                                                                 int limit)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    const FolderStatus status = co_await connection->examineFolder(folder);
    const QString criteria = since ? QStringLiteral("SINCE ") +
                                         QLocale::c().toString(since->toLocalTime().date(), QStringLiteral("dd-MMM-yyyy"))
                                   : QStringLiteral("ALL");
    const QStringList uids = co_await connection->search(criteria);
    const QString set = highestUIDs(uids, std::max(limit, 0));
    if (set.isEmpty())
        co_return QList<MessageEnvelope>{};
    const QList<IMAPFetchResult> results = co_await connection->fetchEnvelopes(set, envelopeExtras(*connection));
    co_return parseEnvelopes(results, folder, QStringLiteral("fetchMessages(") + folder + u')', status.uidValidity);
}

orvane::Task<MessageBody> IMAPProvider::fetchMessageBody(QString id, std::optional<QString> folder)
{
    co_return co_await fetchMessageBody(std::move(id), std::move(folder), std::nullopt);
}

orvane::Task<MessageBody> IMAPProvider::fetchMessageBody(QString id, std::optional<QString> folder,
                                                        std::optional<QString> messageIDHeader)
{
    co_return co_await fetchBodyAtPriority(std::move(id), std::move(folder), std::move(messageIDHeader),
                                           IMAPBodyFetchScheduler::Priority::inbox, CancellationToken());
}

orvane::Task<MessageBody> IMAPProvider::fetchMessageBodyOnDemand(QString id, std::optional<QString> folder,
                                                                std::optional<QString> messageIDHeader,
                                                                CancellationToken token)
{
    co_return co_await fetchBodyAtPriority(std::move(id), std::move(folder), std::move(messageIDHeader),
                                           IMAPBodyFetchScheduler::Priority::onDemand, token);
}

orvane::Task<MessageBody> IMAPProvider::fetchMessageBodyHistory(QString id, std::optional<QString> folder,
                                                               std::optional<QString> messageIDHeader,
                                                               CancellationToken token)
{
    co_return co_await fetchBodyAtPriority(std::move(id), std::move(folder), std::move(messageIDHeader),
                                           IMAPBodyFetchScheduler::Priority::history, token);
}

orvane::Task<MessageBody> IMAPProvider::fetchBodyAtPriority(QString id, std::optional<QString> folder,
                                                           std::optional<QString> messageIDHeader,
                                                           IMAPBodyFetchScheduler::Priority priority,
                                                           CancellationToken token)
{
    auto self = shared_from_this();
    if (!m_scheduler)
        m_scheduler = std::make_shared<IMAPBodyFetchScheduler>();
    const std::shared_ptr<IMAPBodyFetchScheduler> scheduler = m_scheduler;
    const IMAPBodyFetchScheduler::Lease lease = co_await scheduler->acquire(m_accountID, priority, 0, token);
    const LeaseGuard leaseGuard{scheduler, lease};
    co_return co_await fetchBodyWithLease(lease, std::move(id), std::move(folder), std::move(messageIDHeader));
}

orvane::Task<MessageBody> IMAPProvider::fetchBodyWithLease(IMAPBodyFetchScheduler::Lease lease, QString id,
                                                          std::optional<QString> folder,
                                                          std::optional<QString> messageIDHeader)
{
    auto self = shared_from_this();
    std::shared_ptr<IMAPConnection> connection = co_await checkOutFetchConnection(lease.id);
    std::optional<BorrowGuard> borrowed(std::in_place, weak_from_this(), lease.id);
    QString uid;
    QByteArray raw;
    try {
        co_await selectWithRowValidity(connection, folder.value_or(QStringLiteral("INBOX")));
        if (isValidUID(id)) {
            uid = id;
        } else if (messageIDHeader && !messageIDHeader->trimmed().isEmpty()) {
            QString value = *messageIDHeader;
            if (value.startsWith(u'<') && value.endsWith(u'>') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            const QStringList found = co_await connection->search(messageIDSearch(value));
            if (found.isEmpty() || !isValidUID(found.first()))
                throw MailProviderError::messageNotFound(*messageIDHeader);
            uid = found.first();
        } else {
            throw MailProviderError::messageNotFound(id);
        }
        raw = co_await connection->fetchBody(uid);
        if (raw.isEmpty())
            throw MailProviderError::messageNotFound(uid);
        borrowed->clean = true;
    } catch (...) {
        borrowed->clean = leavesConnectionClean(std::current_exception()) && connection->isReady();
        throw;
    }
    // The connection goes back before the parse, which runs on the pool: a
    // large message would hold the event loop.
    borrowed.reset();
    co_return co_await runOnPool([raw = std::move(raw), uid] { return parseIMAPBody(raw, uid); });
}

orvane::Task<> IMAPProvider::fetchMessageBodies(QString folder, QStringList uids,
                                               IMAPBodyFetchScheduler::Priority priority,
                                               BodyOutcomeHandler onOutcome, CancellationToken token)
{
    auto self = shared_from_this();
    QSet<QString> reported;
    // Each UID's one outcome; a handler's own failure is its business.
    auto report = [&](BodyOutcome outcome) -> orvane::Task<> {
        reported.insert(outcome.uid);
        try {
            co_await onOutcome(std::move(outcome));
        } catch (...) {
            qCWarning(lcIMAPProvider, "Body outcome handler failed: %s",
                      qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
    };
    QStringList wanted;
    for (const QString &uid : uids) {
        if (reported.contains(uid) || wanted.contains(uid))
            continue;
        if (isValidUID(uid))
            wanted.append(uid);
        else
            co_await report(BodyOutcome{uid, std::nullopt, std::make_exception_ptr(MailProviderError::messageNotFound(uid))});
    }
    if (wanted.isEmpty())
        co_return;

    // Bodies that arrived and are being parsed on the pool while the
    // connection reads the next ones; reported in arrival order, oldest first.
    struct Parsing {
        QString uid;
        qsizetype bytes = 0;
        orvane::Task<ParsedBody> parsed;
    };
    std::deque<Parsing> parsing;
    qsizetype parsingBytes = 0;
    const auto settleOldest = [&]() -> orvane::Task<> {
        Parsing oldest = std::move(parsing.front());
        parsing.pop_front();
        parsingBytes -= oldest.bytes;
        BodyOutcome outcome{oldest.uid, std::nullopt, nullptr};
        try {
            ParsedBody parsed = co_await std::move(oldest.parsed);
            outcome.body = std::move(parsed.body);
            outcome.preview = std::move(parsed.preview);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_await report(std::move(outcome));
    };
    const auto settleAll = [&]() -> orvane::Task<> {
        while (!parsing.empty())
            co_await settleOldest();
    };

    std::exception_ptr failure;
    try {
        if (!m_scheduler)
            m_scheduler = std::make_shared<IMAPBodyFetchScheduler>();
        const std::shared_ptr<IMAPBodyFetchScheduler> scheduler = m_scheduler;
        const IMAPBodyFetchScheduler::Lease lease = co_await scheduler->acquire(m_accountID, priority, 0, token);
        const LeaseGuard leaseGuard{scheduler, lease};
        std::shared_ptr<IMAPConnection> connection = co_await checkOutFetchConnection(lease.id);
        BorrowGuard borrowed{weak_from_this(), lease.id};
        std::exception_ptr connectionFailure;
        try {
            co_await selectWithRowValidity(connection, folder);
            for (qsizetype start = 0; start < wanted.size(); start += bodyBatchSize) {
                const QStringList batch = wanted.mid(start, bodyBatchSize);
                const QSet<QString> delivered = co_await connection->fetchBodies(
                    batch, [&](QString uid, QByteArray source) -> orvane::Task<> {
                        if (source.isEmpty()) {
                            co_await settleAll();
                            co_await report(BodyOutcome{
                                uid, std::nullopt, std::make_exception_ptr(MailProviderError::messageNotFound(uid))});
                            co_return;
                        }
                        const qsizetype bytes = source.size();
                        parsing.push_back(Parsing{uid, bytes, runOnPool([source = std::move(source), uid] {
                                                      return parseIMAPBodyWithPreview(source, uid);
                                                  })});
                        parsingBytes += bytes;
                        while (qsizetype(parsing.size()) > bodiesParsedAhead || parsingBytes > bodyBytesParsedAhead)
                            co_await settleOldest();
                    });
                co_await settleAll();
                for (const QString &uid : batch) {
                    if (!delivered.contains(uid))
                        co_await report(BodyOutcome{uid, std::nullopt,
                                                    std::make_exception_ptr(MailProviderError::messageNotFound(uid))});
                }
            }
            borrowed.clean = true;
        } catch (...) {
            connectionFailure = std::current_exception();
            borrowed.clean = leavesConnectionClean(connectionFailure) && connection->isReady();
        }
        if (connectionFailure) {
            // What arrived before the connection failed is still reported
            // with its body; the rest gets the failure below.
            co_await settleAll();
            std::rethrow_exception(connectionFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await settleAll();
    if (!failure)
        co_return;
    for (const QString &uid : wanted) {
        if (!reported.contains(uid))
            co_await report(BodyOutcome{uid, std::nullopt, failure});
    }
}

QString IMAPProvider::requirePreparedFolder() const
{
    if (!m_preparedFolder)
        throw MailProviderError::providerSpecific(
            QStringLiteral("IMAP"), QStringLiteral("folder_unknown"),
            QStringLiteral("The message's folder is not known; the action names no folder."));
    return *m_preparedFolder;
}

orvane::Task<QByteArray> IMAPProvider::fetchAttachmentData(QString messageID, QString attachmentID)
{
    co_return co_await fetchAttachmentData(requirePreparedFolder(), std::move(messageID), std::move(attachmentID));
}

orvane::Task<QByteArray> IMAPProvider::fetchAttachmentData(QString folder, QString uid, QString attachmentID)
{
    auto self = shared_from_this();
    const qsizetype bar = attachmentID.indexOf(u'|');
    const QString partID = bar < 0 ? attachmentID : attachmentID.left(bar);
    if (partID.isEmpty())
        throw MailProviderError::invalidResponse(QStringLiteral("Missing IMAP attachment part identifier"));
    if (!isValidPartID(partID))
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid IMAP attachment part identifier"));
    requireUID(uid);
    QString encoding = bar < 0 ? QString() : attachmentID.mid(bar + 1);
    if (encoding.isEmpty())
        encoding = QStringLiteral("7bit");
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    requireRowValidity(folder, co_await connection->selectFolder(folder));
    co_return co_await connection->fetchBodyPart(uid, partID, encoding);
}

orvane::Task<QByteArray> IMAPProvider::fetchMessageSource(QString folder, QString uid)
{
    auto self = shared_from_this();
    requireUID(uid);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    requireRowValidity(folder, co_await connection->selectFolder(folder));
    QByteArray source = co_await connection->fetchBody(uid);
    if (source.isEmpty())
        throw MailProviderError::messageNotFound(uid);
    co_return source;
}

orvane::Task<QByteArray> IMAPProvider::fetchHeaderBlock(QString folder, QString uid)
{
    auto self = shared_from_this();
    requireUID(uid);
    // On a fetch connection, as a body fetch the user waits for: the new
    // mail that asks for it is handled while a sync pass holds the main one.
    if (!m_scheduler)
        m_scheduler = std::make_shared<IMAPBodyFetchScheduler>();
    const std::shared_ptr<IMAPBodyFetchScheduler> scheduler = m_scheduler;
    const IMAPBodyFetchScheduler::Lease lease =
        co_await scheduler->acquire(m_accountID, IMAPBodyFetchScheduler::Priority::onDemand, 0, CancellationToken());
    const LeaseGuard leaseGuard{scheduler, lease};
    std::shared_ptr<IMAPConnection> connection = co_await checkOutFetchConnection(lease.id);
    BorrowGuard borrowed{weak_from_this(), lease.id};
    QByteArray block;
    try {
        co_await connection->ensureSelected(folder);
        block = co_await connection->fetchBodyPart(uid, QStringLiteral("HEADER"), QStringLiteral("7bit"));
        borrowed.clean = true;
    } catch (...) {
        borrowed.clean = leavesConnectionClean(std::current_exception()) && connection->isReady();
        throw;
    }
    if (block.isEmpty())
        throw MailProviderError::messageNotFound(uid);
    co_return block;
}

orvane::Task<> IMAPProvider::prepareMessageAction(QString sourceFolder, qint64 uidValidity)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await connection->selectFolder(sourceFolder);
    m_preparedFolder = sourceFolder;
    m_preparedValidity = uidValidity;
}

orvane::Task<> IMAPProvider::moveMessage(QString id, QString to)
{
    co_await moveMessage(requirePreparedFolder(), std::move(id), std::move(to), m_preparedValidity);
}

orvane::Task<> IMAPProvider::moveMessage(QString folder, QString uid, QString to, qint64 uidValidity)
{
    auto self = shared_from_this();
    requireUID(uid);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await selectForAction(connection, folder, uidValidity);
    m_lastMove.reset();
    co_await connection->moveMessages(uid, to);
    if (const QString moved = connection->lastCopiedUIDs().value(uid); !moved.isEmpty())
        m_lastMove = LastMove{folder, uid, to, moved};
}

orvane::Task<std::optional<QString>> IMAPProvider::copyMessage(QString folder, QString uid, QString to,
                                                               qint64 uidValidity)
{
    auto self = shared_from_this();
    requireUID(uid);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await selectForAction(connection, folder, uidValidity);
    co_await connection->copyMessages(uid, to);
    const QString copied = connection->lastCopiedUIDs().value(uid);
    co_return copied.isEmpty() ? std::nullopt : std::optional(copied);
}

std::optional<QString> IMAPProvider::movedUID(const QString &folder, const QString &uid, const QString &to) const
{
    if (m_lastMove && m_lastMove->folder == folder && m_lastMove->uid == uid && m_lastMove->to == to)
        return m_lastMove->movedUID;
    return std::nullopt;
}

orvane::Task<std::optional<QString>> IMAPProvider::findUID(QString folder, QString messageIDHeader)
{
    auto self = shared_from_this();
    QString value = messageIDHeader.trimmed();
    if (value.startsWith(u'<') && value.endsWith(u'>') && value.size() >= 2)
        value = value.mid(1, value.size() - 2);
    if (value.isEmpty())
        co_return std::nullopt;
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await connection->selectFolder(folder);
    const QStringList found = co_await connection->search(messageIDSearch(value));
    if (found.size() != 1)
        co_return std::nullopt;
    co_return found.first();
}

orvane::Task<> IMAPProvider::deleteMessage(QString id)
{
    co_await deleteMessage(requirePreparedFolder(), std::move(id), m_preparedValidity);
}

orvane::Task<> IMAPProvider::deleteMessage(QString folder, QString uid, qint64 uidValidity)
{
    auto self = shared_from_this();
    requireUID(uid);
    if (folder.isEmpty())
        throw MailProviderError::folderNotFound(folder);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await selectForAction(connection, folder, uidValidity);
    co_await connection->deleteMessages(uid);
}

orvane::Task<> IMAPProvider::requireStored(std::shared_ptr<IMAPConnection> connection, QString uid)
{
    // A STORE answered with the message's flags reached it. One answered
    // without (a server need not repeat flags that were set already) is
    // checked: a message another client moved or expunged since its UID was
    // read is answered OK all the same, and the change must not count as
    // made.
    if (connection->lastStoreTouchedAny())
        co_return;
    if ((co_await connection->search(QStringLiteral("UID ") + uid)).isEmpty())
        throw MailProviderError::messageNotFound(uid);
}

orvane::Task<> IMAPProvider::flagMessage(QString id, MessageFlag flag, bool value)
{
    co_await flagMessage(requirePreparedFolder(), std::move(id), flag, value, m_preparedValidity);
}

orvane::Task<> IMAPProvider::flagMessage(QString folder, QString uid, MessageFlag flag, bool value, qint64 uidValidity)
{
    auto self = shared_from_this();
    requireUID(uid);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await selectForAction(connection, folder, uidValidity);
    const QStringList flags(mapToIMAPFlag(flag));
    const FlagAction action = value ? FlagAction::add : FlagAction::remove;
    co_await connection->storeFlags(uid, action, flags);
    co_await requireStored(connection, uid);
}

orvane::Task<> IMAPProvider::labelMessage(QString id, QString label, bool value)
{
    co_await labelMessage(requirePreparedFolder(), std::move(id), std::move(label), value, m_preparedValidity);
}

orvane::Task<> IMAPProvider::labelMessage(QString folder, QString uid, QString label, bool value, qint64 uidValidity)
{
    auto self = shared_from_this();
    requireUID(uid);
    if (!IMAPConnection::isKeyword(label))
        throw MailProviderError::encodingError(QStringLiteral("Invalid flag"));
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await selectForAction(connection, folder, uidValidity);
    co_await connection->storeFlags(uid, value ? FlagAction::add : FlagAction::remove, {label});
    co_await requireStored(connection, uid);
}

orvane::Task<QList<MessageEnvelope>> IMAPProvider::searchMessages(QString query, std::optional<QString> folder)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    qint64 uidValidity = 0;
    if (folder)
        uidValidity = (co_await connection->selectFolder(*folder)).uidValidity;
    const QStringList uids = co_await connection->search(buildSearchCriteria(query));
    const QString set = highestUIDs(uids, AppConstants::Limits::searchResultsPageSize);
    if (set.isEmpty())
        co_return QList<MessageEnvelope>{};
    const QList<IMAPFetchResult> results = co_await connection->fetchEnvelopes(set, envelopeExtras(*connection));
    co_return parseEnvelopes(results, folder, QString(), uidValidity);
}

orvane::Task<SentLookupResult> IMAPProvider::findSentMessage(QString rfc5322MessageID)
{
    auto self = shared_from_this();
    QString value = rfc5322MessageID.trimmed();
    if (value.startsWith(u'<') && value.endsWith(u'>') && value.size() >= 2)
        value = value.mid(1, value.size() - 2);
    if (value.isEmpty())
        co_return SentLookupResult::inconclusive;
    try {
        auto guard = co_await m_mainLock.lock();
        std::shared_ptr<IMAPConnection> connection = requireConnection();
        const std::optional<QString> sent = sentFolder(co_await connection->listFolders());
        if (!sent)
            co_return SentLookupResult::inconclusive;
        co_await connection->selectFolder(*sent);
        const QStringList found = co_await connection->search(messageIDSearch(value));
        co_return found.isEmpty() ? SentLookupResult::notFound : SentLookupResult::found;
    } catch (...) {
        co_return SentLookupResult::inconclusive;
    }
}

orvane::Task<std::optional<MailProvider::SentCopy>> IMAPProvider::storeSentCopy(ComposeDraft draft)
{
    auto self = shared_from_this();
    // The same bytes the submission built from this draft: the Message-ID
    // the outbox fixed is what ties the copy to its row.
    const QString messageID = MIMEMessageBuilder::headerSafe(draft.headers.value(QStringLiteral("Message-ID")).trimmed());
    if (messageID.isEmpty())
        throw MailProviderError::sendFailed(QStringLiteral("A sent copy needs the message's Message-ID"));
    const QByteArray message = MIMEMessageBuilder::buildMIMEMessage(draft, messageID);
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    const std::optional<QString> sent = sentFolder(co_await connection->listFolders());
    if (!sent)
        co_return std::nullopt;
    const std::optional<QString> uid =
        co_await connection->appendMessage(*sent, {QStringLiteral("\\Seen")}, message);
    co_return SentCopy{*sent, uid};
}

} // namespace orvane::imap
