#include "OrvaneDomain/MailMerge/MailMergeEngine.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QRegularExpression>
#include <QUuid>

namespace orvane {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcMailMerge, "MailMerge")

namespace {

QString substituted(QString text, const RecipientRow &row)
{
    for (const auto &[key, value] : row) {
        const QRegularExpression expression(u"\\{\\{\\s*"_s + QRegularExpression::escape(key) + u"\\s*\\}\\}"_s,
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
        QString out;
        qsizetype last = 0;
        bool matched = false;
        for (auto it = expression.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            out += QStringView(text).mid(last, match.capturedStart(0) - last);
            out += value;
            last = match.capturedEnd(0);
            matched = true;
        }
        if (!matched)
            continue;
        out += QStringView(text).mid(last);
        text = std::move(out);
    }
    return text;
}

// The addresses a recipient cell names: spreadsheets exported from address
// books write "Ann Example <ann@example.org>", and a cell may list several
// separated by commas. Sent as written, such a cell is no address at all
// and every message to it fails when it leaves.
QStringList recipientAddresses(const QString &cell)
{
    QStringList addresses;
    for (const EmailAddress &mailbox : EmailAddress::parseList(cell))
        addresses.append(mailbox.address);
    return addresses;
}

} // namespace

MailMergeEngine::MailMergeEngine(OutboxManager &outbox, CompositionStore &drafts)
    : m_outbox(outbox), m_drafts(drafts)
{
}

RenderedMessage MailMergeEngine::render(const MailMergeTemplate &mergeTemplate, const RecipientRow &row)
{
    RenderedMessage message;
    message.subject = substituted(mergeTemplate.subject, row);
    message.bodyText = substituted(mergeTemplate.bodyText, row);
    if (mergeTemplate.bodyHTML)
        message.bodyHTML = substituted(*mergeTemplate.bodyHTML, row);
    // Spreadsheets leave spaces around a cell's text; an address never has
    // them, and one sent with them is refused before it leaves.
    message.recipientEmail = rowValue(row, u"email"_s).value_or(QString()).trimmed();
    return message;
}

orvane::Task<int> MailMergeEngine::sendAll(MailMergeTemplate mergeTemplate, QList<RecipientRow> recipients,
                                           QString accountID, std::optional<QDateTime> scheduledFor)
{
    int count = 0;
    for (const RecipientRow &row : recipients) {
        const RenderedMessage message = render(mergeTemplate, row);
        const QStringList to = recipientAddresses(message.recipientEmail);
        if (to.isEmpty())
            continue;
        const std::optional<QString> stored = co_await m_outbox.enqueue(
            accountID, QString(), std::nullopt, to, {}, {}, message.subject, message.bodyText,
            message.bodyHTML, {}, false, false, std::nullopt, scheduledFor);
        if (stored)
            ++count;
    }
    qCInfo(lcMailMerge).noquote() << u"Mail merge: enqueued %1 messages"_s.arg(count);
    co_return count;
}

orvane::Task<int> MailMergeEngine::saveDrafts(MailMergeTemplate mergeTemplate, QList<RecipientRow> recipients,
                                              QString accountID)
{
    int count = 0;
    for (const RecipientRow &row : recipients) {
        const RenderedMessage message = render(mergeTemplate, row);
        const QStringList to = recipientAddresses(message.recipientEmail);
        if (to.isEmpty())
            continue;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Message draft;
        draft.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        draft.accountID = accountID;
        draft.toAddresses = to;
        draft.subject = message.subject;
        draft.bodyText = message.bodyText;
        draft.bodyHTML = message.bodyHTML;
        draft.isDraft = true;
        draft.date = now;
        draft.createdAt = now;
        draft.updatedAt = now;
        co_await m_drafts.insertDraft(std::move(draft));
        ++count;
    }
    co_return count;
}

} // namespace orvane
