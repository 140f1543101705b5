#include "BenchMailbox.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace bench {

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

const QStringList kCommonWords = {u"project"_s, u"update"_s, u"invoice"_s, u"team"_s,     u"schedule"_s,
                                  u"review"_s,  u"budget"_s, u"notes"_s,   u"customer"_s, u"release"_s,
                                  u"weekly"_s,  u"report"_s, u"question"_s, u"lunch"_s,   u"travel"_s};

} // namespace

// A deterministic mailbox: dates over three years, most mail in the inbox and
// read, some sent, archived, trashed, spam, flagged, snoozed or set aside, a
// few drafts and fewer still in the outbox. "meeting"
// is in about a fifth of the subjects; "zanzibar" in twelve bodies.
QList<orvane::Message> seedMailbox(int count, const QStringList &accounts)
{
    QRandomGenerator random(20240301);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Message> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = u"msg-%1"_s.arg(i, 6, 10, QChar(u'0'));
        m.accountID = accounts[i % accounts.size()];
        const int sender = int(random.bounded(2000));
        m.fromAddress = u"sender%1@domain%2.example"_s.arg(sender).arg(sender % 300);
        m.fromName = u"Sender %1"_s.arg(sender);
        m.toAddresses = {m.accountID + u"@example.org"_s};
        const QString word = kCommonWords[int(random.bounded(kCommonWords.size()))];
        m.subject = (random.bounded(5) == 0 ? u"Meeting about the %1"_s : u"The %1 for this week"_s).arg(word);
        // Bodies of varied length, as real mail has: the full-text rank
        // depends on it, and equal ranks are ordered by date.
        QStringList filler;
        for (int w = int(random.bounded(40)); w > 0; --w)
            filler.append(kCommonWords[int(random.bounded(kCommonWords.size()))]);
        m.bodyText = u"Hello, here is the %1 we talked about. %2 Regards, Sender %3%4"_s.arg(word)
                         .arg(filler.join(u' '))
                         .arg(sender)
                         .arg(i % (count / 12 + 1) == 7 ? u" (sent from zanzibar)"_s : QString());
        m.snippet = m.bodyText->left(80);
        m.date = now.addSecs(-qint64(random.bounded(3 * 365 * 86400)));
        m.createdAt = m.date;
        m.updatedAt = m.date;
        m.threadID = u"thread-%1"_s.arg(i / 3);
        m.messageIDRfc5322 = u"<%1@bench>"_s.arg(i);
        m.isRead = random.bounded(100) >= 15;
        const int place = int(random.bounded(100));
        if (place < 65) {
            m.isInbox = true;
            m.labels = {u"INBOX"_s};
            m.folderPath = u"INBOX"_s;
        } else if (place < 80) {
            m.labels = {u"SENT"_s};
            m.folderPath = u"Sent"_s;
            m.isRead = true;
        } else if (place < 94) {
            m.isArchived = true;
            m.folderPath = u"Archive"_s;
        } else if (place < 97) {
            m.isTrashed = true;
            m.folderPath = u"Trash"_s;
        } else if (place < 99) {
            m.labels = {u"SPAM"_s};
            m.folderPath = u"Spam"_s;
        } else if (random.bounded(10) == 0) {
            // A few drafts and a few messages waiting in the outbox.
            m.isDraft = true;
            m.labels = {u"DRAFT"_s};
            m.folderPath = u"Drafts"_s;
            if (random.bounded(3) == 0)
                m.outboxStatus = OutboxStatus::pending;
        } else {
            m.labels = {u"SPAM"_s};
            m.folderPath = u"Spam"_s;
        }
        if (random.bounded(50) == 0)
            m.isStarred = m.isPinned = true;
        if (random.bounded(200) == 0)
            m.snoozedUntil = now.addSecs(qint64(random.bounded(7 * 86400)));
        if (m.isInbox && random.bounded(100) == 0)
            m.labels.append(u"SET_ASIDE"_s);
        if (random.bounded(40) == 0)
            m.flagColor = u"red"_s;
        messages.append(m);
    }
    return messages;
}

} // namespace bench
