// Authentication, mailbox and message commands of IMAPConnection. Each public
// operation holds the connection lock for all of its commands.
#include "OrvaneNetwork/IMAP/IMAPConnection.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"
#include "OrvaneNetwork/IMAP/IMAPConnectionInternal.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <algorithm>

namespace orvane::imap {

namespace {

// A login the server cannot take now (RFC 5530: its authentication backend
// is down, the account is in use elsewhere or over a limit) is no verdict on
// the credentials: the same ones may well be taken on the next try, so it
// is not told as a refusal that waits for the user to sign in again.
MailProviderError loginFailure(const IMAPResponse &response)
{
    // The completion reads "NO [CODE ...] text".
    const QString text = response.text;
    const qsizetype open = text.indexOf(u' ') + 1;
    if (open > 0 && text.mid(open, 1) == u"[") {
        const qsizetype close = text.indexOf(u']', open);
        const QString code = text.mid(open + 1, close < 0 ? -1 : close - open - 1).section(u' ', 0, 0).toUpper();
        if (close > open && (code == u"UNAVAILABLE" || code == u"INUSE" || code == u"LIMIT"))
            return MailProviderError::providerSpecific(QStringLiteral("IMAP"), code, text.mid(close + 1).trimmed());
    }
    return MailProviderError::authenticationRequired();
}

using Status = IMAPResponse::Status;

// UIDs travel as digits, ranges and lists only; nothing else may reach the
// command line through them.
void requireUidSet(const QString &uids)
{
    bool valid = !uids.isEmpty();
    for (const QChar c : uids)
        valid = valid && ((c >= u'0' && c <= u'9') || c == u',' || c == u':' || c == u'*');
    if (!valid)
        throw MailProviderError::encodingError(QStringLiteral("Invalid UID set"));
}

// A body fetch names exactly one message: a set would answer with several
// bodies, of which one would be taken.
void requireSingleUid(const QString &uid)
{
    bool valid = !uid.isEmpty();
    for (const QChar c : uid)
        valid = valid && c >= u'0' && c <= u'9';
    if (!valid)
        throw MailProviderError::encodingError(QStringLiteral("Invalid UID"));
}

void requirePartID(const QString &partID)
{
    // TEXT: the message's body after its header block, HEADER: that block
    // (RFC 3501 6.4.5).
    if (partID == u"TEXT" || partID == u"HEADER")
        return;
    bool valid = !partID.isEmpty() && !partID.startsWith(u'.') && !partID.endsWith(u'.');
    for (const QChar c : partID)
        valid = valid && ((c >= u'0' && c <= u'9') || c == u'.');
    if (!valid)
        throw MailProviderError::encodingError(QStringLiteral("Invalid body part number"));
}

// (Built outside the coroutines: GCC 12 cannot hold a braced list across a
// suspension point.)
// The UIDs of a set such as "4:6,9", in its own order; none when the set is
// malformed or names more than `limit` UIDs.
QStringList expandUidSet(QStringView set, qsizetype limit)
{
    QStringList uids;
    for (QStringView part : set.split(u',')) {
        const qsizetype colon = part.indexOf(u':');
        bool firstOk = false;
        bool lastOk = false;
        const quint64 first = (colon < 0 ? part : part.left(colon)).toULongLong(&firstOk);
        const quint64 last = colon < 0 ? first : part.mid(colon + 1).toULongLong(&lastOk);
        if (!firstOk || (colon >= 0 && !lastOk) || first == 0 || last == 0)
            return {};
        const quint64 low = std::min(first, last);
        const quint64 high = std::max(first, last);
        if (high - low >= quint64(limit - uids.size()))
            return {};
        for (quint64 uid = low; uid <= high; ++uid)
            uids.append(QString::number(uid));
    }
    return uids;
}

// The source-to-destination UIDs of a "[COPYUID <validity> <source> <dest>]"
// code (RFC 4315), looked for in the tagged answer and in untagged OK lines
// (a UID MOVE sends it before its expunges, RFC 6851). Pairs only when both
// sets name the same number of UIDs.
QHash<QString, QString> copiedUIDs(const IMAPResponse &response)
{
    QList<QByteArray> lines = response.data;
    lines.prepend(response.text.toUtf8());
    for (const QByteArray &line : lines) {
        const qsizetype at = line.indexOf("[COPYUID ");
        if (at < 0)
            continue;
        const qsizetype end = line.indexOf(']', at);
        if (end < 0)
            continue;
        const QList<QByteArray> fields = line.mid(at + 9, end - at - 9).split(' ');
        if (fields.size() != 3)
            continue;
        constexpr qsizetype limit = 100000;
        const QStringList source = expandUidSet(QString::fromLatin1(fields.at(1)), limit);
        const QStringList destination = expandUidSet(QString::fromLatin1(fields.at(2)), limit);
        if (source.isEmpty() || source.size() != destination.size())
            continue;
        QHash<QString, QString> result;
        for (qsizetype i = 0; i < source.size(); ++i)
            result.insert(source.at(i), destination.at(i));
        return result;
    }
    return {};
}

// Whether an answer tells of a message leaving the selected folder: an
// untagged EXPUNGE, or VANISHED where QRESYNC is on. A MOVE sends one for
// every message it moved (RFC 6851), an EXPUNGE for every message it
// removed; a UID set naming only messages that the folder no longer holds
// (another client moved or expunged them) is answered OK with none.
bool removedAny(const IMAPResponse &response)
{
    for (const QByteArray &line : response.data) {
        if (line.startsWith("VANISHED "))
            return true;
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && IMAPResponseParser::parseInteger(QByteArrayView(line).first(space))
            && QByteArrayView(line).sliced(space + 1).trimmed().compare("EXPUNGE", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The UID of an "[APPENDUID <validity> <uid>]" code (RFC 4315) in a tagged
// answer; none when the answer has none or its UID is no single number.
std::optional<QString> appendedUID(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1String("[APPENDUID "), 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const qsizetype end = text.indexOf(u']', at);
    if (end < 0)
        return std::nullopt;
    const QStringList fields = text.mid(at + 11, end - at - 11).split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 2 || fields.at(1).size() > 10)
        return std::nullopt;
    for (const QChar c : fields.at(1)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return fields.at(1);
}

// A server may answer for one message in several FETCH responses, each with
// some of the items asked for (RFC 3501 7.4.2 does not ask it to gather
// them). Each message's responses, told apart by their UID, become one in
// the place of the first, its items first and the others' after them; a
// response without a UID, or one that does not read, stays as it came.
QList<IMAPFetchResult> joinedPerMessage(QList<IMAPFetchResult> results)
{
    QHash<QByteArray, qsizetype> first; // UID -> index in `joined`
    QList<IMAPFetchResult> joined;
    QList<QByteArray> inner; // the items of each joined response, when read
    joined.reserve(results.size());
    for (IMAPFetchResult &result : results) {
        IMAPValue::Reading reading;
        const IMAPValue items = IMAPResponseParser::fetchItems(result.rawData, &reading);
        const IMAPValue uid = items.item("UID");
        if (items.isNull() || !uid.isAtom()) {
            joined.append(std::move(result));
            inner.append(QByteArray());
            continue;
        }
        // Between "(" and the ")" before the end of the reading.
        const qsizetype open = items.offset();
        const QByteArray itemText = result.rawData.mid(open + 1, reading.end - open - 2);
        const auto found = first.constFind(uid.bytes());
        if (found == first.cend()) {
            first.insert(uid.bytes(), joined.size());
            joined.append(std::move(result));
            inner.append(itemText);
            continue;
        }
        IMAPFetchResult &earlier = joined[*found];
        QByteArray &earlierItems = inner[*found];
        earlierItems += ' ' + itemText;
        earlier.rawData = QByteArray::number(earlier.sequenceNumber) + " FETCH (" + earlierItems + ')';
    }
    return joined;
}

// System flags (a backslash and letters) and keywords only: nothing else
// may reach the command line through them.
void requireFlags(const QStringList &flags)
{
    for (const QString &flag : flags) {
        bool valid = flag.size() > 1 && flag.startsWith(u'\\');
        for (const QChar c : QStringView(flag).sliced(1))
            valid = valid && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
        if (!valid && !IMAPConnection::isKeyword(flag))
            throw MailProviderError::encodingError(QStringLiteral("Invalid flag"));
    }
}

QStringList deletedFlag()
{
    return {QStringLiteral("\\Deleted")};
}

QString storeItem(FlagAction action)
{
    switch (action) {
    case FlagAction::add:
        return QStringLiteral(" +FLAGS ");
    case FlagAction::remove:
        return QStringLiteral(" -FLAGS ");
    case FlagAction::replace:
        break;
    }
    return QStringLiteral(" FLAGS ");
}

void requireOk(const IMAPResponse &response, const char *command)
{
    if (response.status != Status::ok)
        throw MailProviderError::serverError(0, QLatin1String(command) + QStringLiteral(" failed: ") + response.text);
}

} // namespace

void IMAPConnection::recordAudit(bool success, const QString &detail)
{
    SecurityAuditLog::shared().log(success ? SecurityAuditLog::EventType::authSuccess
                                           : SecurityAuditLog::EventType::authFailure,
                                   detail, std::nullopt);
}

// MARK: - Authentication

orvane::Task<> IMAPConnection::login(QString username, QString password)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    if (m_state.kind() != IMAPConnectionState::Kind::notAuthenticated)
        throw MailProviderError::invalidResponse(QStringLiteral("Cannot login in state ") + m_state.description());
    const QString command =
        QStringLiteral("LOGIN \"%1\" \"%2\"").arg(escapeIMAPString(username), escapeIMAPString(password));
    const IMAPResponse response = co_await sendCommandLocked(command);
    if (response.status != Status::ok) {
        recordAudit(false, QStringLiteral("IMAP LOGIN failed for ") + username);
        throw loginFailure(response);
    }
    m_state = IMAPConnectionState::authenticated();
    qCInfo(lcIMAPConnection, "Authenticated as %s", qUtf8Printable(privateValue(username)));
    recordAudit(true, QStringLiteral("IMAP LOGIN succeeded for ") + username);
    co_await refreshCapabilitiesAfterLogin(response);
}

orvane::Task<> IMAPConnection::authenticateOAuth2(QString email, QString accessToken)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    if (m_state.kind() != IMAPConnectionState::Kind::notAuthenticated)
        throw MailProviderError::invalidResponse(QStringLiteral("Cannot authenticate in state ") +
                                                 m_state.description());
    const QByteArray clientResponse =
        QStringLiteral("user=%1\u0001auth=Bearer %2\u0001\u0001").arg(email, accessToken).toUtf8();
    const QString command = QStringLiteral("AUTHENTICATE XOAUTH2 ") + QString::fromLatin1(clientResponse.toBase64());
    const QString tag = nextTag();
    co_await sendRaw((tag + u' ' + command + QStringLiteral("\r\n")).toUtf8());
    IMAPResponse response = co_await waitForTaggedResponse(tag);
    if (response.status == Status::continuation) {
        // A challenge here is the server's refusal (RFC 7628, 3.2.2): the
        // exchange ends with an empty client response and the tagged NO.
        // Sending nothing would leave the server reading the next command
        // as the answer.
        recordAudit(false, QStringLiteral("IMAP XOAUTH2 failed for ") + email);
        co_await sendRaw(QByteArrayLiteral("\r\n"));
        response = co_await waitForTaggedResponse(tag);
        if (response.status == Status::continuation) {
            // A second challenge has no place in XOAUTH2: cancel the exchange.
            co_await sendRaw(QByteArrayLiteral("*\r\n"));
            co_await waitForTaggedResponse(tag);
        }
        throw MailProviderError::authenticationRequired();
    }
    if (response.status != Status::ok) {
        recordAudit(false, QStringLiteral("IMAP XOAUTH2 failed for ") + email);
        throw loginFailure(response);
    }
    m_state = IMAPConnectionState::authenticated();
    qCInfo(lcIMAPConnection, "OAuth2 authenticated as %s", qUtf8Printable(privateValue(email)));
    recordAudit(true, QStringLiteral("IMAP XOAUTH2 succeeded for ") + email);
    co_await refreshCapabilitiesAfterLogin(response);
}

orvane::Task<> IMAPConnection::refreshCapabilitiesAfterLogin(IMAPResponse loginResponse)
{
    // Servers announce extensions such as CONDSTORE, MOVE and UIDPLUS only to
    // authenticated clients: take the list from the completion, or ask again.
    if (auto capabilities = IMAPResponseParser::parseCapabilityCode(loginResponse.text)) {
        m_capabilities = std::move(*capabilities);
        co_return;
    }
    m_capabilities = co_await fetchCapabilities();
}

// MARK: - Mailboxes

orvane::Task<FolderStatus> IMAPConnection::selectFolder(QString name)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    QString command = QStringLiteral("SELECT ") + quotedMailbox(name);
    if (m_capabilities.supportsCondstore())
        command += QStringLiteral(" (CONDSTORE)");
    const IMAPResponse response = co_await sendCommandLocked(command);
    if (response.status != Status::ok) {
        // A failed SELECT leaves no mailbox selected on the server.
        if (isReady())
            m_state = IMAPConnectionState::authenticated();
        throw MailProviderError::folderNotFound(name);
    }
    m_state = IMAPConnectionState::selected(name);
    co_return IMAPResponseParser::parseFolderStatus(response.data);
}

orvane::Task<> IMAPConnection::ensureSelected(QString name)
{
    auto self = keepAlive();
    if (m_state == IMAPConnectionState::selected(name))
        co_await noop();
    else
        co_await selectFolder(std::move(name));
}

orvane::Task<FolderStatus> IMAPConnection::examineFolder(QString name)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("EXAMINE ") + quotedMailbox(name));
    // Whatever its outcome, EXAMINE ends the read-write selection of the
    // mailbox selected before: the connection must not claim it any more.
    if (isReady())
        m_state = IMAPConnectionState::authenticated();
    if (response.status != Status::ok)
        throw MailProviderError::folderNotFound(name);
    co_return IMAPResponseParser::parseFolderStatus(response.data);
}

orvane::Task<FolderListing> IMAPConnection::listFolders(QString reference, QString pattern, FolderListCut cut)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const QString tag = nextTag();
    co_await sendRaw((tag + QStringLiteral(" LIST ") + quotedMailbox(reference) + u' ' + quotedMailbox(pattern)
                      + QStringLiteral("\r\n"))
                         .toUtf8());
    const QByteArray prefix = tag.toUtf8() + ' ';
    FolderListCollector collector(std::move(cut));
    for (;;) {
        IMAPResponseUnit unit = *co_await readUnit(m_inactivityTimeout);
        switch (unit.kind) {
        case IMAPResponseUnit::Kind::Untagged:
            if (std::optional<IMAPFolderInfo> folder = IMAPResponseParser::parseListLine(unit.bytes))
                collector.add(std::move(*folder));
            break;
        case IMAPResponseUnit::Kind::Continuation:
            teardownStreams();
            throw MailProviderError::invalidResponse(QStringLiteral("Unexpected continuation during LIST"));
        case IMAPResponseUnit::Kind::Line:
            if (unit.bytes.startsWith(prefix)) {
                const QString rest = QString::fromUtf8(unit.bytes.sliced(prefix.size()));
                requireOk(IMAPResponse{tag, parseResponseStatus(rest), rest, {}}, "LIST");
                co_return collector.take();
            }
            break;
        }
    }
}

orvane::Task<QList<IMAPFolderInfo>> IMAPConnection::listFolders(QString reference, QString pattern)
{
    co_return (co_await listFolders(std::move(reference), std::move(pattern), FolderListCut{})).folders;
}

orvane::Task<> IMAPConnection::createMailbox(QString name)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("CREATE ") + quotedMailbox(name));
    requireOk(response, "CREATE");
}

orvane::Task<> IMAPConnection::renameMailbox(QString from, QString to)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const IMAPResponse response =
        co_await sendCommandLocked(QStringLiteral("RENAME ") + quotedMailbox(from) + u' ' + quotedMailbox(to));
    requireOk(response, "RENAME");
}

orvane::Task<> IMAPConnection::deleteMailbox(QString name)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("DELETE ") + quotedMailbox(name));
    requireOk(response, "DELETE");
}

// MARK: - Messages

orvane::Task<QList<IMAPFetchResult>> IMAPConnection::fetchFlags(QString uidRange)
{
    auto self = keepAlive();
    requireUidSet(uidRange);
    auto guard = co_await m_lock.lock();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("UID FETCH %1 (UID FLAGS)").arg(uidRange));
    requireOk(response, "FETCH");
    co_return IMAPResponseParser::parseFetchResponse(response.data);
}

orvane::Task<QList<IMAPFetchResult>> IMAPConnection::fetchEnvelopes(QString uidRange, QStringList additionalItems)
{
    auto self = keepAlive();
    requireUidSet(uidRange);
    auto guard = co_await m_lock.lock();
    QStringList items{QStringLiteral("UID"),           QStringLiteral("FLAGS"),        QStringLiteral("ENVELOPE"),
                      QStringLiteral("BODYSTRUCTURE"), QStringLiteral("RFC822.SIZE"), QStringLiteral("INTERNALDATE"),
                      QStringLiteral("BODY.PEEK[TEXT]<0.512>"), QStringLiteral("BODY.PEEK[HEADER.FIELDS (REFERENCES)]")};
    if (m_capabilities.supportsGmailExtensions())
        items.append({QStringLiteral("X-GM-LABELS"), QStringLiteral("X-GM-THRID")});
    QString modifier;
    for (const QString &item : additionalItems) {
        if (item.startsWith(QLatin1String("CHANGEDSINCE ")))
            modifier = QStringLiteral(" (") + item + u')';
        else
            items.append(item);
    }
    const IMAPResponse response = co_await sendCommandLocked(
        QStringLiteral("UID FETCH %1 (%2)").arg(uidRange, items.join(u' ')) + modifier);
    requireOk(response, "FETCH");
    QList<IMAPFetchResult> results = joinedPerMessage(IMAPResponseParser::parseFetchResponse(response.data));
    // Among the answers the server may report a change another client made
    // meanwhile (RFC 3501 7.4.2), a flag update of another message that
    // carries its UID as the answers to a UID command may. It is no
    // envelope: read as one it would be a message without sender, subject
    // or date. A response that does not read stays, for the reader to count.
    results.removeIf([](const IMAPFetchResult &result) {
        const IMAPValue items = IMAPResponseParser::fetchItems(result.rawData);
        return !items.isNull() && items.item("ENVELOPE").isNull();
    });
    co_return results;
}

orvane::Task<QByteArray> IMAPConnection::fetchBody(QString uid)
{
    auto self = keepAlive();
    requireSingleUid(uid);
    auto guard = co_await m_lock.lock();
    co_return co_await fetchSectionLocked(uid, QString());
}

orvane::Task<QSet<QString>> IMAPConnection::fetchBodies(QStringList uids, BodyHandler onBody)
{
    auto self = keepAlive();
    QSet<QString> delivered;
    if (uids.isEmpty())
        co_return delivered;
    for (const QString &uid : uids)
        requireSingleUid(uid);
    const QSet<QString> asked(uids.cbegin(), uids.cend());
    auto guard = co_await m_lock.lock();
    const QString tag = nextTag();
    co_await sendRaw((tag + QStringLiteral(" UID FETCH ") + uids.join(u',') + QStringLiteral(" (UID BODY.PEEK[])\r\n"))
                         .toUtf8());
    const QByteArray prefix = tag.toUtf8() + ' ';
    for (;;) {
        IMAPResponseUnit unit = *co_await readUnit(m_inactivityTimeout);
        if (unit.kind == IMAPResponseUnit::Kind::Continuation) {
            teardownStreams();
            throw MailProviderError::invalidResponse(QStringLiteral("Unexpected continuation during FETCH"));
        }
        if (unit.kind == IMAPResponseUnit::Kind::Line) {
            if (!unit.bytes.startsWith(prefix))
                continue;
            const QString rest = QString::fromUtf8(unit.bytes.sliced(prefix.size()));
            requireOk(IMAPResponse{tag, parseResponseStatus(rest), rest, {}}, "FETCH");
            co_return delivered;
        }
        std::optional<IMAPBodyPart::MessageSource> message = IMAPBodyPart::messageSource(std::move(unit.bytes));
        // Responses for messages not asked for (unsolicited flag updates) and
        // repeats are not bodies of this command.
        if (!message || !asked.contains(message->uid) || delivered.contains(message->uid))
            continue;
        delivered.insert(message->uid);
        std::exception_ptr failure;
        try {
            co_await onBody(message->uid, std::move(message->source));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            teardownStreams();
            std::rethrow_exception(failure);
        }
    }
}

orvane::Task<QByteArray> IMAPConnection::fetchBodyPart(QString uid, QString partID, QString transferEncoding)
{
    auto self = keepAlive();
    requireSingleUid(uid);
    requirePartID(partID);
    QByteArray section;
    {
        auto guard = co_await m_lock.lock();
        section = co_await fetchSectionLocked(uid, partID);
    }
    // Decoding an attachment of many megabytes would hold the event loop.
    co_return co_await runOnPool([section = std::move(section), transferEncoding] {
        return IMAPBodyPart::decode(section, transferEncoding);
    });
}

orvane::Task<QByteArray> IMAPConnection::fetchSectionLocked(const QString &uid, const QString &section)
{
    const IMAPResponse response =
        co_await sendCommandLocked(QStringLiteral("UID FETCH %1 (BODY.PEEK[%2])").arg(uid, section));
    requireOk(response, "FETCH");
    co_return IMAPBodyPart::extractSection(response.data, uid, section);
}

orvane::Task<> IMAPConnection::storeFlags(QString uids, FlagAction action, QStringList flags)
{
    auto self = keepAlive();
    requireUidSet(uids);
    auto guard = co_await m_lock.lock();
    co_await storeFlagsLocked(uids, action, flags);
}

orvane::Task<> IMAPConnection::storeFlagsLocked(const QString &uids, FlagAction action, const QStringList &flags)
{
    m_lastStoreTouchedAny = false;
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("UID STORE ") + uids + storeItem(action) +
                                                             u'(' + flags.join(u' ') + u')');
    requireOk(response, "STORE");
    m_lastStoreTouchedAny = !IMAPResponseParser::parseFetchResponse(response.data).isEmpty();
}

orvane::Task<> IMAPConnection::moveMessages(QString uids, QString to)
{
    auto self = keepAlive();
    requireUidSet(uids);
    auto guard = co_await m_lock.lock();
    m_lastCopiedUIDs.clear();
    if (m_capabilities.supportsMove()) {
        const IMAPResponse response =
            co_await sendCommandLocked(QStringLiteral("UID MOVE ") + uids + u' ' + quotedMailbox(to));
        requireOk(response, "MOVE");
        // Nothing left the folder: none of the messages was there to move.
        if (!removedAny(response))
            throw MailProviderError::messageNotFound(uids);
        m_lastCopiedUIDs = copiedUIDs(response);
        co_return;
    }
    const IMAPResponse response =
        co_await sendCommandLocked(QStringLiteral("UID COPY ") + uids + u' ' + quotedMailbox(to));
    requireOk(response, "COPY");
    const QHash<QString, QString> copied = copiedUIDs(response);
    co_await storeFlagsLocked(uids, FlagAction::add, deletedFlag());
    // A refused expunge leaves the originals in place: the move did not
    // happen, whatever the copies say; nor did it when nothing was removed.
    if (!removedAny(co_await expungeLocked(uids)))
        throw MailProviderError::messageNotFound(uids);
    m_lastCopiedUIDs = copied;
}

orvane::Task<IMAPResponse> IMAPConnection::expungeLocked(const QString &uids)
{
    // Plain EXPUNGE would also remove messages that another client marked
    // deleted and still means to keep; UID EXPUNGE touches only these.
    // (Named first: GCC 12 mishandles a conditional's temporary across a
    // suspension point.)
    const QString command =
        m_capabilities.supportsUidPlus() ? QStringLiteral("UID EXPUNGE ") + uids : QStringLiteral("EXPUNGE");
    IMAPResponse response = co_await sendCommandLocked(command);
    requireOk(response, "EXPUNGE");
    co_return response;
}

orvane::Task<> IMAPConnection::copyMessages(QString uids, QString to)
{
    auto self = keepAlive();
    requireUidSet(uids);
    auto guard = co_await m_lock.lock();
    m_lastCopiedUIDs.clear();
    const IMAPResponse response =
        co_await sendCommandLocked(QStringLiteral("UID COPY ") + uids + u' ' + quotedMailbox(to));
    requireOk(response, "COPY");
    m_lastCopiedUIDs = copiedUIDs(response);
}

orvane::Task<> IMAPConnection::deleteMessages(QString uids)
{
    auto self = keepAlive();
    requireUidSet(uids);
    auto guard = co_await m_lock.lock();
    co_await storeFlagsLocked(uids, FlagAction::add, deletedFlag());
    co_await expungeLocked(uids);
}

orvane::Task<std::optional<QString>> IMAPConnection::appendMessage(QString mailbox, QStringList flags,
                                                                  QByteArray message)
{
    auto self = keepAlive();
    requireFlags(flags);
    auto guard = co_await m_lock.lock();
    assertAuthenticated();
    const QString tag = nextTag();
    const QString line = tag + QStringLiteral(" APPEND ") + quotedMailbox(mailbox) + QStringLiteral(" (")
                         + flags.join(u' ') + QStringLiteral(") {") + QString::number(message.size())
                         + QStringLiteral("}\r\n");
    co_await sendRaw(line.toUtf8());
    IMAPResponse response = co_await waitForTaggedResponse(tag);
    if (response.status == Status::continuation) {
        // The server is ready for the literal; the command line ends after it.
        co_await sendRaw(message + QByteArrayLiteral("\r\n"));
        response = co_await waitForTaggedResponse(tag);
    }
    requireOk(response, "APPEND");
    co_return appendedUID(response.text);
}

orvane::Task<QStringList> IMAPConnection::search(QString criteria)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("UID SEARCH ") + criteria);
    requireOk(response, "SEARCH");
    co_return IMAPResponseParser::parseSearchResponse(response.data);
}

} // namespace orvane::imap
