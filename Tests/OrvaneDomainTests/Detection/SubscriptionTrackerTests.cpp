/*
 * Feeds made-up mail to a SubscriptionTracker and checks both what it then holds in memory and
 * what it wrote to the subscriptions table. Most tests go through process(), which waits for one
 * message to be handled, then compare tracked(), the tracker's view, with storedRow(), the
 * database's view. The tracker gets its time from a fixed clock, so dates it fills in itself can
 * be compared exactly. Other tests skip the mail and hand over finished records or raw rows, to
 * pin the summary, the loading defaults and the JSON form. The link search is also called
 * directly, on very long bodies and against a plain reference search.
 */
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

using Frequency = DetectedSubscription::EmailFrequency;
// Lets the enum travel in a QVariant, which the columns of the data-driven tests below need. It
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Frequency)
Q_DECLARE_METATYPE(SubscriptionCategory)

namespace {

// In UTC, so the text expected in the table, 2026-02-01T08:00:00Z, does not depend on the zone of
// the machine.
const QDateTime start(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);

// Fields not named here keep their defaults; a test that needs a read message sets isRead itself.
MessageEnvelope envelope(const QString &id, const QString &from, const QString &subject, const QDateTime &date = start)
{
    MessageEnvelope e;
    e.id = id;
    e.fromAddress = from;
    e.subject = subject;
    e.date = date;
    return e;
}

// With no header given the map gets no entry at all, so the body differs from one whose header is
// present but blank. The key is in lower case, the form the tracker is tested with.
MessageBody bodyWith(const QString &text, const QString &unsubscribeHeader = {})
{
    MessageBody body;
    body.textBody = text;
    if (!unsubscribeHeader.isEmpty())
        body.headers.insert(u"list-unsubscribe"_s, unsubscribeHeader);
    return body;
}

// The id follows from the address, so two records for one address share an id. The domain is
// list.test whatever the address says, and all three dates are the same moment.
DetectedSubscription record(const QString &email, SubscriptionStatus status, qint64 messages, qint64 read)
{
    DetectedSubscription s;
    s.id = email.toUpper();
    s.accountID = u"acct"_s;
    s.senderEmail = email;
    s.senderDomain = u"list.test"_s;
    s.status = status;
    s.messageCount = messages;
    s.readCount = read;
    s.firstSeenDate = s.lastReceivedDate = s.updatedAt = start;
    return s;
}

} // namespace

// Tests that count rows without a WHERE clause rely on the table holding nothing but what they put
// there themselves.
class SubscriptionTrackerTests : public RepositoryTestCase {
    Q_OBJECT

    std::shared_ptr<FixedDateProvider> m_clock = std::make_shared<FixedDateProvider>(u"2026-02-10T12:00:00Z"_s);
    std::shared_ptr<SubscriptionTracker> m_tracker;

    // Returns when the tracker's task has ended, so the caller may read memory and table straight
    // away. The read state is passed apart from the envelope here, while processMessages takes it
    // from the envelope's isRead.
    void process(const MessageEnvelope &e, std::optional<MessageBody> body = std::nullopt, bool read = false)
    {
        awaitTask(m_tracker->processMessage(e, std::move(body), read, u"acct"_s));
    }
    // Compares the address exactly, capitals included, so a lookup also proves in which case the
    // tracker keeps it. None means the sender is not, or not yet, a subscription.
    std::optional<DetectedSubscription> tracked(const QString &email) const
    {
        for (const DetectedSubscription &s : m_tracker->allSubscriptions()) {
            if (s.senderEmail == email)
                return s;
        }
        return std::nullopt;
    }
    // Asks the database and not the tracker, so a change that was made only in memory shows up as
    // a difference.
    std::optional<Row> storedRow(const QString &email)
    {
        return db->row(u"SELECT * FROM subscriptions WHERE senderEmail = ?"_s, {email});
    }

protected:
    // The account comes first: a subscription row whose account does not exist is refused, as the
    // tests with the account "missing" show.
    void seed() override
    {
        db->addAccount(u"acct"_s);
        m_tracker = std::make_shared<SubscriptionTracker>(DatabaseManager::shared(),
                                                          SubscriptionTracker::Services{.dates = m_clock});
    }

private Q_SLOTS:

    void aMarkedSenderCountsAtOnceAPlainOneAtItsThirdMessage()
    {
        // Capitals in the sender's address: the lookup in lower case on the next line succeeds
        // only if the tracker folds it.
        process(envelope(u"D1"_s, u"Weekly-Digest@News.test"_s, u"Hello"_s));
        const std::optional<DetectedSubscription> digest = tracked(u"weekly-digest@news.test"_s);
        QVERIFY(digest);
        QCOMPARE(digest->messageCount, 1);
        QCOMPARE(digest->senderDomain, u"news.test"_s);
        // One message has no gap to another, so no frequency can be worked out yet.
        QCOMPARE(toString(digest->frequency), toString(Frequency::unknown));
        // The clock's time, not the message's date of February 1st.
        QCOMPARE(digest->updatedAt, m_clock->fixedDate);
        // Saved with its dates in the table's form.
        QCOMPARE(storedRow(digest->senderEmail)->text(u"firstSeenDate"_s), u"2026-02-01T08:00:00Z"_s);

        for (int n = 1; n <= 2; ++n)
            process(envelope(u"P%1"_s.arg(n), u"bob@plain.test"_s, u"Hi"_s, start.addDays(n)));
        // Two messages from an address without a mark leave no trace in the list.
        QVERIFY(!tracked(u"bob@plain.test"_s));
        process(envelope(u"P3"_s, u"bob@plain.test"_s, u"Hi"_s, start.addDays(3)));
        // The third message makes the sender a subscription with a count of 1: the two before it
        // are not added afterwards.
        QCOMPARE(tracked(u"bob@plain.test"_s)->messageCount, 1);
        // One row for the digest and one for bob, whose first two messages added none.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM subscriptions"_s), 2);
    }

    void aPageIsCountedAsItsMessagesAndSavedTogether()
    {
        QList<MessageEnvelope> page;
        for (int n = 1; n <= 3; ++n)
            page.append(envelope(u"P%1"_s.arg(n), u"bob@plain.test"_s, u"Hi"_s, start.addDays(n)));
        page.append(envelope(u"D1"_s, u"digest@news.test"_s, u"Hello"_s));
        page.append(envelope(u"D2"_s, u"digest@news.test"_s, u"Hello"_s, start.addDays(1)));
        // Marks D2 alone as read, which gives the read count of 1 against two messages below.
        page.last().isRead = true;
        awaitTask(m_tracker->processMessages(page, u"acct"_s));
        // The same result as when the three messages come one at a time.
        QCOMPARE(tracked(u"bob@plain.test"_s)->messageCount, 1);
        QCOMPARE(tracked(u"digest@news.test"_s)->messageCount, 2);
        QCOMPARE(tracked(u"digest@news.test"_s)->readCount, 1);
        QCOMPARE(db->integer(u"SELECT messageCount FROM subscriptions WHERE senderEmail = 'digest@news.test'"_s), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM subscriptions"_s), 2);

        // A row the table refuses is logged; the rest of the page is kept.
        LogRecorder log;
        // No account row "missing" exists, so the save of this sender fails while the task itself
        // still ends normally.
        awaitTask(m_tracker->processMessages({envelope(u"X1"_s, u"news@elsewhere.test"_s, u"Hi"_s)}, u"missing"_s));
        awaitTask(m_tracker->processMessages({envelope(u"D3"_s, u"digest@news.test"_s, u"Hello"_s, start.addDays(2))},
                                             u"acct"_s));
        QCOMPARE(log.count(u"Failed to save subscription for "_s, QtCriticalMsg), 1);
        // D1, D2 and now D3: the failed save did not keep later pages from being stored.
        QCOMPARE(db->integer(u"SELECT messageCount FROM subscriptions WHERE senderEmail = 'digest@news.test'"_s), 3);
    }

    // The first two rows pin the order of the rules: the alerts@ address is the same in both, and
    // the subject decides. The LinkedIn rows show that the domain has to match as a whole, since
    // mail.linkedin.com falls through to other.
    void categories_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<SubscriptionCategory>("category");
        QTest::newRow("shipping before alert") << u"alerts@shop.test"_s << u"Your order shipped"_s
                                               << SubscriptionCategory::transactional;
        QTest::newRow("receipt first") << u"alerts@shop.test"_s << u"Your receipt"_s << SubscriptionCategory::financial;
        QTest::newRow("social network") << u"x@linkedin.com"_s << u"Hi"_s << SubscriptionCategory::social;
        QTest::newRow("its subdomain is not") << u"x@mail.linkedin.com"_s << u"Hi"_s << SubscriptionCategory::other;
        QTest::newRow("news") << u"x@nytimes.com"_s << u"Hi"_s << SubscriptionCategory::news;
        QTest::newRow("promotions") << u"promo@shop.test"_s << u"Hi"_s << SubscriptionCategory::marketing;
    }
    void categories()
    {
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(SubscriptionCategory, category);
        // The header alone makes it a subscription.
        process(envelope(u"C1"_s, from, subject), bodyWith(u"Hello"_s, u"<https://list.test/u>"_s));
        // Compared as text, so a failure prints the names of the categories.
        QCOMPARE(toString(tracked(from)->category), toString(category));
        QCOMPARE(tracked(from)->listUnsubscribeHeader, u"<https://list.test/u>"_s);
    }

    // Each row is one point inside a frequency's range, not its limit. A change of the limits that
    // keeps these points on their side passes unnoticed.
    void frequencyFromTheMeanGap_data()
    {
        QTest::addColumn<double>("gapDays");
        QTest::addColumn<Frequency>("frequency");
        QTest::newRow("0.4") << 0.4 << Frequency::burst;
        QTest::newRow("1.0") << 1.0 << Frequency::daily;
        QTest::newRow("1.5") << 1.5 << Frequency::weekdays;
        QTest::newRow("7") << 7.0 << Frequency::weekly;
        QTest::newRow("30") << 30.0 << Frequency::monthly;
        QTest::newRow("60") << 60.0 << Frequency::occasional;
    }
    void frequencyFromTheMeanGap()
    {
        QFETCH(double, gapDays);
        QFETCH(Frequency, frequency);
        // Three messages are the fewest that give a frequency here. With a gap of 1.5 days they
        // lie 0, 129,600 and 259,200 seconds after the start, so both gaps equal the mean.
        for (int n = 0; n < 3; ++n)
            process(envelope(u"F%1"_s.arg(n), u"newsletter@list.test"_s, u"Issue"_s,
                             start.addSecs(qint64(n * gapDays * 86400))));
        QCOMPARE(toString(tracked(u"newsletter@list.test"_s)->frequency), toString(frequency));
        QCOMPARE(tracked(u"newsletter@list.test"_s)->messageCount, 3);
    }

    // Years of one sender's mail in a first sync: the frequency was worked
    // out from all of the sender's dates, sorted anew for each message, and
    // this page took minutes.
    void aSenderOfManyMessagesIsCountedInOnePass()
    {
        QList<MessageEnvelope> page;
        // Large enough that work repeated over all earlier dates for each message would be felt in
        // the running time.
        const int total = 50000;
        // Newest first, as a server may list them, and one without a date,
        // which adds no gap.
        for (int n = total - 1; n > 0; --n)
            page.append(envelope(u"M%1"_s.arg(n), u"notifications@github.com"_s, u"Issue"_s, start.addDays(n)));
        page.append(envelope(u"M0"_s, u"notifications@github.com"_s, u"Issue"_s, QDateTime()));
        awaitTask(m_tracker->processMessages(page, u"acct"_s));
        const DetectedSubscription s = *tracked(u"notifications@github.com"_s);
        // The message without a date is counted like the others, though it has no part in the span
        // of days.
        QCOMPARE(s.messageCount, total);
        // 49,998 days over 49,999 gaps.
        QCOMPARE(toString(s.frequency), toString(Frequency::daily));
        // The query has no WHERE clause because the whole page belongs to one sender and so to one
        // row.
        QCOMPARE(db->integer(u"SELECT messageCount FROM subscriptions"_s), total);
    }

    void aMessageSeenAgainWithItsBodyCountsOnce()
    {
        const MessageEnvelope e = envelope(u"R1"_s, u"newsletter@list.test"_s, u"Issue 1"_s);
        process(e);
        // The same id as before, now with a body and marked read. The body's header and price are
        // taken over, but neither the message count nor the read count moves.
        process(e, bodyWith(u"Only $4.99 a month"_s, u"<https://list.test/u>"_s), true);
        const DetectedSubscription s = *tracked(u"newsletter@list.test"_s);
        QCOMPARE(s.messageCount, 1);
        QCOMPARE(s.readCount, 0);
        QCOMPARE(s.listUnsubscribeHeader, u"<https://list.test/u>"_s);
        QCOMPARE(s.estimatedMonthlyCost, Decimal::parse(u"4.99"_s));
        // Its date went into the history once: two more messages are needed
        // for a frequency.
        process(envelope(u"R2"_s, u"newsletter@list.test"_s, u"Issue 2"_s, start.addDays(7)));
        // Had the date of R1 been noted twice, there would be three dates by now, and a mean gap
        // of 3.5 days would have given a frequency.
        QCOMPARE(toString(tracked(u"newsletter@list.test"_s)->frequency), toString(Frequency::unknown));
        const Row row = *storedRow(u"newsletter@list.test"_s);
        QCOMPARE(row.integer(u"messageCount"_s), 2);
        // R2 came without a body, and the header learnt from R1 is still there: a later message
        // with nothing to say does not clear it.
        QCOMPARE(row.text(u"listUnsubscribeHeader"_s), u"<https://list.test/u>"_s);
    }

    void theLinkOfAnHtmlBodyIsTheAddressItWrites()
    {
        MessageBody html;
        // In HTML an ampersand inside an attribute is written &amp;, so the address meant is the
        // one with plain ampersands.
        html.htmlBody = u"<p><a href=\"https://list.test/unsubscribe?u=1&amp;id=2&amp;e=3\">Leave</a></p>"_s;
        process(envelope(u"H1"_s, u"newsletter@list.test"_s, u"Issue"_s), html);
        // This decoded form is expected in memory and in the table alike, as the text kept is what
        // would be opened.
        const QString address = u"https://list.test/unsubscribe?u=1&id=2&e=3"_s;
        QCOMPARE(tracked(u"newsletter@list.test"_s)->unsubscribeLink, address);
        QCOMPARE(storedRow(u"newsletter@list.test"_s)->text(u"unsubscribeLink"_s), address);
        // Plain text says what it says.
        process(envelope(u"T1"_s, u"digest@list.test"_s, u"Issue"_s),
                bodyWith(u"Leave: https://list.test/unsubscribe?a=1&amp;b=2"_s));
        // The entity stays as written, because a text body has no escapes to undo. Decoding here
        // would change an address that really contains these characters.
        QCOMPARE(tracked(u"digest@list.test"_s)->unsubscribeLink, u"https://list.test/unsubscribe?a=1&amp;b=2"_s);
    }

    // Bodies on which the anchor expression, left to search the whole text,
    // read to the end from every "<a", or once for each keyword of an href
    // left open: each took minutes.
    void unsubscribeLinkOfHostileBodies_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<std::optional<QString>>("expected");
        // A typed empty value, since the data stream takes the type from its argument and that
        // must be the column's; std::nullopt has a type of its own.
        const std::optional<QString> none;
        // 15 characters a million times over: many starts of an anchor and not one that ends, so
        // the answer is none.
        QTest::newRow("unclosed anchors, no '>'") << u"<a href='remove"_s.repeated(1000000) << none;
        // No anchor is ever closed here either, so the search has to give up on them and still
        // reach the bare link at the very end.
        QTest::newRow("unclosed anchors, then a bare link")
            << u"<a href='remove"_s.repeated(600000) + u" https://l.test/remove-me"_s
            << std::optional(u"https://l.test/remove-me"_s);
        // The quote opened in the href never closes, so each of the 200,000 keywords could be
        // tried as the one inside the address. None can succeed, and the bare link is the answer.
        QTest::newRow("an href left open after the only '>'")
            << u"<a href=\">"_s + u"remove"_s.repeated(200000) + u"> https://l.test/opt-out"_s
            << std::optional(u"https://l.test/opt-out"_s);
    }
    void unsubscribeLinkOfHostileBodies()
    {
        QFETCH(QString, html);
        QFETCH(std::optional<QString>, expected);
        // Compares the optionals whole, so a link found where none is expected fails as well.
        QCOMPARE(subscriptiondetail::unsubscribeLinkIn(html), expected);
    }

    // The link found is the one the two expressions find over the whole
    // text, the anchor's first, on bodies made of their own pieces.
    void unsubscribeLinkIsThatOfTheWholeTextSearch()
    {
        // The Unicode option makes \s match a no-break space too, which is why U+00A0 is among the
        // pieces below. The match respects case, and the dot in opt.?out accepts any one character
        // between the two words, or none.
        static const QRegularExpression anchor(u"<a[^>]*href\\s*=\\s*[\"']([^\"']*(?:unsubscribe|opt.?out|remove|preferences)[^\"']*)[\"'][^>]*>"_s, QRegularExpression::UseUnicodePropertiesOption);
        // Such a link ends at white space, an angle bracket or a double quote, and needs the
        // keyword somewhere after the scheme.
        static const QRegularExpression bare(u"(https?://[^\\s<>\"]*(?:unsubscribe|opt.?out|remove|preferences)[^\\s<>\"]*)"_s, QRegularExpression::UseUnicodePropertiesOption);
        // The order matters: an anchor anywhere in the text wins over a bare link that stands
        // before it.
        const auto reference = [](const QString &text) -> std::optional<QString> {
            for (const QRegularExpression *pattern : {&anchor, &bare}) {
                const QRegularExpressionMatch match = pattern->match(text);
                if (match.hasMatch())
                    return match.captured(1);
            }
            return std::nullopt;
        };
        // Fragments of what the two expressions look for, so that random joins often give
        // almost-anchors, half-open quotes and keywords in odd places. An expression changed above
        // may need new pieces here.
        const QStringList pieces{u"<a"_s,     u"<a "_s,     u"href"_s,   u"="_s,          u" "_s,
                                 u"\""_s,    u"'"_s,       u"remove"_s, u"unsubscribe"_s, u"opt-out"_s,
                                 u"optout"_s, u"preferences"_s, u">"_s,  u"x"_s,          u"https://"_s,
                                 u"<"_s,      u"\n"_s,     u"\u00A0"_s, u"<a href='remove"_s};
        // A fixed seed gives the same bodies on every run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        // Two whole bodies make sure that both ways are taken. The first is answered by the
        // anchor; in the second the anchor's address has no keyword, so the bare link to
        // preferences is found.
        QStringList bodies{u"<a class=x href=\"https://l.test/unsubscribe?u=1\">Leave</a>"_s,
                           u"<a href='https://l.test/a'>x</a> https://l.test/preferences"_s};
        for (int i = 0; i < 4000; ++i) {
            QString text;
            // The upper bound is exclusive: each body gets from 1 to 13 pieces.
            for (int n = int(random.bounded(1, 14)); n > 0; --n)
                text += pieces.at(random.bounded(pieces.size()));
            bodies.append(text);
        }
        for (const QString &text : std::as_const(bodies)) {
            // The body itself is the failure message, as it is all one needs to try the case
            // alone.
            QVERIFY2(subscriptiondetail::unsubscribeLinkIn(text) == reference(text), qPrintable(text));
        }
    }

    // A label followed by a long run of white space and no number once took
    // minutes to pass over.
    void costAfterLongWhiteSpace()
    {
        // 300,000 characters of white space in all.
        const QString blanks = u" \n"_s.repeated(150000);
        // The address serves as the message id too, so each call is a new message from a new
        // sender and no cost is carried over from the call before. The header makes the sender a
        // subscription whatever the text says.
        const auto costOf = [this](const QString &from, const QString &text) {
            process(envelope(from, from, u"Issue"_s), bodyWith(text, u"<https://list.test/u>"_s));
            return tracked(from)->estimatedMonthlyCost;
        };
        // The label "Total:" leads to no number, and the search goes on to the price after
        // "billed".
        QCOMPARE(costOf(u"newsletter@a.test"_s, u"Total:"_s + blanks + u"x, billed 4.99"_s), Decimal::parse(u"4.99"_s));
        // Here a currency follows the label, but no number does, so no cost may be made up.
        QCOMPARE(costOf(u"newsletter@b.test"_s, u"amount"_s + blanks + u"CAD"_s + blanks + u"x"_s), std::nullopt);
        // The long gap does not hide a price that is really there: the label, the blanks and the
        // currency lead to 3.
        QCOMPARE(costOf(u"newsletter@c.test"_s, u"charged:"_s + blanks + u"CAD 3"_s), Decimal::parse(u"3"_s));
    }

    void candidates()
    {
        QVERIFY(record(u"a@l.test"_s, SubscriptionStatus::active, 5, 0).isUnsubscribeCandidate());
        QVERIFY(!record(u"a@l.test"_s, SubscriptionStatus::active, 4, 0).isUnsubscribeCandidate());
        QVERIFY(!record(u"a@l.test"_s, SubscriptionStatus::active, 10, 1).isUnsubscribeCandidate());
        // No messages at all gives a rate of 0 and not the result of a division by zero.
        QCOMPARE(record(u"a@l.test"_s, SubscriptionStatus::active, 0, 0).readRate(), 0.0f);
        m_tracker->loadSubscriptions({record(u"gone@l.test"_s, SubscriptionStatus::unsubscribed, 20, 0),
                                      record(u"on@l.test"_s, SubscriptionStatus::active, 20, 1),
                                      record(u"unread@l.test"_s, SubscriptionStatus::active, 20, 0)});
        QStringList emails;
        for (const DetectedSubscription &s : m_tracker->unsubscribeCandidates())
            emails.append(s.senderEmail);
        // The unsubscribed sender is left out, and the least read comes first, the reverse of the
        // order in which the two were loaded.
        QCOMPARE(emails, (QStringList{u"unread@l.test"_s, u"on@l.test"_s}));
    }

    void summary()
    {
        QCOMPARE(m_tracker->summary().totalSubscriptions, 0);
        // Paused, with the highest message count and the highest cost of all, so that it would
        // show in the results if it were taken in by mistake.
        DetectedSubscription paused = record(u"paused@l.test"_s, SubscriptionStatus::paused, 9, 9);
        paused.frequency = Frequency::daily;
        paused.estimatedMonthlyCost = Decimal(999, 2);
        DetectedSubscription weekly = record(u"weekly@l.test"_s, SubscriptionStatus::active, 3, 3);
        weekly.frequency = Frequency::weekly;
        weekly.estimatedMonthlyCost = Decimal(5, 1);
        weekly.senderName = u"Weekly"_s;
        DetectedSubscription burst = record(u"burst@l.test"_s, SubscriptionStatus::active, 7, 7);
        burst.frequency = Frequency::burst;
        burst.estimatedMonthlyCost = Decimal(1, 0);
        const DetectedSubscription off = record(u"off@l.test"_s, SubscriptionStatus::unsubscribed, 1, 1);
        m_tracker->loadSubscriptions({paused, weekly, burst, off});
        const SubscriptionSummary summary = m_tracker->summary();
        // All four records, the paused one included, which is in neither of the two counts that
        // follow.
        QCOMPARE(summary.totalSubscriptions, 4);
        QCOMPARE(summary.activeSubscriptions, 2);
        QCOMPARE(summary.unsubscribedCount, 1);
        QCOMPARE(summary.totalMonthlyVolume, 64);
        // 0.5 for the weekly sender and 1 for the burst one; the 9.99 of the paused sender is not
        // added.
        QCOMPARE(summary.estimatedMonthlyCost.toString(), u"1.5"_s);
        // Highest count first, under the sender's name where there is one and the address where
        // there is none. The paused sender's 9 messages would have led the list.
        QCOMPARE(summary.topSenders, (QList<SubscriptionSummary::TopSender>{{u"burst@l.test"_s, 7}, {u"Weekly"_s, 3}}));
    }

    void editsAreSavedAtOnce()
    {
        process(envelope(u"E1"_s, u"newsletter@list.test"_s, u"Issue"_s));
        // Edits find the sender whatever the case of the address given.
        awaitTask(m_tracker->markUnsubscribed(u"NEWSLETTER@list.test"_s));
        awaitTask(m_tracker->mute(u"newsletter@list.test"_s, true));
        awaitTask(m_tracker->setCost(u"newsletter@list.test"_s, *Decimal::parse(u"12.50"_s)));
        // An edit for an unknown sender does nothing: the count of rows below is still 1.
        awaitTask(m_tracker->setCost(u"nobody@list.test"_s, Decimal(1, 0)));
        const Row row = *storedRow(u"newsletter@list.test"_s);
        QCOMPARE(row.text(u"status"_s), u"unsubscribed"_s);
        QCOMPARE(row.integer(u"isMuted"_s), 1);
        // The amount is written without its trailing zero.
        QCOMPARE(row.text(u"estimatedMonthlyCost"_s), u"12.5"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM subscriptions"_s), 1);
        QCOMPARE(m_tracker->subscriptions(SubscriptionStatus::unsubscribed).size(), 1);
    }

    void twoSavesLeaveOneRow()
    {
        DetectedSubscription s = record(u"x@l.test"_s, SubscriptionStatus::active, 1, 0);
        awaitTask(m_tracker->saveSubscription(s));
        s.messageCount = 2;
        // The same id and address as the first save, so the row is updated in place.
        awaitTask(m_tracker->saveSubscription(s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM subscriptions"_s), 1);
        QCOMPARE(storedRow(u"x@l.test"_s)->integer(u"messageCount"_s), 2);
    }

    void aRowWithoutAnAccountIsOnlyLogged()
    {
        LogRecorder log;
        DetectedSubscription s = record(u"x@l.test"_s, SubscriptionStatus::active, 1, 0);
        s.accountID = u"missing"_s;
        // The refusal comes out as a log entry, not as an exception, so a caller cannot tell from
        // the task that nothing was stored.
        awaitTask(m_tracker->saveSubscription(s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM subscriptions"_s), 0);
        QCOMPARE(log.count(u"Failed to save subscription for "_s, QtCriticalMsg), 1);
    }

    void rowsLoadWithTheirDefaults()
    {
        // Written past the tracker, to get values it would not store itself: an unknown status, a
        // mute flag of 2, a date in another form and a cost that is no number.
        db->execute(u"INSERT INTO subscriptions (id, senderEmail, accountID, status, isMuted, firstSeenDate, "
                    "lastReceivedDate, estimatedMonthlyCost, category, frequency) "
                    "VALUES ('S1', 'Caps@List.test', 'acct', 'bogus', 2, NULL, '2026-01-05 10:00:00', 'abc', "
                    "'financial', 'weekly'), "
                    "('S2', 'p@list.test', 'acct', 'paused', 1, '2026-01-01T00:00:00Z', NULL, '3.50', NULL, NULL)"_s);
        awaitTask(m_tracker->loadFromDatabase());
        // Loading again must not double the entries, hence the size of 2 below.
        awaitTask(m_tracker->loadFromDatabase());
        QCOMPARE(m_tracker->allSubscriptions().size(), 2);
        const DetectedSubscription caps = *tracked(u"Caps@List.test"_s);
        // An unknown status reads as active, where the JSON form refuses one with an exception.
        QCOMPARE(toString(caps.status), toString(SubscriptionStatus::active));
        // Only 1 means muted; the 2 in this row does not.
        QCOMPARE(caps.isMuted, false);
        QCOMPARE(caps.firstSeenDate, m_clock->fixedDate);
        // Not the table's date form: the load time too.
        QCOMPARE(caps.lastReceivedDate, m_clock->fixedDate);
        QCOMPARE(caps.estimatedMonthlyCost, std::nullopt);
        QCOMPARE(toString(caps.category), toString(SubscriptionCategory::financial));
        QCOMPARE(toString(caps.frequency), toString(Frequency::weekly));
        const DetectedSubscription paused = *tracked(u"p@list.test"_s);
        QCOMPARE(toString(paused.status), toString(SubscriptionStatus::paused));
        QCOMPARE(paused.isMuted, true);
        QCOMPARE(paused.firstSeenDate, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
        // Stored as 3.50 and equal to 3.5: costs compare by value, not by their number of
        // decimals.
        QCOMPARE(paused.estimatedMonthlyCost, Decimal(35, 1));
        QCOMPARE(toString(paused.category), toString(SubscriptionCategory::other));
        // A row stored with capitals is kept under them.
        awaitTask(m_tracker->mute(u"Caps@List.test"_s, true));
        // The edit looked for the address in lower case, found no such sender and left this record
        // as it was.
        QCOMPARE(tracked(u"Caps@List.test"_s)->isMuted, false);
    }

    void theJsonFormLeavesAbsentFieldsOut()
    {
        DetectedSubscription s = record(u"x@l.test"_s, SubscriptionStatus::paused, 3, 1);
        const QByteArray bare = s.toJson();
        // The keys must be missing altogether; a null value would still contain the name and fail.
        for (const char *key :
             {"senderName", "unsubscribeLink", "listUnsubscribeHeader", "estimatedMonthlyCost", "notes"})
            QVERIFY2(!bare.contains(key), key);
        QCOMPARE(DetectedSubscription::fromJson(bare), s);
        s.estimatedMonthlyCost = Decimal(1250, 2);
        s.notes = u"n"_s;
        // Written as a string and in its shortest form, 1250 hundredths becoming 12.5, which still
        // compares equal when read back.
        QVERIFY(s.toJson().contains(R"("estimatedMonthlyCost":"12.5")"));
        QCOMPARE(DetectedSubscription::fromJson(s.toJson()), s);
        // The replacement works on a copy, as replace changes the array it is called on.
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                                 DetectedSubscription::fromJson(QByteArray(bare).replace("\"paused\"", "\"gone\"")));
    }
};

// The moc file is included after the class because a Q_OBJECT class defined in a .cpp file has its
// generated code compiled along with it.
ORVANE_TEST_CLASS(SubscriptionTrackerTests)
#include "SubscriptionTrackerTests.moc"
