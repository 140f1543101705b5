// The rules phase: what each matched action does to the new message.

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Pipeline/VacationResponderPolicy.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The attachments' ids, to fetch them ahead over one connection.
QStringList idsOf(const QList<MessageStore::AttachmentInfo> &attachments)
{
    QStringList ids;
    for (const MessageStore::AttachmentInfo &info : attachments)
        ids.append(info.id);
    return ids;
}

using ActionType = RuleAction::ActionType;

// Saving a message's attachments and forwarding it read its stored body and
// attachment rows, which IMAP mail gets only after its envelope.
bool ruleActionNeedsBody(ActionType type)
{
    return type == ActionType::saveAttachments || type == ActionType::forward || type == ActionType::redirectTo;
}

// The actions that write to other people or raise a notification.
bool reachesPeopleOrAnnounces(ActionType type)
{
    return type == ActionType::autoReply || type == ActionType::forward || type == ActionType::redirectTo
        || type == ActionType::notify;
}

// The actions that would take a message out of the trash again.
bool refilesMessage(ActionType type)
{
    return type == ActionType::archive || type == ActionType::moveToFolder;
}

std::optional<QString> trimmedRuleValue(const RuleAction &action)
{
    const QString value = action.value.value_or(QString()).trimmed();
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

// The addresses of a rule's value as people write them: bare, or after a
// name in angle brackets, separated by commas, semicolons or blanks. Each
// is taken once, without its brackets (the send refuses an address with
// them); the words of a name hold no at-sign and drop out.
QStringList ruleRecipients(const QString &value)
{
    QStringList recipients;
    for (QString part : value.split(QRegularExpression(u"[,;\\s]+"_s), Qt::SkipEmptyParts)) {
        if (part.startsWith(u'<') && part.endsWith(u'>'))
            part = part.mid(1, part.size() - 2);
        if (part.contains(u'@') && !recipients.contains(part, Qt::CaseInsensitive))
            recipients.append(part);
    }
    return recipients;
}

QString withSubjectPrefix(const QString &prefix, const std::optional<QString> &subject)
{
    const QString text = subject.value_or(QString());
    if (text.startsWith(prefix, Qt::CaseInsensitive))
        return text;
    return prefix + u' ' + text;
}

// The addresses of an X-Loop field (one or more, split by commas or
// blanks), as written.
QStringList loopAddresses(const std::optional<QMap<QString, QString>> &headers)
{
    if (!headers)
        return {};
    for (auto it = headers->cbegin(); it != headers->cend(); ++it)
        if (it.key().compare(QLatin1String(OutgoingMessage::loopField), Qt::CaseInsensitive) == 0)
            return it.value().split(QRegularExpression(u"[,\\s]+"_s), Qt::SkipEmptyParts);
    return {};
}

bool containsAddress(const QStringList &addresses, const QString &address)
{
    return addresses.contains(address, Qt::CaseInsensitive);
}

const QStringList ruleColorLabels{u"red"_s, u"orange"_s, u"yellow"_s, u"green"_s, u"blue"_s, u"purple"_s, u"gray"_s};

} // namespace

orvane::Task<> NewMessagePipeline::runRules(QString accountID, QList<MessageEnvelope> messages, bool firstSync,
                                            QSet<QString> blocked)
{
    const std::shared_ptr<AutomationEngine> engine = m_services.automationEngine;
    if (!engine)
        co_return;
    // Blocked senders' mail is evaluated too: a rule may still label, mark or
    // save it. But it stays in the trash, and nobody hears of it: the user
    // asked to hear no more from its sender.
    // One call, never suspended: the whole batch sees one rule set.
    QList<RuleMatchResult> matches = engine->evaluateBatch(messages);
    matches.removeIf([](const RuleMatchResult &match) { return match.actions.isEmpty(); });
    if (matches.isEmpty())
        co_return;
    qCInfo(NewMessagePipeline::logger(), "Automation: %lld message(s) matched rules for account %s", qlonglong(matches.size()),
           qUtf8Printable(privateValue(accountID)));
    // An account's first sync brings its mailbox as it stood, years of it:
    // a rule may file that mail, but answering, forwarding or announcing it
    // would treat every old message as news and write to its senders again.
    qsizetype leftOut = 0;
    qsizetype leftOutBlocked = 0;
    for (const RuleMatchResult &match : matches) {
        // A forward's marks are read while the message is where it arrived:
        // an action before it may move it, and its fields with it.
        const bool forwards = std::any_of(match.actions.cbegin(), match.actions.cend(), [](const RuleAction &action) {
            return action.type == ActionType::forward || action.type == ActionType::redirectTo;
        });
        if (forwards && !firstSync && !blocked.contains(match.message.id))
            m_receivedLoopMarks.insert(match.message.id, co_await receivedLoopMarks(accountID, match.message));
        for (const RuleAction &action : match.actions) {
            if (blocked.contains(match.message.id)
                && (reachesPeopleOrAnnounces(action.type) || refilesMessage(action.type))) {
                ++leftOutBlocked;
                continue;
            }
            if (firstSync && reachesPeopleOrAnnounces(action.type)) {
                ++leftOut;
                continue;
            }
            qCInfo(NewMessagePipeline::logger(), "  Rule action: %s on %s", qUtf8Printable(toString(action.type)),
                   qUtf8Printable(privateValue(match.message.id)));
            co_await executeRuleAction(action, match.message, accountID);
        }
        if (!m_awaitingBody.contains(match.message.id))
            m_receivedLoopMarks.remove(match.message.id);
    }
    if (leftOut > 0)
        qCInfo(NewMessagePipeline::logger(),
               "Automation: %lld answer, forward or notification action(s) left out of the first sync of %s",
               qlonglong(leftOut), qUtf8Printable(privateValue(accountID)));
    if (leftOutBlocked > 0)
        qCInfo(NewMessagePipeline::logger(),
               "Automation: %lld answer, forward, notification or filing action(s) left out for blocked senders' "
               "mail of %s",
               qlonglong(leftOutBlocked), qUtf8Printable(privateValue(accountID)));
}

orvane::Task<> NewMessagePipeline::executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID)
{
    if (!ruleActionNeedsBody(action.type)) {
        co_await executeNow(std::move(action), std::move(message), std::move(accountID));
        co_return;
    }
    // Only a stored row still without its body waits; without a row there
    // is nothing to wait for, and the action ends at once with its own line.
    const QString id = message.id;
    const auto bodyMissing = [this, id]() -> orvane::Task<bool> {
        try {
            co_return co_await database().read([id](DatabaseConnection &db) {
                return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE id = ? "
                                       "AND bodyText IS NULL AND bodyHTML IS NULL"_s,
                                       {id})
                           .value_or(0) > 0;
            });
        } catch (...) {
            qCCritical(NewMessagePipeline::logger(), "Rule action: body lookup failed for %s: %s",
                       qUtf8Printable(privateValue(id)),
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
        co_return false;
    };
    // A body already stored: the action runs here, inside this await. Were
    // it queued first, the body's notice arriving while the look is under
    // way would take it out and run it past the await, and the caller would
    // go on before the action was done.
    if (!co_await bodyMissing()) {
        co_await executeNow(std::move(action), std::move(message), std::move(accountID));
        co_return;
    }
    // Queued, then looked for again, so a body stored between the two looks
    // still finds it; whichever of its notice and this look takes it out
    // runs it.
    m_awaitingBody[id].append(AwaitingBody{action, message, accountID});
    if (co_await bodyMissing()) {
        qCInfo(NewMessagePipeline::logger(), "Rule action %s on %s waits for the message body",
               qUtf8Printable(toString(action.type)), qUtf8Printable(privateValue(id)));
        co_return;
    }
    co_await bodiesStored(accountID, {id});
}

orvane::Task<> NewMessagePipeline::bodiesStored(QString accountID, QStringList messageIDs)
{
    const std::shared_ptr<NewMessagePipeline> self = shared_from_this();
    for (const QString &id : messageIDs) {
        const QList<AwaitingBody> waiting = m_awaitingBody.take(id);
        for (const AwaitingBody &entry : waiting) {
            if (entry.accountID != accountID)
                continue;
            co_await executeNow(entry.action, entry.message, entry.accountID);
        }
        if (!m_awaitingBody.contains(id))
            m_receivedLoopMarks.remove(id);
    }
}

std::optional<Account> NewMessagePipeline::accountFor(const QString &accountID) const
{
    if (m_host.manager)
        for (const Account &candidate : m_host.manager->accounts())
            if (candidate.id == accountID)
                return candidate;
    return std::nullopt;
}

orvane::Task<> NewMessagePipeline::writeRow(MessageStateStore::RuleMark mark, DatabaseValue value, QString messageID,
                                            const char *failureLog)
{
    try {
        // The repository tells the lists of the changed row after the commit.
        co_await state().setRuleMark(messageID, mark, value, QDateTime::currentDateTimeUtc());
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "%s: %s", failureLog,
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

orvane::Task<> NewMessagePipeline::executeNow(RuleAction action, MessageEnvelope message, QString accountID)
{
    const QSet<QString> ids{message.id};
    const auto move = [this, &ids](QString folder) -> orvane::Task<> {
        if (m_host.moveMessages)
            co_await m_host.moveMessages(ids, std::move(folder));
    };
    const auto flag = [this, &ids](MessageFlag which, bool value) -> orvane::Task<> {
        if (m_host.setFlag)
            co_await m_host.setFlag(ids, which, value);
    };
    switch (action.type) {
    case ActionType::archive:
        co_await move(u"Archive"_s);
        co_return;
    case ActionType::deleteMessage:
        co_await move(u"TRASH"_s);
        co_return;
    case ActionType::markJunk:
        co_await move(u"SPAM"_s);
        co_return;
    case ActionType::moveToFolder:
        if (const std::optional<QString> folder = trimmedRuleValue(action))
            co_await move(*folder);
        else
            qCCritical(NewMessagePipeline::logger(), "moveToFolder: no folder named for %s", qUtf8Printable(privateValue(message.id)));
        co_return;
    case ActionType::markRead:
    case ActionType::markUnread:
        co_await flag(MessageFlag::read, action.type == ActionType::markRead);
        co_return;
    case ActionType::star:
    case ActionType::unstar:
        co_await flag(MessageFlag::starred, action.type == ActionType::star);
        co_return;
    case ActionType::addLabel:
    case ActionType::removeLabel: {
        const std::optional<QString> label = trimmedRuleValue(action);
        if (!label) {
            qCCritical(NewMessagePipeline::logger(), "%s: no label named for %s", qUtf8Printable(toString(action.type)),
                       qUtf8Printable(privateValue(message.id)));
            co_return;
        }
        // Added as the user adds one, so that the server keeps it: a label
        // on the row alone is gone for every other client of the account.
        if (action.type == ActionType::addLabel && m_host.applyLabel
            && co_await m_host.applyLabel(accountID, message.id, *label))
            co_return;
        try {
            MessageStateStore state = this->state();
            if (action.type == ActionType::removeLabel) {
                co_await state.removeLabel(message.id, *label);
            } else if (const std::optional<Message> row = co_await MessageStore(database()).fetchMessage(message.id)) {
                if (!row->labels.contains(*label))
                    co_await state.updateLabels(message.id, row->labels + QStringList{*label});
            }
        } catch (...) {
            qCCritical(NewMessagePipeline::logger(), "%s failed for %s: %s", qUtf8Printable(toString(action.type)),
                       qUtf8Printable(privateValue(message.id)),
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
        co_return;
    }
    case ActionType::setBundle:
        if (const std::optional<QString> bundle = trimmedRuleValue(action))
            co_await writeRow(MessageStateStore::RuleMark::bundle, DatabaseValue(*bundle), message.id,
                              "setBundle failed");
        else
            qCCritical(NewMessagePipeline::logger(), "setBundle: no bundle named for %s", qUtf8Printable(privateValue(message.id)));
        co_return;
    case ActionType::setPriority: {
        // 1 (lowest) to 5 (highest), on the triage score's scale of 0 to 1.
        bool ok = false;
        const int level = trimmedRuleValue(action).value_or(QString()).toInt(&ok);
        if (!ok || level < 1 || level > 5) {
            qCCritical(NewMessagePipeline::logger(), "setPriority: \"%s\" is not a priority from 1 to 5 for %s",
                       qUtf8Printable(action.value.value_or(QString())), qUtf8Printable(privateValue(message.id)));
            co_return;
        }
        co_await writeRow(MessageStateStore::RuleMark::priorityScore, DatabaseValue(double(level) / 5.0), message.id,
                          "setPriority failed");
        co_return;
    }
    case ActionType::setColorLabel: {
        const QString color = trimmedRuleValue(action).value_or(QString()).toLower();
        if (!ruleColorLabels.contains(color)) {
            qCCritical(NewMessagePipeline::logger(), "setColorLabel: \"%s\" is not a colour for %s",
                       qUtf8Printable(action.value.value_or(QString())), qUtf8Printable(privateValue(message.id)));
            co_return;
        }
        co_await writeRow(MessageStateStore::RuleMark::flagColor, DatabaseValue(color), message.id,
                          "setColorLabel failed");
        co_return;
    }
    case ActionType::notify:
        co_await notifyByRule(std::move(message), std::move(accountID));
        co_return;
    case ActionType::autoReply:
        co_await replyAutomatically(std::move(action), std::move(message), std::move(accountID));
        co_return;
    case ActionType::forward:
    case ActionType::redirectTo:
        co_await forwardMessage(std::move(action), std::move(message), std::move(accountID));
        co_return;
    case ActionType::saveAttachments:
        co_await executeSaveAttachments(std::move(action), message.id, std::move(accountID));
        co_return;
    case ActionType::copyToFolder:
        // No mail engine copies a message between server folders; saying so
        // beats a rule that seems to have run.
        qCWarning(NewMessagePipeline::logger(), "copyToFolder is not carried out: %s stays where it is",
                  qUtf8Printable(privateValue(message.id)));
        co_return;
    }
}

orvane::Task<> NewMessagePipeline::notifyByRule(MessageEnvelope message, QString accountID)
{
    // Shown whatever the smart filter would say: the user asked for it.
    const QString title = message.fromName.value_or(message.fromAddress);
    co_await NotificationDispatchRegistry::current()->deliver(NotificationEnvelope(
        u"rule-"_s + message.id, title, message.subject.value_or(u"(No subject)"_s), u"NEW_EMAIL"_s,
        {{u"messageID"_s, message.id}, {u"accountID"_s, accountID}}));
}

orvane::Task<> NewMessagePipeline::replyAutomatically(RuleAction action, MessageEnvelope message, QString accountID)
{
    const std::shared_ptr<OutgoingMailQueue> outbox = m_services.outbox;
    const std::optional<QString> text = trimmedRuleValue(action);
    const std::optional<QString> from = m_host.accountEmail ? m_host.accountEmail(accountID) : std::nullopt;
    if (!outbox || !text || !from) {
        qCCritical(NewMessagePipeline::logger(), "autoReply: nothing sent for %s (%s)", qUtf8Printable(privateValue(message.id)),
                   !text ? "no reply text" : "no outbox or sending address");
        co_return;
    }
    // Never to oneself: an answer to one's own mail would answer itself.
    if (message.fromAddress.isEmpty() || message.fromAddress.compare(*from, Qt::CaseInsensitive) == 0)
        co_return;
    // Another responder's reply, a list's or a machine's mail, or a bounce
    // gets no answer, or two responders would answer each other without
    // end (RFC 3834); the marks are in header fields no envelope carries.
    // A sender that is not one plain address gets none either: it becomes
    // the reply's recipient as received.
    const auto noAnswer = [&message](const char *why) {
        qCInfo(NewMessagePipeline::logger(), "autoReply: no answer to %s: %s", qUtf8Printable(privateValue(message.id)),
               why);
    };
    if (!namesSender(message)) {
        noAnswer("the message names no sender");
        co_return;
    }
    if (VacationResponderPolicy::isAutomatedSender(message.fromAddress, message.listUnsubscribeHeader)) {
        noAnswer("a machine or list sender");
        co_return;
    }
    if (!VacationResponderPolicy::isSingleAddress(message.fromAddress)) {
        noAnswer("the sender is not one plain address");
        co_return;
    }
    const std::optional<QMap<QString, QString>> headers = co_await messageHeaders(accountID, message);
    if (!headers) {
        noAnswer("its header fields could not be read");
        co_return;
    }
    if (VacationResponderPolicy::isAutomaticMessage(*headers)) {
        noAnswer("automatic, bulk or list mail");
        co_return;
    }
    // Recorded as an automatic reply, as the out-of-office reply is, so that
    // other responders leave it unanswered.
    const QString recordID = newRecordID();
    try {
        co_await recordAutomaticReply(recordID, foldedAddress(message.fromAddress), timestampText(now()),
                                      u"rule:"_s + action.id, accountID);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "autoReply: nothing sent for %s: %s", qUtf8Printable(privateValue(message.id)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    const bool queued = co_await outbox->enqueue(OutgoingMessage{
        .accountID = accountID,
        .from = *from,
        .to = {message.fromAddress},
        .subject = withSubjectPrefix(u"Re:"_s, message.subject),
        .bodyText = *text,
        .inReplyTo = message.messageIDHeader,
        .threadID = message.threadID,
        .id = recordID,
    });
    if (queued) {
        qCInfo(NewMessagePipeline::logger(), "autoReply: queued an answer to %s", qUtf8Printable(privateValue(message.id)));
        co_return;
    }
    try {
        co_await forgetAutomaticReply(recordID);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "autoReply: the record of %s stays: %s",
                   qUtf8Printable(privateValue(message.id)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

QStringList NewMessagePipeline::ownAddresses(const QString &accountID) const
{
    QStringList addresses;
    if (!m_host.accountEmail)
        return addresses;
    if (const std::optional<QString> address = m_host.accountEmail(accountID))
        addresses.append(*address);
    if (m_host.manager)
        for (const Account &own : m_host.manager->accounts())
            if (const std::optional<QString> address = m_host.accountEmail(own.id))
                addresses.append(*address);
    return addresses;
}

orvane::Task<QStringList> NewMessagePipeline::receivedLoopMarks(QString accountID, MessageEnvelope message)
{
    // Only the user's own mail is read so: a stranger's mark neither stops
    // a forward nor goes on in one.
    const QStringList own = ownAddresses(accountID);
    QStringList marks;
    if (!containsAddress(own, message.fromAddress))
        co_return marks;
    for (const QString &address : loopAddresses(co_await messageHeaders(accountID, message)))
        if (containsAddress(own, address) && !containsAddress(marks, address))
            marks.append(address);
    co_return marks;
}

orvane::Task<> NewMessagePipeline::forwardMessage(RuleAction action, MessageEnvelope message, QString accountID)
{
    const std::shared_ptr<OutgoingMailQueue> outbox = m_services.outbox;
    AttachmentDownloader *const downloads = m_services.attachmentDownloads;
    const QStringList to = ruleRecipients(action.value.value_or(QString()));
    const std::optional<QString> from = m_host.accountEmail ? m_host.accountEmail(accountID) : std::nullopt;
    const std::optional<Account> account = accountFor(accountID);
    if (!outbox || to.isEmpty() || !from || !account) {
        qCCritical(NewMessagePipeline::logger(), "%s: nothing sent for %s (%s)", qUtf8Printable(toString(action.type)),
                   qUtf8Printable(privateValue(message.id)), to.isEmpty() ? "no address" : "no outbox or account");
        co_return;
    }
    // Two accounts of the user that forward to each other would pass a
    // message round without end. Each forward carries the addresses of the
    // accounts whose rules forwarded it (X-Loop); one that comes back to an
    // address it went out from stops here.
    const auto read = m_receivedLoopMarks.constFind(message.id);
    QStringList loopMarks =
        read != m_receivedLoopMarks.cend() ? read.value() : co_await receivedLoopMarks(accountID, message);
    if (containsAddress(loopMarks, *from)) {
        qCInfo(NewMessagePipeline::logger(), "%s: not sent again for %s: it went out from %s before",
               qUtf8Printable(toString(action.type)), qUtf8Printable(privateValue(message.id)),
               qUtf8Printable(privateValue(*from)));
        co_return;
    }
    loopMarks.append(*from);
    std::optional<Message> row;
    QList<DraftAttachment> attachments;
    try {
        MessageStore messages(database());
        row = co_await messages.fetchMessage(message.id);
        const QList<MessageStore::AttachmentInfo> infos = co_await messages.fetchAttachments(message.id);
        if (downloads && infos.size() > 1)
            co_await downloads->fetchIntoCache(message.id, idsOf(infos), *account);
        for (const MessageStore::AttachmentInfo &info : infos) {
            if (!downloads)
                throw GenericError(u"no attachment download"_s);
            const QByteArray data = co_await downloads->fetchAttachmentData(message.id, info.id, *account);
            attachments.append(DraftAttachment{info.filename, info.mimeType, data, info.contentID, info.isInline});
        }
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "%s failed for %s: %s", qUtf8Printable(toString(action.type)),
                   qUtf8Printable(privateValue(message.id)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    if (!row)
        co_return;
    const QString sender = row->fromName ? *row->fromName + u" <"_s + row->fromAddress + u'>' : row->fromAddress;
    const QString header = u"---------- Forwarded message ---------\nFrom: "_s + sender + u"\nDate: "_s
                           + row->date.toString(Qt::RFC2822Date) + u"\nSubject: "_s + row->subject.value_or(QString())
                           + u"\nTo: "_s + row->toAddresses.join(u", "_s) + u"\n\n"_s;
    std::optional<QString> html;
    if (row->bodyHTML)
        html = u"<p>"_s + header.toHtmlEscaped().replace(u"\n"_s, u"<br>"_s) + u"</p>"_s + *row->bodyHTML;
    const bool queued = co_await outbox->enqueue(OutgoingMessage{
        .accountID = accountID,
        .from = *from,
        .to = to,
        .subject = withSubjectPrefix(u"Fwd:"_s, row->subject),
        .bodyText = header + row->bodyText.value_or(QString()),
        .bodyHTML = html,
        .draftAttachments = attachments,
        .loopMarks = loopMarks,
    });
    if (queued)
        qCInfo(NewMessagePipeline::logger(), "%s: queued %s for %lld address(es)", qUtf8Printable(toString(action.type)),
               qUtf8Printable(privateValue(message.id)), qlonglong(to.size()));
}

orvane::Task<> NewMessagePipeline::executeSaveAttachments(RuleAction action, QString messageID, QString accountID)
{
    const std::optional<QByteArray> bookmark = FolderBookmarks::decodeBase64(action.value.value_or(QString()));
    if (!bookmark) {
        qCCritical(NewMessagePipeline::logger(), "saveAttachments: missing or invalid bookmark for %s",
                   qUtf8Printable(privateValue(messageID)));
        co_return;
    }
    const std::shared_ptr<FolderBookmarks> bookmarks = m_services.folderBookmarks;
    FolderBookmarks::Resolved folder;
    try {
        if (!bookmarks)
            throw FolderBookmarkError(FolderBookmarkError::Kind::unreadable, QString());
        folder = bookmarks->resolve(*bookmark);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "saveAttachments: could not resolve bookmark for %s",
                   qUtf8Printable(privateValue(messageID)));
        co_return;
    }
    const bool granted = bookmarks->startAccess(folder.folderPath);
    // Ends the access on every way out, including a failure while suspended.
    const std::shared_ptr<void> access(nullptr, [bookmarks, granted, path = folder.folderPath](void *) {
        if (granted)
            bookmarks->stopAccess(path);
    });
    if (folder.isStale) {
        // The fresh bookmark is not stored back: the rule keeps its value.
        try {
            (void)bookmarks->make(folder.folderPath);
            qCInfo(NewMessagePipeline::logger(), "saveAttachments: refreshed stale bookmark for %s",
                   qUtf8Printable(privateValue(messageID)));
        } catch (...) {
        }
    }
    const std::optional<Account> account = accountFor(accountID);
    if (!account)
        co_return;
    QList<MessageStore::AttachmentInfo> attachments;
    try {
        attachments = co_await MessageStore(database()).fetchAttachments(messageID);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "saveAttachments: attachment fetch failed for %s: %s",
                   qUtf8Printable(privateValue(messageID)), qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return;
    }
    attachments.removeIf([](const MessageStore::AttachmentInfo &info) { return info.isInline; });
    AttachmentDownloader *const downloads = m_services.attachmentDownloads;
    if (downloads && attachments.size() > 1)
        co_await downloads->fetchIntoCache(messageID, idsOf(attachments), *account);
    for (const MessageStore::AttachmentInfo &attachment : attachments) {
        try {
            if (!downloads)
                throw GenericError(u"no attachment download"_s);
            const QByteArray data =
                co_await downloads->fetchAttachmentData(messageID, attachment.id, *account);
            co_await AttachmentSaver::write(data, attachment.filename, folder.folderPath);
        } catch (...) {
            // One attachment's failure does not stop the others.
            qCCritical(NewMessagePipeline::logger(), "saveAttachments: failed to save %s: %s",
                       qUtf8Printable(privateValue(attachment.filename)), qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
            continue;
        }
        qCInfo(NewMessagePipeline::logger(), "saveAttachments: saved %s for %s", qUtf8Printable(privateValue(attachment.filename)),
               qUtf8Printable(privateValue(messageID)));
    }
}

} // namespace orvane
