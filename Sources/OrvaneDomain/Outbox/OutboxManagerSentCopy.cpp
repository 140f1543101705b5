// What an outgoing row is built from, and the copy of a sent message that
// the outbox files in the account's Sent folder where the server does not.

#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Pipeline/VacationResponderPolicy.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <QFile>
#include <QPointer>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// How far back a reply's references are followed, and how far back the
// start looks for sent rows whose copy was never filed.
constexpr qsizetype maxReferences = 30;
constexpr qint64 owedCopyDays = 7;

std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

} // namespace

bool OutboxManager::serverFilesSentMail(EmailProvider provider)
{
    // Gmail files what its submission server accepts; Graph sends with
    // saveToSentItems.
    return provider == EmailProvider::gmail || provider == EmailProvider::outlookGraph;
}

QStringList OutboxManager::threadReferences(DatabaseConnection &db, const QString &accountID,
                                            const std::optional<QString> &inReplyTo)
{
    const std::optional<QString> parent = nonEmpty(inReplyTo);
    if (!parent)
        return {};
    QStringList references{*parent};
    QString current = *parent;
    while (references.size() < maxReferences) {
        const std::optional<Row> found =
            db.fetchOne(u"SELECT inReplyTo FROM messages WHERE accountID = ? AND messageIDRfc5322 = ? "
                        "AND inReplyTo IS NOT NULL AND inReplyTo != '' LIMIT 1"_s,
                        {DatabaseValue(accountID), DatabaseValue(current)});
        const std::optional<QString> above = found ? nonEmpty(found->optionalText(u"inReplyTo"_s)) : std::nullopt;
        // A loop in the stored chain ends it.
        if (!above || references.contains(*above))
            break;
        references.prepend(*above);
        current = *above;
    }
    return references;
}

OutboxManager::OutgoingParts OutboxManager::readOutgoingParts(DatabaseConnection &db, const Message &row)
{
    OutgoingParts parts;
    parts.attachments =
        records::fetchSQL<Attachment>(db, u"SELECT * FROM attachments WHERE messageID = ?"_s, {DatabaseValue(row.id)});
    parts.references = threadReferences(db, row.accountID, row.inReplyTo);
    parts.recipientNames = OutboxRows::recipientNames(db, row.id);
    parts.automaticReply =
        db.fetchInteger(u"SELECT COUNT(*) FROM vacation_replies WHERE id = ? AND accountID = ?"_s,
                        {DatabaseValue(row.id), DatabaseValue(row.accountID)})
            .value_or(0) > 0;
    parts.loopMarks = OutboxRows::loopMarks(db, row.id);
    parts.replyTo = OutboxRows::replyTo(db, row.id);
    return parts;
}

ComposeDraft OutboxManager::outgoingDraft(const Message &row, const OutgoingParts &parts, const QString &messageID,
                                          std::optional<QString> *unreadable)
{
    ComposeDraft draft;
    for (const Attachment &attachment : parts.attachments) {
        QFile file(attachment.localPath.value_or(QString()));
        if (!attachment.localPath || !file.open(QIODevice::ReadOnly)) {
            if (unreadable && !*unreadable)
                *unreadable = attachment.filename;
            continue;
        }
        draft.attachments.append(DraftAttachment{.filename = attachment.filename, .mimeType = attachment.mimeType,
                                                 .data = file.readAll(), .contentID = attachment.contentID,
                                                 .isInline = attachment.isInline});
    }
    draft.from = EmailAddress{row.fromAddress, row.fromName};
    draft.to = addresses(row.toAddresses, parts.recipientNames);
    draft.cc = addresses(row.ccAddresses, parts.recipientNames);
    draft.bcc = addresses(row.bccAddresses, parts.recipientNames);
    draft.replyTo = addresses(parts.replyTo);
    draft.subject = row.subject.value_or(QString());
    draft.textBody = row.bodyText.value_or(QString());
    draft.htmlBody = row.bodyHTML;
    draft.inReplyTo = nonEmpty(row.inReplyTo);
    draft.references = parts.references;
    draft.headers = extraHeaders(row);
    if (parts.automaticReply)
        draft.headers.insert(QString::fromLatin1(VacationResponderPolicy::autoSubmittedField),
                             QString::fromLatin1(VacationResponderPolicy::autoReplied));
    if (!parts.loopMarks.isEmpty())
        draft.headers.insert(QString::fromLatin1(OutgoingMessage::loopField), parts.loopMarks);
    // The message builders write a Reply-To from the headers; Graph takes
    // the list.
    if (!parts.replyTo.isEmpty())
        draft.headers.insert(u"Reply-To"_s, parts.replyTo.join(u", "_s));
    draft.headers.insert(u"Message-ID"_s, messageID);
    return draft;
}

orvane::Task<> OutboxManager::fileSentCopy(QString id, std::shared_ptr<MailProvider> provider, ComposeDraft draft)
{
    std::optional<MailProvider::SentCopy> copy;
    try {
        copy = co_await provider->storeSentCopy(std::move(draft));
    } catch (const std::exception &error) {
        qCCritical(logger()).noquote() << u"Failed to file the sent copy of %1: %2"_s.arg(privateValue(id),
                                                                                          errorDescription(error));
        co_return;
    }
    if (!copy) {
        qCWarning(logger()).noquote() << u"No Sent folder to file the copy of %1 in"_s.arg(privateValue(id));
        co_return;
    }
    qCInfo(logger()).noquote() << u"Filed the sent copy of %1 in %2"_s.arg(privateValue(id), privateValue(copy->folder));
    // Without a UID the next sync ties the row to the copy by its
    // Message-ID; with one, the row names the copy now.
    if (copy->uid)
        co_await writeStatement(
            [id, uid = *copy->uid, folder = copy->folder, at = now()](DatabaseConnection &db) {
                return OutboxRows::tieToSentCopy(db, id, uid, folder, at);
            },
            u"Failed to tie %1 to its sent copy: %2"_s, id, false, {id});
}

orvane::Task<> OutboxManager::fileOwedSentCopies(ProviderLookup providers, std::optional<QString> accountID)
{
    QPointer<OutboxManager> guard(this);
    std::vector<Message> rows;
    QHash<QString, EmailProvider> kinds;
    try {
        const QDateTime since = now().addDays(-owedCopyDays);
        std::tie(rows, kinds) = co_await m_database.read([since, accountID](DatabaseConnection &db) {
            QHash<QString, EmailProvider> accounts;
            for (const Account &account : records::fetchAll<Account>(db))
                accounts.insert(account.id, account.provider);
            return std::pair{records::fetchSQL<Message>(
                                 db,
                                 u"SELECT * FROM messages WHERE outboxStatus = 'sent' "
                                 "AND (providerUID IS NULL OR providerUID = '') "
                                 "AND messageIDRfc5322 IS NOT NULL AND messageIDRfc5322 != '' AND updatedAt >= ? "
                                 "AND (? IS NULL OR accountID = ?)"_s,
                                 {DatabaseValue(since), DatabaseValue(accountID), DatabaseValue(accountID)}),
                             accounts};
        });
    } catch (const std::exception &error) {
        qCCritical(logger()).noquote() << u"Failed to look for unfiled sent copies: %1"_s.arg(errorDescription(error));
        co_return;
    }
    for (const Message &row : rows) {
        if (!guard)
            co_return;
        if (!kinds.contains(row.accountID) || serverFilesSentMail(kinds.value(row.accountID)))
            continue;
        const std::shared_ptr<MailProvider> provider = providers(row.accountID);
        if (!provider || m_filingCopies.contains(row.id))
            continue;
        m_filingCopies.insert(row.id);
        co_await fileOwedSentCopy(row, provider);
        if (guard)
            m_filingCopies.remove(row.id);
    }
}

orvane::Task<> OutboxManager::fileOwedSentCopy(Message row, std::shared_ptr<MailProvider> provider)
{
    QPointer<OutboxManager> guard(this);
    SentLookupResult answer = SentLookupResult::inconclusive;
    try {
        answer = co_await provider->findSentMessage(*row.messageIDRfc5322);
    } catch (...) {
    }
    // Only a lookup that ran to its end and found nothing allows a
    // copy: anything else could file a second one.
    if (!guard || answer != SentLookupResult::notFound || m_sendsInFlight.contains(row.id))
        co_return;
    OutgoingParts parts;
    try {
        parts = co_await m_database.read(
            [row](DatabaseConnection &db) { return readOutgoingParts(db, row); });
    } catch (const std::exception &error) {
        qCCritical(logger()).noquote() << u"Failed to load attachments for %1: %2"_s.arg(privateValue(row.id),
                                                                                         errorDescription(error));
        co_return;
    }
    std::optional<QString> unreadable;
    const ComposeDraft draft = outgoingDraft(row, parts, *row.messageIDRfc5322, &unreadable);
    if (unreadable) {
        // A copy without the attachment would not be the message sent.
        qCWarning(logger()).noquote() << u"Sent copy of %1 not filed: attachment '%2' could not be read"_s.arg(
            privateValue(row.id), privateValue(*unreadable));
        co_return;
    }
    if (guard)
        co_await guard->fileSentCopy(row.id, provider, draft);
}

orvane::Task<> OutboxManager::settleAtStart(ProviderLookup providers)
{
    QPointer<OutboxManager> guard(this);
    co_await recoverDeliveringMessages(providers);
    if (guard)
        co_await guard->fileOwedSentCopies(std::move(providers));
}

} // namespace orvane
