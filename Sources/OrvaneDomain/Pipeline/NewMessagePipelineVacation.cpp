// The out-of-office reply: while the responder is on and inside its dates,
// each sender the policy allows gets one plain-text reply through the
// outbox, recorded in vacation_replies.

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Pipeline/VacationResponderPolicy.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

void logReplyFailure(const QString &sender, const QString &description)
{
    qCCritical(NewMessagePipeline::logger(), "Vacation auto-reply failed for %s: %s", qUtf8Printable(privateValue(sender)),
               qUtf8Printable(privateValue(description)));
}

} // namespace

bool NewMessagePipeline::namesSender(const MessageEnvelope &message)
{
    return !message.fromAddress.isEmpty() && message.fromAddress != imap::IMAPProvider::placeholderSender();
}

orvane::Task<> NewMessagePipeline::recordAutomaticReply(QString recordID, QString sender, QString repliedAt,
                                                       QString periodID, QString accountID)
{
    co_await database().write([recordID, sender, repliedAt, periodID, accountID](DatabaseConnection &db) {
        db.execute(QStringLiteral("INSERT INTO vacation_replies (id, senderEmail, repliedAt, "
                                  "vacationPeriodID, accountID)\nVALUES (?, ?, ?, ?, ?)"),
                   {recordID, sender, repliedAt, periodID, accountID});
    });
}

orvane::Task<> NewMessagePipeline::forgetAutomaticReply(QString recordID)
{
    co_await database().write([recordID](DatabaseConnection &db) {
        db.execute(QStringLiteral("DELETE FROM vacation_replies WHERE id = ?"), {recordID});
    });
}

orvane::Task<std::optional<QMap<QString, QString>>> NewMessagePipeline::messageHeaders(QString accountID,
                                                                                      MessageEnvelope message)
{
    if (const PipelineServices::HeaderLookup lookup = m_services.messageHeaders)
        co_return co_await lookup(std::move(accountID), std::move(message));
    const QPointer<AccountManager> manager = m_host.manager;
    const std::shared_ptr<MailProvider> provider = manager ? manager->providers().value(accountID) : nullptr;
    if (!provider)
        co_return std::nullopt;
    try {
        if (const auto imap = std::dynamic_pointer_cast<imap::IMAPProvider>(provider)) {
            if (!message.folderPath)
                co_return std::nullopt;
            const QByteArray block = co_await imap->fetchHeaderBlock(*message.folderPath, message.providerUID);
            co_return MIMEParser::parseHeaders(block);
        }
        co_return (co_await provider->fetchMessageBody(message.providerUID, message.folderPath)).headers;
    } catch (...) {
        qCWarning(NewMessagePipeline::logger(), "Reading the header fields of %s failed: %s",
                  qUtf8Printable(privateValue(message.id)),
                  qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
    co_return std::nullopt;
}

orvane::Task<> NewMessagePipeline::replyWhileAway(QString accountID, QList<MessageEnvelope> working, bool firstSync)
{
    const UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.boolForKey(QStringLiteral("orvane.vacation.enabled")))
        co_return;
    if (firstSync) {
        if (!working.isEmpty())
            qCInfo(NewMessagePipeline::logger(), "Vacation: %lld message(s) of the first sync of %s not answered",
                   qlonglong(working.size()), qUtf8Printable(privateValue(accountID)));
        co_return;
    }
    // One instant for the window, every decision and every record of the run.
    const QDateTime vacationTime = now();
    // Only values stored as dates count; anything else leaves that side open.
    const std::optional<QDateTime> start = defaults.dateValue(QStringLiteral("orvane.vacation.startDate"));
    const std::optional<QDateTime> end = defaults.dateValue(QStringLiteral("orvane.vacation.endDate"));
    if ((start && vacationTime < *start) || (end && vacationTime > *end))
        co_return;
    const QString replyText = defaults.stringForKey(QStringLiteral("orvane.vacation.message"));
    const QString periodID = defaults.stringForKey(QStringLiteral("orvane.vacation.periodID"));
    if (replyText.isEmpty() || periodID.isEmpty()) {
        qCInfo(NewMessagePipeline::logger(), "Vacation: enabled but missing message or period ID — skipping");
        co_return;
    }
    DatabaseManager &database = this->database();
    struct OwnAddresses {
        std::optional<QString> email;
        // The account's send-as addresses, folded: mail from one of them is
        // the user's own (sent from another device, or a copy to self).
        QSet<QString> identities;
    };
    OwnAddresses own;
    try {
        own = co_await database.read([accountID](DatabaseConnection &db) {
            OwnAddresses found;
            if (const std::optional<Row> row =
                    db.fetchOne(QStringLiteral("SELECT email FROM accounts WHERE id = ?"), {accountID}))
                found.email = row->optionalText(QStringLiteral("email"));
            db.forEachRow(QStringLiteral("SELECT fromAddress FROM send_identities WHERE accountID = ?"), {accountID},
                          [&found](const Row &row) {
                              if (const std::optional<QString> address = row.optionalText(QStringLiteral("fromAddress")))
                                  found.identities.insert(foldedAddress(*address));
                          });
            return found;
        });
    } catch (...) {
        // Without the own address nothing is sent; the lookups still run.
    }
    const std::optional<QString> &ownEmail = own.email;
    const std::shared_ptr<OutgoingMailQueue> outbox = m_services.outbox;
    const QString repliedAt = timestampText(vacationTime);

    for (const MessageEnvelope &message : working) {
        const QString sender = foldedAddress(message.fromAddress);
        if (own.identities.contains(sender))
            continue;
        struct Lookup {
            bool inContacts = false;
            std::optional<QDateTime> lastReplyAt;
        };
        Lookup lookup;
        try {
            lookup = co_await database.read([sender, accountID](DatabaseConnection &db) {
                Lookup found;
                found.inContacts =
                    db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM contacts\n"
                                                   "WHERE orvane_fold_address(email) = ?"),
                                    {sender})
                        .value_or(0)
                    > 0;
                const std::optional<Row> row =
                    db.fetchOne(QStringLiteral("SELECT repliedAt FROM vacation_replies\n"
                                               "WHERE orvane_fold_address(senderEmail) = ? AND accountID = ?\n"
                                               "ORDER BY repliedAt DESC\nLIMIT 1"),
                                {sender, accountID});
                if (row)
                    if (const std::optional<QString> text = row->optionalText(QStringLiteral("repliedAt")))
                        found.lastReplyAt = parseTimestamp(*text);
                return found;
            });
        } catch (...) {
            logReplyFailure(sender, errorDescription(std::current_exception()));
            continue;
        }
        if (!ownEmail ||
            !VacationResponderPolicy::shouldAutoReply(sender, ownEmail, lookup.inContacts,
                                                      message.listUnsubscribeHeader, lookup.lastReplyAt, vacationTime))
            continue;
        // The address becomes the reply's recipient as received: a list, a
        // group or a line break in it gets no reply at all. Until an outbox
        // is attached, nothing could carry the reply either.
        if (!VacationResponderPolicy::isSingleAddress(message.fromAddress) || !outbox)
            continue;
        if (!namesSender(message))
            continue;
        // What marks a message as automatic, bulk or list mail is in header
        // fields no envelope carries: they are read from the server for the
        // messages about to be answered. A message whose fields cannot be
        // read gets no reply rather than one that may answer a list or
        // another responder (RFC 3834).
        const std::optional<QMap<QString, QString>> headers = co_await messageHeaders(accountID, message);
        if (!headers) {
            qCWarning(NewMessagePipeline::logger(), "Vacation: no auto-reply to %s: the message's header fields could not be read",
                      qUtf8Printable(privateValue(sender)));
            continue;
        }
        if (VacationResponderPolicy::isAutomaticMessage(*headers))
            continue;

        const QString recordID = newRecordID();
        try {
            co_await recordAutomaticReply(recordID, sender, repliedAt, periodID, accountID);
        } catch (...) {
            logReplyFailure(sender, errorDescription(std::current_exception()));
            continue;
        }

        OutgoingMessage reply;
        // The queued row is named by its record: the outbox sends the rows
        // the responder recorded as automatic replies (Auto-Submitted).
        reply.id = recordID;
        reply.accountID = accountID;
        reply.from = *ownEmail;
        reply.to = {message.fromAddress};
        reply.subject = VacationResponderPolicy::replySubject(message.subject);
        reply.bodyText = replyText;
        // Threaded under the message it answers (RFC 3834 3.1.5): the send
        // step writes In-Reply-To and the References of that thread.
        reply.inReplyTo = message.messageIDHeader;
        if (!reply.inReplyTo) {
            for (auto it = headers->cbegin(); it != headers->cend(); ++it)
                if (it.key().compare(u"message-id"_s, Qt::CaseInsensitive) == 0 && !it.value().trimmed().isEmpty())
                    reply.inReplyTo = it.value().trimmed();
        }
        reply.threadID = message.threadID;
        if (co_await outbox->enqueue(std::move(reply))) {
            qCInfo(NewMessagePipeline::logger(), "Vacation: queued auto-reply to %s", qUtf8Printable(privateValue(sender)));
            continue;
        }
        // The outbox stored nothing (it logged why): forget the record, or
        // one refusal would silence this sender for a week.
        try {
            co_await forgetAutomaticReply(recordID);
        } catch (...) {
            logReplyFailure(sender, errorDescription(std::current_exception()));
        }
    }
}

} // namespace orvane
