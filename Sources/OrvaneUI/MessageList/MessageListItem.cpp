/*
 * Turns stored messages into the value rows the list draws, and derives from a row the texts,
 * colours and label checks its readers need. A row starts in make, which copies the message and
 * joins in its account, the priority mark and a conversation size; SharedRowTexts can then swap
 * its repeated texts for equal ones already held. That pool is the only state kept between rows;
 * the other functions work on their arguments alone.
 */
#include "OrvaneUI/MessageList/MessageListItem.h"

#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Threading/MessageSubjectFormatter.h"
#include "OrvaneUI/Support/LabelChips.h"

#include <QHash>

namespace orvane {

using namespace Qt::StringLiterals;

// Whether threadCounts is given decides what kind of row this is, not whether the hash has
// entries: an empty hash still makes a search row, with its mute hidden and a count of 1.
// calendarEventSummary is not filled here and stays empty.
MessageListItem MessageListItem::make(const ListedMessage &message, const QList<Account> &accounts,
                                      const QSet<QString> &prioritySenders,
                                      const std::optional<QHash<QString, qint64>> &threadCounts)
{
    MessageListItem item;
    item.id = message.id;
    item.senderName = senderNameOf(message);
    item.senderEmail = message.fromAddress;
    item.subject = subjectOf(message);
    item.snippet = message.snippet.value_or(QString());
    item.hasBody = message.hasBody;
    item.date = message.date;
    item.isRead = message.isRead;
    item.isStarred = message.isStarred;
    item.isPinned = message.isPinned;
    item.isDone = message.isDone;
    item.isMuted = threadCounts ? false : message.isMuted;
    item.isPrioritySender = prioritySenders.contains(message.fromAddress.toLower());
    item.hasAttachments = message.hasAttachments;
    // A thread absent from the counts falls back to 1. With counts {t1: 4}, a message of t1 shows
    // 4 and one of t2 shows 1; a message without a thread keeps the default, also 1.
    if (threadCounts && message.threadID)
        item.threadCount = threadCounts->value(*message.threadID, 1);
    item.labels = message.labels;
    item.priorityScore = message.priorityScore;
    item.bundleID = message.bundleID;
    item.threadID = message.threadID;
    item.isArchived = message.isArchived;
    item.isTrashed = message.isTrashed;
    if (message.screenerStatus)
        item.screenerStatus = toString(*message.screenerStatus);
    item.snoozedUntil = message.snoozedUntil;
    item.attachmentCount = message.attachmentCount;
    item.accountID = message.accountID;
    // This colour stays when no listed account has the message's account id; the row then keeps
    // the message's own accountID and an empty accountEmail.
    item.accountColor = u"#1a2332"_s;
    for (const Account &account : accounts) {
        if (account.id == message.accountID) {
            item.accountID = account.id; // one copy for all of the account's rows
            item.accountColor = account.color;
            item.accountEmail = account.email;
            break;
        }
    }
    item.flagColor = message.flagColor;
    item.hasCalendarEvent = message.labels.contains(u"CATEGORY_EVENT"_s);
    return item;
}

QString MessageListItem::senderNameOf(const ListedMessage &message)
{
    // The address stands in only for a missing name. A name that is present but empty is kept as
    // it is.
    return message.fromName.value_or(message.fromAddress);
}

QString MessageListItem::subjectOf(const ListedMessage &message)
{
    // The placeholder goes through the formatter too, and replaces only a missing subject, not an
    // empty one.
    return MessageSubjectFormatter::displaySubject(message.subject.value_or(u"(No Subject)"_s));
}

QString SharedRowTexts::shared(const QString &text)
{
    // Returning the held string makes the caller share its buffer through Qt's implicit sharing.
    // The text compares equal to the old one, so rows compare the same before and after.
    const auto held = m_texts.constFind(text);
    if (held != m_texts.cend())
        return *held;
    m_texts.insert(text);
    return text;
}

void SharedRowTexts::share(MessageListItem &item)
{
    item.senderName = shared(item.senderName);
    item.senderEmail = shared(item.senderEmail);
    // Label lists are matched as whole lists, order included: [A, B] and [B, A] are held as two
    // entries.
    const auto labels = m_labels.constFind(item.labels);
    if (labels != m_labels.cend())
        item.labels = *labels;
    else
        m_labels.insert(item.labels);
}

void SharedRowTexts::clear()
{
    // Rows already shared keep their texts, since each holds its own reference to the buffer.
    // Until this is called the pool only grows, keeping texts alive that no row uses any more.
    m_texts.clear();
    m_labels.clear();
}

QStringList MessageListItem::visibleLabels() const
{
    return LabelChips::visibleLabels(labels);
}

QString MessageListItem::accessibilityDescription() const
{
    QStringList parts;
    if (!isRead)
        parts.append(u"Unread"_s);
    parts.append(senderName);
    parts.append(subject);
    if (isStarred)
        parts.append(u"Starred"_s);
    if (isPinned)
        parts.append(u"Pinned"_s);
    if (isPrioritySender)
        parts.append(u"Priority sender"_s);
    if (hasAttachments)
        parts.append(u"Has attachments"_s);
    // Compares the status as the text make stored, so this word has to match what toString gives
    // for that status.
    if (screenerStatus == u"pending"_s)
        parts.append(u"Pending screener review"_s);
    return parts.join(u", "_s);
}

std::optional<QString> MessageListItem::flagColorHex() const
{
    if (!flagColor)
        return std::nullopt;
    // The stored word may be one that FlagColor does not know; it then yields no colour, just as
    // an unflagged row does.
    const auto flag = fromString<FlagColor>(*flagColor);
    return flag ? std::optional(colorHex(*flag)) : std::nullopt;
}

bool hasCategoryLabel(const QStringList &labels)
{
    // The match is exact and case-sensitive. CATEGORY_EVENT, which make reads for the calendar
    // mark, is not among these, so a row with that label alone gives false.
    static const QLatin1StringView categories[] = {"CATEGORY_PROMOTIONS"_L1, "CATEGORY_SOCIAL"_L1,
                                                   "CATEGORY_UPDATES"_L1, "CATEGORY_FORUMS"_L1};
    for (const QString &label : labels) {
        for (const auto category : categories) {
            if (label == category)
                return true;
        }
    }
    return false;
}

QStringList idsOf(const QList<MessageListItem> &items)
{
    // Position i of the result belongs to row i; duplicates are kept.
    QStringList ids;
    ids.reserve(items.size());
    for (const MessageListItem &item : items)
        ids.append(item.id);
    return ids;
}

} // namespace orvane
