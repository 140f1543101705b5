// Each message offered to the tracker: whether its sender is a
// subscription, which kind, how often it mails, how to leave and the price.

#include "OrvaneDomain/Detection/SubscriptionTracker.h"

#include "OrvaneCore/Text/TagPattern.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Rules/SenderDomain.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

using Frequency = DetectedSubscription::EmailFrequency;

// Case-sensitive as written; \s and \d are Unicode's.
QRegularExpression subscriptionPattern(const QString &pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    // Compiles the pattern now and not during its first match. The holders below keep each result
    // in a function-local static, so this cost is paid once per run.
    expression.optimize();
    return expression;
}

// A link in an anchor's href. The lookahead asks only for the closing quote
// that the rest needs anyway: without it, a quoted value left open was read
// to the end of the text once for each keyword in it.
const QRegularExpression &anchorLinkPattern()
{
    // Capture 1 is the href's value without its quotes, and the keyword must stand inside that
    // value, not in the anchor's visible words. "opt.?out" allows one optional character in the
    // middle, so "optout", "opt-out" and "opt_out" all match.
    static const QRegularExpression pattern = subscriptionPattern(
        uR"(<a[^>]*href\s*=\s*["'](?=[^"']*["'])([^"']*(?:unsubscribe|opt.?out|remove|preferences)[^"']*)["'][^>]*>)"_s);
    return pattern;
}

// Capture 1 is the whole address, from its scheme up to the next white space, angle bracket or
// double quote. unsubscribeLinkIn turns to this list only when no anchor gave a link, which is the
// usual case for a plain text body.
const QList<QRegularExpression> &bareLinkPatterns()
{
    static const QList<QRegularExpression> patterns{
        subscriptionPattern(uR"((https?://[^\s<>"]*(?:unsubscribe|opt.?out|remove|preferences)[^\s<>"]*))"_s),
    };
    return patterns;
}

// "[:\s]*(?:(?:USD|\$|CAD)\s*)?" matches what "[:\s]*(?:USD|\$|CAD)?\s*" does
// without splitting a long white-space run between its two repeats in every
// way, which took minutes after a label with no number.
const QList<QRegularExpression> &costPatterns()
{
    // The order matters, because firstCapture tries the patterns one after the other over the
    // whole text. In "amount 5, now $9.99" the first pattern finds "9.99" and wins, although
    // "amount 5" stands earlier and would satisfy the second. The second serves a labelled number
    // without a currency mark, as in "total: 12.50".
    static const QList<QRegularExpression> patterns{
        subscriptionPattern(uR"((?:USD|\$|CAD|CA\$)\s*(\d+(?:\.\d{2})?))"_s),
        subscriptionPattern(uR"((?:total|amount|charged|billed)[:\s]*(?:(?:USD|\$|CAD)\s*)?(\d+(?:\.\d{2})?))"_s),
    };
    return patterns;
}

// Gives capture 1 of the first pattern in the list that matches anywhere in the text, so a
// pattern's place in the list outranks the position of its match. None when no pattern matches.
std::optional<QString> firstCapture(const QList<QRegularExpression> &patterns, const QString &text)
{
    for (const QRegularExpression &pattern : patterns) {
        if (!pattern.isValid())
            continue;
        const QRegularExpressionMatch match = pattern.match(text);
        // capturedStart is -1 for a group that took no part in the match; such a match is passed
        // over and the next pattern gets its turn.
        if (match.hasMatch() && match.capturedStart(1) >= 0)
            return match.captured(1);
    }
    return std::nullopt;
}

// A plain substring test, not one of whole words: "undelivered" contains "delivered". It is also
// case-sensitive and the entries are written in lower case, so callers must lower-case the text
// first.
bool containsAnyWord(const QString &text, std::initializer_list<QLatin1StringView> entries)
{
    return std::any_of(entries.begin(), entries.end(), [&](QLatin1StringView entry) { return text.contains(entry); });
}

// The well-known senders of each kind, bare registrable domains: a
// subdomain does not match.
const QSet<QString> &socialNetworkDomains()
{
    static const QSet<QString> domains{u"facebookmail.com"_s, u"linkedin.com"_s, u"twitter.com"_s,
                                       u"x.com"_s,            u"instagram.com"_s, u"reddit.com"_s,
                                       u"pinterest.com"_s,    u"tiktok.com"_s};
    return domains;
}

const QSet<QString> &newsPublisherDomains()
{
    static const QSet<QString> domains{u"nytimes.com"_s, u"washingtonpost.com"_s, u"theguardian.com"_s,
                                       u"bbc.co.uk"_s,   u"cnn.com"_s,            u"theglobeandmail.com"_s};
    return domains;
}

// Looks the header up under two spellings, the usual capitalised one first; a name stored in
// another mix of cases is not found. A header that is present but empty still yields a value, and
// countMessage then takes it as a sign of a subscription.
std::optional<QString> unsubscribeHeader(const std::optional<MessageBody> &body)
{
    if (!body)
        return std::nullopt;
    auto found = body->headers.constFind(u"List-Unsubscribe"_s);
    if (found == body->headers.cend())
        found = body->headers.constFind(u"list-unsubscribe"_s);
    if (found == body->headers.cend())
        return std::nullopt;
    return found.value();
}

} // namespace

orvane::Task<> SubscriptionTracker::processMessage(MessageEnvelope envelope, std::optional<MessageBody> body,
                                                   bool wasRead, QString accountID)
{
    const std::optional<QString> key = countMessage(envelope, body, wasRead, accountID);
    if (!key)
        co_return;
    // A copy, because the hash may change or rehash while the save is awaited and other operations
    // run.
    const DetectedSubscription record = m_subscriptions.value(*key);
    // Lives in the coroutine's frame until the save has ended, so the tracker outlasts the wait
    // even if its last outside owner lets go. It is null when no shared_ptr owns the tracker, and
    // then the caller must keep the tracker alive.
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    co_await saveSubscription(record);
}

orvane::Task<> SubscriptionTracker::processMessages(QList<MessageEnvelope> envelopes, QString accountID)
{
    QStringList changed;
    for (const MessageEnvelope &envelope : envelopes) {
        const std::optional<QString> key = countMessage(envelope, std::nullopt, envelope.isRead, accountID);
        // Each sender is listed once, in the order of its first counted message: five messages of
        // one sender lead to one row, not five.
        if (key && !changed.contains(*key))
            changed.append(*key);
    }
    QList<DetectedSubscription> records;
    // Read only after the whole batch is counted, so each copy holds the final counts. Nothing is
    // awaited between the counting and this loop, so no other operation can alter the records in
    // between.
    for (const QString &key : changed)
        records.append(m_subscriptions.value(key));
    const std::shared_ptr<SubscriptionTracker> guard = weak_from_this().lock();
    co_await saveSubscriptions(std::move(records));
}

// Works in three steps: enter the date in the sender's history, decide whether the message belongs
// to a subscription, then create or update the record. It never suspends and never saves; the
// caller must save the record whose key comes back.
std::optional<QString> SubscriptionTracker::countMessage(const MessageEnvelope &envelope,
                                                         const std::optional<MessageBody> &body, bool wasRead,
                                                         const QString &accountID)
{
    // This lower-cased address is the key of both m_messageDates and m_subscriptions.
    // isLikelySubscription, detectFrequency and the edits depend on the same form to find their
    // entries.
    const QString key = envelope.fromAddress.toLower();
    const QString senderDomain = senderDomainOf(key);

    // The pipeline sees a message without its body and start-up's body
    // hook sees it again with it: its date goes into the history once.
    if (!m_datedMessages.contains(envelope.id)) {
        m_datedMessages.insert(envelope.id);
        SenderDates &dates = m_messageDates[key];
        // Must come before isLikelySubscription, which reads this count with the present message
        // included. Undated messages count too; they only leave the span as it is.
        ++dates.count;
        if (envelope.date.isValid()) {
            if (!dates.earliest.isValid() || envelope.date < dates.earliest)
                dates.earliest = envelope.date;
            if (!dates.latest.isValid() || envelope.date > dates.latest)
                dates.latest = envelope.date;
        }
    }

    const std::optional<QString> header = unsubscribeHeader(body);
    const std::optional<QString> link = body ? extractUnsubscribeLink(*body) : std::nullopt;
    // Any one sign is enough, and the guess from address, subject and history is made only without
    // a header or link. A message turned down here stays out of m_countedMessages, so it can still
    // be counted in full when it returns with a body that shows a header or link.
    if (!header && !link && !isLikelySubscription(envelope, senderDomain))
        return std::nullopt;

    const auto found = m_subscriptions.find(key);
    if (found == m_subscriptions.end()) {
        DetectedSubscription record;
        record.id = newRecordID();
        record.accountID = accountID;
        record.senderEmail = key;
        record.senderName = envelope.fromName;
        record.senderDomain = senderDomain;
        record.category = categorize(envelope, senderDomain, body);
        record.status = SubscriptionStatus::active;
        // Stays unknown until a later message of the sender reaches the last branch, which calls
        // detectFrequency.
        record.frequency = Frequency::unknown;
        record.firstSeenDate = envelope.date;
        record.lastReceivedDate = envelope.date;
        record.messageCount = 1;
        record.readCount = wasRead ? 1 : 0;
        record.unsubscribeLink = link;
        record.listUnsubscribeHeader = header;
        record.estimatedMonthlyCost = extractCost(body);
        record.isMuted = false;
        record.updatedAt = now();
        m_subscriptions.insert(key, record);
    } else if (m_countedMessages.contains(envelope.id)) {
        // Counted already: only what its body adds.
        if (!found->unsubscribeLink)
            found->unsubscribeLink = link;
        if (!found->listUnsubscribeHeader)
            found->listUnsubscribeHeader = header;
        // Unlike the link and header, whose first value is kept, a newly found cost replaces the
        // old one. A body without a price leaves the earlier cost in place.
        if (const std::optional<Decimal> cost = extractCost(body))
            found->estimatedMonthlyCost = cost;
        found->updatedAt = now();
    } else {
        found->lastReceivedDate = envelope.date;
        ++found->messageCount;
        if (wasRead)
            ++found->readCount;
        if (!found->unsubscribeLink)
            found->unsubscribeLink = link;
        if (!found->listUnsubscribeHeader)
            found->listUnsubscribeHeader = header;
        // The history already holds this message's date, entered at the top of the method, so the
        // new gap is part of the result.
        found->frequency = detectFrequency(key);
        found->updatedAt = now();
        if (const std::optional<Decimal> cost = extractCost(body)) {
            found->estimatedMonthlyCost = cost;
            found->category = SubscriptionCategory::financial;
        }
    }
    m_countedMessages.insert(envelope.id);
    return key;
}

// Tests the address, then the subject, then how many messages the sender has in this run's
// history. The markers match anywhere in the text, so a mailbox name that merely ends in "info"
// satisfies "info@" as well.
bool SubscriptionTracker::isLikelySubscription(const MessageEnvelope &envelope, const QString &) const
{
    const QString sender = envelope.fromAddress.toLower();
    const QString subject = envelope.subject.value_or(QString()).toLower();
    if (containsAnyWord(sender, {"newsletter"_L1, "noreply"_L1, "no-reply"_L1, "updates"_L1, "notifications"_L1,
                             "digest"_L1, "news@"_L1, "info@"_L1, "marketing@"_L1, "promotions@"_L1, "hello@"_L1,
                             "team@"_L1}))
        return true;
    if (containsAnyWord(subject, {"weekly"_L1, "daily"_L1, "monthly"_L1, "digest"_L1, "newsletter"_L1, "update from"_L1,
                              "new from"_L1}))
        return true;
    const auto dates = m_messageDates.constFind(sender);
    // More than 2 means from the third message on, as countMessage has already added the present
    // one. Two messages without a marker are not enough.
    return dates != m_messageDates.cend() && dates->count > 2;
}

// The first test that matches decides, so the order of the tests is their precedence. A subject
// such as "Your newsletter invoice" is financial, because the payment words are tried before
// "newsletter".
SubscriptionCategory SubscriptionTracker::categorize(const MessageEnvelope &envelope, const QString &senderDomain,
                                                    const std::optional<MessageBody> &body) const
{
    const QString sender = envelope.fromAddress.toLower();
    const QString subject = envelope.subject.value_or(QString()).toLower();
    // Only the first 500 characters of the text body are searched. With an HTML body alone this
    // stays empty, and the subject decides the financial test.
    const QString bodyStart = (body && body->textBody) ? body->textBody->toLower().left(500) : QString();
    for (const QLatin1StringView word : {"receipt"_L1, "invoice"_L1, "payment"_L1, "statement"_L1, "transaction"_L1,
                                         "purchase"_L1, "order confirmation"_L1, "billing"_L1,
                                         "subscription renewal"_L1}) {
        if (subject.contains(word) || bodyStart.contains(word))
            return SubscriptionCategory::financial;
    }
    if (socialNetworkDomains().contains(senderDomain))
        return SubscriptionCategory::social;
    if (newsPublisherDomains().contains(senderDomain))
        return SubscriptionCategory::news;
    if (sender.contains("newsletter"_L1) || subject.contains("newsletter"_L1))
        return SubscriptionCategory::newsletter;
    if (sender.contains("marketing"_L1) || sender.contains("promo"_L1))
        return SubscriptionCategory::marketing;
    if (containsAnyWord(subject, {"shipped"_L1, "delivered"_L1, "tracking"_L1, "dispatch"_L1, "order update"_L1,
                              "shipping confirmation"_L1}))
        return SubscriptionCategory::transactional;
    if (sender.contains("notification"_L1) || sender.contains("alert"_L1))
        return SubscriptionCategory::service;
    return SubscriptionCategory::other;
}

DetectedSubscription::EmailFrequency SubscriptionTracker::detectFrequency(const QString &key) const
{
    const auto found = m_messageDates.constFind(key);
    // At least three messages, hence two gaps, are needed. This also keeps the divisor below from
    // being zero.
    if (found == m_messageDates.cend() || found->count < 3)
        return Frequency::unknown;
    // The gaps between the sorted dates add up to the span from the
    // earliest to the latest.
    const double total = double(found->earliest.msecsTo(found->latest)) / 1000.0;
    // Seconds to days, with 86400 seconds in a day. Three messages over 14 days give 14 / (3 - 1)
    // = 7 days, which is weekly. Every limit below is exclusive: a mean of exactly 9 days is
    // biweekly.
    const double meanDays = total / double(found->count - 1) / 86400.0;
    if (meanDays < 0.5)
        return Frequency::burst;
    if (meanDays < 1.5)
        return Frequency::daily;
    if (meanDays < 2.5)
        return Frequency::weekdays;
    if (meanDays < 9.0)
        return Frequency::weekly;
    if (meanDays < 20.0)
        return Frequency::biweekly;
    if (meanDays < 45.0)
        return Frequency::monthly;
    return Frequency::occasional;
}

std::optional<QString> subscriptiondetail::unsubscribeLinkIn(const QString &text)
{
    std::optional<QString> link;
    TagPattern::forEachMatch(anchorLinkPattern(), text, u"<a", [&](const QRegularExpressionMatch &match) {
        link = match.captured(1);
        return false;
    });
    if (link)
        return link;
    return firstCapture(bareLinkPatterns(), text);
}

std::optional<QString> SubscriptionTracker::extractUnsubscribeLink(const MessageBody &body)
{
    // An HTML body decides alone: the text body is read only when there is none. extractCost
    // prefers them the other way round.
    if (!body.htmlBody)
        return subscriptiondetail::unsubscribeLinkIn(body.textBody.value_or(QString()));
    // A link of HTML writes each "&" of its address as "&amp;": kept so, the
    // stored link (which the agent's tools hand out) sent "amp;id=..." in
    // place of "id=..." and named no subscriber.
    std::optional<QString> link = subscriptiondetail::unsubscribeLinkIn(*body.htmlBody);
    if (link)
        link->replace("&amp;"_L1, "&"_L1);
    return link;
}

// Searches the text body when there is one, else the raw HTML with its markup. No price, or a
// captured number that Decimal does not accept, gives none, which countMessage treats as no news
// about the cost.
std::optional<Decimal> SubscriptionTracker::extractCost(const std::optional<MessageBody> &body)
{
    if (!body || (!body->textBody && !body->htmlBody))
        return std::nullopt;
    const QString text = body->textBody ? *body->textBody : *body->htmlBody;
    const std::optional<QString> capture = firstCapture(costPatterns(), text);
    return capture ? Decimal::parse(*capture) : std::nullopt;
}

} // namespace orvane
