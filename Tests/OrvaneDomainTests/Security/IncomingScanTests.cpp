/*
 * Feeds SecuritySentinel hand-built messages and compares what it reports with exact expectations.
 * For the scan table, threats are flattened to strings, which pins their wording, severity and
 * order. The pixel tests keep only one kind of threat and set it against fixed lists, or against a
 * regular expression run over the whole body. The remaining tests cover threat identity, the risk
 * score and the domain sets. Each test makes its own sentinel, so domain sets do not carry over
 * from one test or row to the next.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// One table row's message. An empty replyTo or subject means the header is absent, since
// envelopeOf then leaves the envelope's field at its default; fromName is optional and is copied
// as it is.
struct Scanned {
    QString from;
    std::optional<QString> fromName;
    QString replyTo;
    QString subject;
};

// The id is the same for each message; a test that checks which message a threat names sets its
// own afterwards.
MessageEnvelope envelopeOf(const Scanned &message)
{
    MessageEnvelope envelope;
    envelope.id = u"M1"_s;
    envelope.fromAddress = message.from;
    envelope.fromName = message.fromName;
    if (!message.replyTo.isEmpty())
        envelope.replyToAddresses = {EmailAddress{message.replyTo, std::nullopt}};
    if (!message.subject.isEmpty())
        envelope.subject = message.subject;
    return envelope;
}

// "type|severity|description|detail" for each threat, in order.
QStringList summaries(const QList<SecurityThreat> &threats)
{
    QStringList lines;
    // An unset detail is written as "-", which keeps it apart from an empty one in the comparison.
    for (const SecurityThreat &t : threats)
        lines.append(QStringList{toString(t.type), toString(t.severity), t.description, t.detail.value_or(u"-"_s)}.join(
            QLatin1Char('|')));
    return lines;
}

// Leaves textBody unset, so whatever the content detectors report comes from the HTML.
MessageBody htmlBody(const QString &html)
{
    MessageBody body;
    body.htmlBody = html;
    return body;
}

// Leaves htmlBody unset, even when the text itself contains markup.
MessageBody textBody(const QString &text)
{
    MessageBody body;
    body.textBody = text;
    return body;
}

// The detail of each pixel the scan reports for an HTML body, in order.
QStringList pixelsIn(const SecuritySentinel &sentinel, const QString &html)
{
    QStringList details;
    for (const SecurityThreat &t :
         sentinel.scan(envelopeOf({u"ann@shop.example"_s, {}, {}, u"Lunch"_s}), htmlBody(html))) {
        // Filtering by type would not do: a known tracking service is reported as a trackingPixel
        // too, and only the description tells the two apart.
        if (t.description == u"Email tracking pixel detected"_s)
            details.append(t.detail.value_or(QString()));
    }
    return details;
}

// The tag opens with 33 characters before the run of 120 letters, so a cut to 100 keeps 67 of
// them. The width and height that make it a pixel lie past the cut, which shows that matching uses
// the whole tag and only the detail is shortened.
const QString kLongPixel = u"<img src=\"https://t.example/open/"_s + QString(120, QLatin1Char('a'))
                           + u".gif\" width=\"1\" height=\"1\" alt=\"\">"_s;

} // namespace

// Qt Test stores table cells by metatype. The macro has to stand outside any namespace, hence its
// place after the anonymous one closes.
Q_DECLARE_METATYPE(Scanned)
Q_DECLARE_METATYPE(std::optional<orvane::MessageBody>)

// The incoming scan over one message at a time: its envelope detectors, its
// content detectors and the order of what it reports; and the risk score.
class IncomingScanTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row streams its cells in the order of the columns below: message, body, breached
    // domains, expected summaries. Qt checks the type of a cell against its column only at run
    // time.
    void scan_data()
    {
        QTest::addColumn<Scanned>("message");
        QTest::addColumn<std::optional<MessageBody>>("body");
        QTest::addColumn<QStringList>("breached");
        QTest::addColumn<QStringList>("expected");

        // A typed empty optional. Streaming std::nullopt itself would give the cell another type
        // than the column's, and for the same reason the bodies below are wrapped in
        // std::optional.
        const std::optional<MessageBody> none;
        const Scanned plain{u"ann@shop.example"_s, u"Ann"_s, {}, u"Lunch"_s};
        // One phrase alone reports nothing; the next row shows that two do.
        QTest::newRow("one urgency phrase") << Scanned{u"a@x.example"_s, {}, {}, u"Security alert for you"_s} << none
                                            << QStringList() << QStringList();
        // The subject has "your account will be" before "suspended", yet the detail lists them the
        // other way round: matches follow the detector's list, not the text.
        QTest::newRow("two phrases in list order")
            << Scanned{u"a@x.example"_s, {}, {}, u"Your account will be suspended"_s} << none << QStringList()
            << QStringList{u"urgencyScam|warning|Multiple urgency phrases detected|Matched: suspended, your account will be"_s};
        // The sender's domain has the digit 1 where the brand has an l, so it does not count as
        // the brand's own.
        QTest::newRow("urgency then brand")
            << Scanned{u"service@paypa1.example"_s, {}, {}, u"PayPal: verify your account within 24 hours"_s} << none
            << QStringList()
            << QStringList{
                   u"urgencyScam|warning|Multiple urgency phrases detected|Matched: verify your account, within 24 hours"_s,
                   u"phishing|critical|Possible Paypal impersonation|Subject mentions paypal but sender domain is paypa1.example"_s};
        QTest::newRow("brand from its own domain in capitals")
            << Scanned{u"service@PayPal.COM"_s, {}, {}, u"Your PayPal receipt"_s} << none << QStringList() << QStringList();
        // Google comes first in the subject but Apple is reported first. Each brand found gives a
        // threat of its own.
        QTest::newRow("two brands in table order")
            << Scanned{u"news@tech.example"_s, {}, {}, u"Google and Apple news"_s} << none << QStringList()
            << QStringList{u"phishing|critical|Possible Apple impersonation|Subject mentions apple but sender domain is tech.example"_s,
                           u"phishing|critical|Possible Google impersonation|Subject mentions google but sender domain is tech.example"_s};
        // The mailboxes differ, ann and help, but only the domains are compared.
        QTest::newRow("reply-to another mailbox of the sender's domain")
            << Scanned{u"ann@shop.example"_s, {}, u"help@shop.example"_s, u"Order"_s} << none << QStringList()
            << QStringList();
        QTest::newRow("reply-to differing only in case")
            << Scanned{u"ann@shop.example"_s, {}, u"help@SHOP.example"_s, u"Order"_s} << none << QStringList()
            << QStringList();
        QTest::newRow("reply-to elsewhere")
            << Scanned{u"ann@shop.example"_s, {}, u"collect@elsewhere.example"_s, u"Order"_s} << none << QStringList()
            << QStringList{u"replyToMismatch|warning|Reply-To address differs from sender|From: shop.example, Reply-To: elsewhere.example"_s};
        // The subject names no brand, so the one threat expected comes from the display name
        // alone.
        QTest::newRow("display name of an official sender")
            << Scanned{u"help@helpdesk.example"_s, u"Apple Support Team"_s, {}, u"Your case"_s} << none << QStringList()
            << QStringList{u"spoofedSender|critical|Display name spoofing detected|Name 'Apple Support Team' but domain is helpdesk.example"_s};
        QTest::newRow("display name from the allowed domain in capitals")
            << Scanned{u"help@Apple.com"_s, u"Apple Support"_s, {}, u"Your case"_s} << none << QStringList()
            << QStringList();
        QTest::newRow("a bank names no one") << Scanned{u"info@mybank.example"_s, u"My Bank"_s, {}, u"Statement"_s}
                                             << none << QStringList() << QStringList();
        // For rows without a body, scan() plants a pixel and a link in the envelope itself, so the
        // empty expectation shows that those fields are ignored.
        QTest::newRow("without a body no content is looked at")
            << plain << none << QStringList() << QStringList();
        // The text holds both a link and a one-pixel image. Only the link is reported, as pixels
        // are looked for in the HTML body alone.
        QTest::newRow("text only: links but no pixels")
            << plain
            << std::optional(textBody(u"<a href=\"http://shop.example/login\">x</a><img width=\"1\" height=\"1\">"_s))
            << QStringList()
            << QStringList{u"suspiciousLink|warning|Suspicious link detected|URL: http://shop.example/login, Issues: nonHTTPS, suspiciousPath"_s};
        QTest::newRow("a one-pixel image, cut to 100 characters")
            << plain << std::optional(htmlBody(u"<p>Hi</p>"_s + kLongPixel)) << QStringList()
            << QStringList{u"trackingPixel|info|Email tracking pixel detected|"_s + kLongPixel.left(100)};
        // The quote after the 1 is optional in the expression spelled out in
        // trackingPixelsAreThoseOfTheWholeTextSearch, so width="1 already matches and the two
        // zeros fall to the rest of the tag.
        QTest::newRow("width 100 matches too")
            << plain << std::optional(htmlBody(u"<img src=\"a.png\" width=\"100\">"_s)) << QStringList()
            << QStringList{u"trackingPixel|info|Email tracking pixel detected|<img src=\"a.png\" width=\"100\">"_s};
        QTest::newRow("a style of 1px") << plain
                                        << std::optional(htmlBody(u"<img style=\"border:0; width: 1px\" src=x>"_s))
                                        << QStringList()
                                        << QStringList{u"trackingPixel|info|Email tracking pixel detected|<img style=\"border:0; width: 1px\" src=x>"_s};
        // Pixel matching is case-sensitive, unlike the domain comparisons above.
        QTest::newRow("a tag in capitals") << plain << std::optional(htmlBody(u"<IMG WIDTH=\"1\" HEIGHT=\"1\">"_s))
                                           << QStringList() << QStringList();
        // The body has sendgrid.net first and mailtrack.io twice. The result has mailtrack.io
        // first and once, so each listed tracker is reported at most once, in list order. The
        // images carry no size, so no pixel threat joins them.
        QTest::newRow("a tracker twice, two trackers in list order")
            << plain
            << std::optional(htmlBody(u"<img src=\"https://sendgrid.net/wf/open?u=1\"><img src=\"https://mailtrack.io/a\">"
                                      "<img src=\"https://mailtrack.io/b\">"_s))
            << QStringList()
            << QStringList{u"trackingPixel|info|Known tracking service detected|Domain: mailtrack.io"_s,
                           u"trackingPixel|info|Known tracking service detected|Domain: sendgrid.net/wf/open"_s};
        QTest::newRow("a breached domain, sender in capitals")
            << Scanned{u"news@LEAKY.example"_s, {}, {}, u"News"_s} << none << QStringList{u"leaky.example"_s}
            << QStringList{u"breachAlert|info|Sender's domain has known data breaches|Domain leaky.example appears in breach databases"_s};
        // The sender's domain is lowercased before the lookup, but the breached set keeps its
        // entries as given. "Leaky.example" can therefore never equal "leaky.example"; callers
        // must supply lower case.
        QTest::newRow("a breached domain kept with capitals never matches")
            << Scanned{u"news@leaky.example"_s, {}, {}, u"News"_s} << none << QStringList{u"Leaky.example"_s}
            << QStringList();
        QTest::newRow("an address without @ is its own domain")
            << Scanned{u"leaky.example"_s, {}, {}, u"News"_s} << none << QStringList{u"leaky.example"_s}
            << QStringList{u"breachAlert|info|Sender's domain has known data breaches|Domain leaky.example appears in breach databases"_s};
        // Fixes the overall order: urgency, brand, reply-to, display name, then links and pixels
        // from the body, and the breach alert last although it needs only the sender. New
        // detectors have to take a definite place in this list.
        QTest::newRow("every detector, in scan order")
            << Scanned{u"it@desk.example"_s, u"Microsoft Account"_s, u"x@drop.example"_s,
                       u"Microsoft: unusual activity, unauthorized sign-in"_s}
            << std::optional(htmlBody(u"<a href='http://1.2.3.4/'>x</a><img height=1 src=y>"_s))
            << QStringList{u"desk.example"_s}
            << QStringList{u"urgencyScam|warning|Multiple urgency phrases detected|Matched: unusual activity, unauthorized"_s,
                           u"phishing|critical|Possible Microsoft impersonation|Subject mentions microsoft but sender domain is desk.example"_s,
                           u"replyToMismatch|warning|Reply-To address differs from sender|From: desk.example, Reply-To: drop.example"_s,
                           u"spoofedSender|critical|Display name spoofing detected|Name 'Microsoft Account' but domain is desk.example"_s,
                           u"suspiciousLink|warning|Suspicious link detected|URL: http://1.2.3.4/, Issues: nonHTTPS, ipAddress"_s,
                           u"trackingPixel|info|Email tracking pixel detected|<img height=1 src=y>"_s,
                           u"breachAlert|info|Sender's domain has known data breaches|Domain desk.example appears in breach databases"_s};
    }
    void scan()
    {
        QFETCH(Scanned, message);
        QFETCH(std::optional<MessageBody>, body);
        QFETCH(QStringList, breached);
        QFETCH(QStringList, expected);
        SecuritySentinel sentinel(DatabaseManager::shared());
        sentinel.updateBreachedDomains(QSet<QString>(breached.begin(), breached.end()));
        MessageEnvelope envelope = envelopeOf(message);
        if (!body) {
            // The envelope's own body fields are not content to the scan.
            envelope.bodyHTML = u"<img width=\"1\" height=\"1\"><a href=\"http://1.2.3.4/\">x</a>"_s;
            envelope.bodyText = envelope.bodyHTML;
        }
        QCOMPARE(summaries(sentinel.scan(envelope, body)), expected);
    }

    // Bodies on which the pixel expression, left to search the whole text,
    // read to the end from every "<img", or once for each "width:1px" of a
    // quoted style: each took minutes.
    void trackingPixelsOnHostileBodies_data()
    {
        // The first body is 700,000 copies of a 13-character piece, about 9.1 million characters,
        // with an "<img" at the start of each. Without a '>' no tag closes, so nothing may be
        // reported.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unclosed tags, no '>'") << u"<img width=1 "_s.repeated(700000) << QStringList();
        // The only '>' lies inside the quoted style value, which the expression may read across.
        // Each "width:1px" after it then looks promising, but no '>' follows to end the tag, so
        // the right answer is none.
        QTest::newRow("an open style after the only '>'")
            << u"<img style=\">"_s + u"width:1px "_s.repeated(100000) << QStringList();
        // A tag runs to the next '>', and a further "<img" inside it does not start a new one. All
        // 200,000 pieces are thus one pixel, cut to 100 characters, and the short tag after it is
        // still found.
        const QString longTag = u"<img width=1 "_s.repeated(200000) + u"src=a>"_s;
        QTest::newRow("one long tag that closes")
            << u"<p>"_s + longTag + u"<img height='1'>"_s << QStringList{longTag.left(100), u"<img height='1'>"_s};
    }
    void trackingPixelsOnHostileBodies()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, expected);
        QCOMPARE(pixelsIn(SecuritySentinel(DatabaseManager::shared()), html), expected);
    }

    // The pixels found are those the expression finds over the whole text,
    // on bodies made of the expression's own pieces.
    void trackingPixelsAreThoseOfTheWholeTextSearch()
    {
        // The reference for what counts as a pixel: an "<img" tag with a width or height starting
        // with 1, or a style setting either to 1px. If the sentinel's rule changes, this copy has
        // to change with it. Outside the style value a match cannot cross a '>'; inside it, it
        // can.
        static const QRegularExpression whole(
            u"<img[^>]*(?:width\\s*=\\s*[\"']?1[\"']?|height\\s*=\\s*[\"']?1[\"']?|style\\s*=\\s*[\"'][^\"']*(?:width|height)\\s*:\\s*1px)[^>]*>"_s);
        // Fragments that only sometimes join into a tag. The longer ones, such as "width=1" and
        // the unclosed style, make real matches likelier, while "<im" and "<" give false starts
        // and the newline checks that a tag may span lines.
        const QStringList pieces{u"<img"_s, u"<img "_s, u" "_s, u"\n"_s, u"width"_s, u"height"_s, u"style"_s,
                                 u"="_s,    u"\""_s,   u"'"_s, u"1"_s,  u"px"_s,    u":"_s,      u"1px"_s,
                                 u">"_s,    u"x"_s,    u"<im"_s, u"<"_s, u"width=1"_s, u"style='width:1px"_s};
        // A fixed seed gives the same bodies on each run, so a failing one comes up again.
        QRandomGenerator random(20240611);
        QStringList bodies{kLongPixel, u"<img src=\"a.png\" width=\"100\">"_s,
                           u"<img style=\"border:0; width: 1px\" src=x>"_s, u"<a href='x'>x</a><img height=1 src=y>"_s};
        for (int i = 0; i < 4000; ++i) {
            QString body;
            // The upper bound is exclusive, so a body has 1 to 15 pieces.
            for (int n = int(random.bounded(1, 16)); n > 0; --n)
                body += pieces.at(random.bounded(pieces.size()));
            bodies.append(body);
        }
        const SecuritySentinel sentinel(DatabaseManager::shared());
        for (const QString &body : std::as_const(bodies)) {
            QStringList expected;
            // globalMatch goes left to right without overlaps, so the expected list has the order
            // of the text. The cut to 100 mirrors the detail the sentinel reports.
            for (auto it = whole.globalMatch(body); it.hasNext();)
                expected.append(it.next().captured(0).left(100));
            QVERIFY2(pixelsIn(sentinel, body) == expected, qPrintable(body));
        }
    }

    // Goes through the awaitable scanIncoming rather than scan. The subject names two brands so
    // that there are two threats whose IDs can be compared.
    void everyThreatNamesItsMessageUnderAFreshID()
    {
        SecuritySentinel sentinel(DatabaseManager::shared());
        MessageEnvelope envelope = envelopeOf({u"a@x.example"_s, {}, {}, u"Apple and Amazon"_s});
        envelope.id = u"row-7"_s;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const QList<SecurityThreat> threats = test::awaitTask(sentinel.scanIncoming(envelope, std::nullopt));
        // QCOMPARE leaves the method on failure, so at(0) and at(1) below are reached only with
        // two entries.
        QCOMPARE(threats.size(), 2);
        static const QRegularExpression upperUuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
        for (const SecurityThreat &t : threats) {
            QVERIFY2(upperUuid.match(t.id).hasMatch(), qPrintable(t.id));
            QCOMPARE(t.messageID, u"row-7"_s);
            // The extra millisecond at the lower end admits a time that was rounded down when it
            // was recorded.
            QVERIFY(t.detectedAt >= before.addMSecs(-1) && t.detectedAt <= QDateTime::currentDateTimeUtc());
        }
        QVERIFY(threats.at(0).id != threats.at(1).id);
    }

    // The expected values follow a simple sum: 0.1 for a sender not known as safe, plus 0.15 for
    // each distinct word found. Two words give 0.1 + 0.30 = 0.4, and six give 0.1 + 0.90 = 1.0. A
    // safe sender without such words scores 0, and a blocked one scores 1 whatever the subject.
    void riskScore_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<float>("expected");
        QTest::newRow("safe sender, no word") << u"ann@home.example"_s << u"Lunch"_s << 0.0f;
        QTest::newRow("safe sender in capitals") << u"ann@HOME.Example"_s << u"Lunch"_s << 0.0f;
        QTest::newRow("another sender") << u"bob@else.example"_s << u"Lunch"_s << 0.1f;
        QTest::newRow("two words") << u"bob@else.example"_s << u"URGENT: please verify"_s << 0.4f;
        // The word occurs twice but adds 0.15 once: 0.1 + 0.15 = 0.25.
        QTest::newRow("a word inside a longer one, counted once")
            << u"bob@else.example"_s << u"Suspended, suspended!"_s << 0.25f;
        QTest::newRow("six words") << u"bob@else.example"_s
                                   << u"Urgent: verify, suspend, confirm, expired, immediately"_s << 1.0f;
        QTest::newRow("blocked") << u"x@phish.example"_s << u"Hello"_s << 1.0f;
        QTest::newRow("blocked in capitals") << u"x@PHISH.EXAMPLE"_s << u"Hello"_s << 1.0f;
        // This domain is in both sets, and the block wins.
        QTest::newRow("blocked and safe") << u"x@both.example"_s << u"Hello"_s << 1.0f;
        // Without an @ the whole address is taken as the domain, which is in the safe set.
        QTest::newRow("no @, no subject") << u"home.example"_s << QString() << 0.0f;
    }
    void riskScore()
    {
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(float, expected);
        SecuritySentinel sentinel(DatabaseManager::shared());
        // Entries are given with capitals while most rows use lower case, so the scores also
        // depend on both sets ignoring case.
        sentinel.addSafeDomains({u"Home.Example"_s, u"both.example"_s});
        sentinel.addBlockedDomains({u"Phish.Example"_s, u"both.example"_s});
        const float score = sentinel.riskScore(envelopeOf({from, {}, {}, subject}));
        // Sums of 0.1 and 0.15 are not exact in binary floating point, hence a tolerance instead
        // of equality.
        QVERIFY2(std::abs(score - expected) < 1e-5f, qPrintable(QString::number(score)));
    }

    // The two kinds of set behave differently. Adding safe domains extends the set and lowercases
    // the entries; updating breached domains replaces the whole set and keeps the spelling it was
    // given.
    void domainSetsGrowOrAreReplaced()
    {
        SecuritySentinel sentinel(DatabaseManager::shared());
        sentinel.addSafeDomains({u"A.example"_s});
        sentinel.addSafeDomains({u"b.example"_s});
        QCOMPARE(sentinel.safeDomains(), (QSet<QString>{u"a.example"_s, u"b.example"_s}));
        sentinel.updateBreachedDomains({u"One.example"_s});
        sentinel.updateBreachedDomains({u"Two.example"_s});
        QCOMPARE(sentinel.breachedDomains(), QSet<QString>{u"Two.example"_s});
        // Stored in lower case this time, because the lookups below lowercase only the address
        // they are asked about. They take a full address or a bare domain.
        sentinel.updateBreachedDomains({u"two.example"_s});
        QVERIFY(sentinel.checkBreachStatus(u"Me@TWO.example"_s));
        QVERIFY(sentinel.checkBreachStatus(u"TWO.example"_s));
        QVERIFY(!sentinel.checkBreachStatus(u"me@one.example"_s));
    }
};

ORVANE_TEST_CLASS(IncomingScanTests)
#include "IncomingScanTests.moc"
