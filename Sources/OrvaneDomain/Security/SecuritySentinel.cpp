/*
 * Scans a message with fixed phrase tables, a tag pattern and domain sets held in memory, and
 * rates senders by the same means. scanIncoming() wraps scan(), which runs the detectors one after
 * another and joins their findings; each finding is built by makeThreat(). The detectors are const
 * and keep nothing between messages. What they share is the breached-domain set, while riskScore()
 * reads the safe and blocked sets, so a change to a set affects the messages looked at afterwards.
 */
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include "OrvaneDomain/Security/SecuritySentinelThreats.h"

#include "OrvaneCore/Text/TagPattern.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneNetwork/Breach/HIBPClient.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <array>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Subject phrases that press for action; one alone is ordinary mail.
const std::array<QString, 10> kUrgencyPhrases{
    u"verify your account"_s, u"suspended"_s,          u"unusual activity"_s,       u"confirm your identity"_s,
    u"security alert"_s,      u"unauthorized"_s,       u"click here immediately"_s, u"your account will be"_s,
    u"within 24 hours"_s,     u"within 48 hours"_s,
};

// One row of the tables below. Both word and domains must be lower case, because they are compared
// with lower-cased text.
struct Brand {
    QString word;
    QStringList domains;
};

// Brands that phishing names most, with the domains each really sends
// from; walked in this order.
const std::array<Brand, 6> &brands()
{
    static const std::array<Brand, 6> table{{
        {u"apple"_s, {u"apple.com"_s, u"icloud.com"_s}},
        {u"microsoft"_s, {u"microsoft.com"_s, u"outlook.com"_s, u"hotmail.com"_s}},
        {u"google"_s, {u"google.com"_s, u"gmail.com"_s}},
        {u"amazon"_s, {u"amazon.com"_s, u"amazon.ca"_s}},
        {u"paypal"_s, {u"paypal.com"_s}},
        {u"netflix"_s, {u"netflix.com"_s}},
    }};
    return table;
}

// Display names that claim an official sender, with the domains allowed
// to use them. A phrase with no domain ("bank") names no one in
// particular, so it never fires.
const std::array<Brand, 4> &displayNames()
{
    // Domains are taken from brands() by position, so reordering that table changes who may use
    // these names. Only the first domain counts: "Microsoft Account" is accepted from
    // microsoft.com but not from outlook.com.
    static const std::array<Brand, 4> table{{
        {u"apple support"_s, {brands()[0].domains.first()}},
        {u"microsoft account"_s, {brands()[1].domains.first()}},
        {u"google security"_s, {brands()[2].domains.first()}},
        {u"bank"_s, {}},
    }};
    return table;
}

// Tracking services by the host (and path) their beacons load from.
const std::array<QString, 10> kTrackerStrings{
    u"mailtrack.io"_s,   u"readnotify.com"_s, u"getnotify.com"_s,       u"yesware.com"_s,     u"bananatag.com"_s,
    u"streak.com"_s,     u"mixmax.com"_s,     u"mailchimp.com/track"_s, u"list-manage.com"_s, u"sendgrid.net/wf/open"_s,
};

// Subject words that raise a sender's risk, 0.15 each.
const std::array<QString, 8> kRiskWords{
    u"urgent"_s,  u"verify"_s,      u"suspend"_s,         u"confirm"_s,
    u"expired"_s, u"immediately"_s, u"action required"_s, u"security alert"_s,
};

// Gives a brand word its form for the description: "paypal" becomes "Paypal".
QString capitalised(const QString &word)
{
    return word.left(1).toUpper() + word.mid(1).toLower();
}

} // namespace

// Stamps each finding with a new upper-case UUID and the current UTC time, so scanning a message
// twice gives threats with different ids.
SecurityThreat makeThreat(const QString &messageID, SecurityThreat::ThreatType type, SecurityThreat::Severity severity,
                          const QString &description, const QString &detail)
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
            messageID,
            type,
            severity,
            description,
            detail,
            QDateTime::currentDateTimeUtc()};
}

SecuritySentinel::SecuritySentinel(DatabaseManager &database) : SecuritySentinel(database, Options()) {}

// Defined here, where HIBPClient is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
SecuritySentinel::~SecuritySentinel() = default;

// m_ownBreachClient is declared before m_breachClient and so is set first, which the get() below
// relies on. A client or notification centre passed in is not owned and must outlive the sentinel.
SecuritySentinel::SecuritySentinel(DatabaseManager &database, Options options)
    : m_ownBreachClient(options.breachClient ? nullptr : std::make_unique<HIBPClient>()),
      m_breachClient(options.breachClient ? options.breachClient : m_ownBreachClient.get()),
      m_clock(options.clock ? std::move(options.clock) : net::ContinuousClock::system()),
      m_database(&database),
      m_notifications(options.notifications ? options.notifications : &NotificationCenter::defaultCenter())
{
}

QString SecuritySentinel::domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // Letter case is kept, so threat details can show the domain as received; callers lower-case
    // it before comparing.
    return at < 0 ? address : address.mid(at + 1);
}

orvane::Task<QList<SecurityThreat>> SecuritySentinel::scanIncoming(MessageEnvelope envelope,
                                                                   std::optional<MessageBody> body)
{
    // Nothing is awaited: the scan runs in one go. The parameters are taken by value, so the
    // coroutine's frame owns what it reads.
    co_return scan(envelope, body);
}

QList<SecurityThreat> SecuritySentinel::scan(const MessageEnvelope &envelope,
                                             const std::optional<MessageBody> &body) const
{
    QList<SecurityThreat> threats = detectPhishing(envelope);
    if (std::optional<SecurityThreat> spoofed = detectSpoofing(envelope))
        threats.append(*spoofed);
    if (body) {
        // One text is scanned for links: the HTML when there is one, else the plain text. Pixels
        // are sought in HTML alone.
        threats.append(scanLinks(body->htmlBody.value_or(body->textBody.value_or(QString())), envelope.id));
        if (body->htmlBody)
            threats.append(detectTrackingPixels(*body->htmlBody, envelope.id));
    }
    if (std::optional<SecurityThreat> breached = checkBreachedDomain(envelope.fromAddress, envelope.id))
        threats.append(*breached);
    return threats;
}

QList<SecurityThreat> SecuritySentinel::detectPhishing(const MessageEnvelope &envelope) const
{
    QList<SecurityThreat> threats;
    // Phrases and brand words are lower case, so the subject has to be as well; a missing subject
    // becomes empty text and matches none of them.
    const QString subject = envelope.subject.value_or(QString()).toLower();
    const QString senderDomain = domainOf(envelope.fromAddress);
    const QString sender = senderDomain.toLower();

    QStringList matched;
    for (const QString &phrase : kUrgencyPhrases) {
        if (subject.contains(phrase))
            matched.append(phrase);
    }
    // Phrases count separately even where they adjoin: "Your account will be suspended" holds two
    // and gives a warning, "Suspended" alone gives none. However many match, they make one threat,
    // listed in table order.
    if (matched.size() >= 2)
        threats.append(makeThreat(envelope.id, SecurityThreat::ThreatType::urgencyScam, SecurityThreat::Severity::warning,
                                  u"Multiple urgency phrases detected"_s, u"Matched: "_s + matched.join(u", "_s)));

    for (const Brand &brand : brands()) {
        // Sender domains are compared whole, so a subdomain passes only if listed itself. Each
        // brand is judged on its own, and a subject naming two can give two threats.
        if (subject.contains(brand.word) && !brand.domains.contains(sender))
            threats.append(makeThreat(envelope.id, SecurityThreat::ThreatType::phishing,
                                      SecurityThreat::Severity::critical,
                                      u"Possible "_s + capitalised(brand.word) + u" impersonation"_s,
                                      u"Subject mentions "_s + brand.word + u" but sender domain is "_s + senderDomain));
    }

    if (!envelope.replyToAddresses.isEmpty()) {
        // Only the first Reply-To address is compared. Letter case is ignored: Example.com and
        // example.com agree.
        const QString replyDomain = domainOf(envelope.replyToAddresses.first().address);
        if (replyDomain.toLower() != sender)
            threats.append(makeThreat(envelope.id, SecurityThreat::ThreatType::replyToMismatch,
                                      SecurityThreat::Severity::warning, u"Reply-To address differs from sender"_s,
                                      u"From: "_s + senderDomain + u", Reply-To: "_s + replyDomain));
    }
    return threats;
}

std::optional<SecurityThreat> SecuritySentinel::detectSpoofing(const MessageEnvelope &envelope) const
{
    const QString senderDomain = domainOf(envelope.fromAddress);
    const QString sender = senderDomain.toLower();
    const QString asReceived = envelope.fromName.value_or(QString());
    const QString name = asReceived.toLower();
    for (const Brand &entry : displayNames()) {
        // The first entry that fails ends the search, so a message gets at most one spoofing
        // threat. For instance, "Apple Support" writing from example.org is reported as critical.
        if (name.contains(entry.word) && !entry.domains.isEmpty() && !entry.domains.contains(sender))
            return makeThreat(envelope.id, SecurityThreat::ThreatType::spoofedSender, SecurityThreat::Severity::critical,
                              u"Display name spoofing detected"_s,
                              u"Name '"_s + asReceived + u"' but domain is "_s + senderDomain);
    }
    return std::nullopt;
}

QList<SecurityThreat> SecuritySentinel::detectTrackingPixels(const QString &html, const QString &messageID) const
{
    // Written lower case on purpose: the pattern matches the tags as most
    // senders write them and nothing else.
    static const QRegularExpression pixel(
        uR"(<img[^>]*(?:width\s*=\s*["']?1["']?|height\s*=\s*["']?1["']?|style\s*=\s*["'][^"']*(?:width|height)\s*:\s*1px)[^>]*>)"_s);
    QList<SecurityThreat> threats;
    // Tried only where a tag opens: over the whole body, every "<img" of a
    // body with no '>' read on to its end.
    TagPattern::forEachMatch(pixel, html, u"<img", [&](const QRegularExpressionMatch &match) {
        // The tag is cut to 100 characters, as its address can be very long.
        threats.append(makeThreat(messageID, SecurityThreat::ThreatType::trackingPixel, SecurityThreat::Severity::info,
                                  u"Email tracking pixel detected"_s, perceived::prefix(match.captured(0), 100)));
        return true;
    });
    // Looked for anywhere in the HTML, with exact letter case, and reported once per service
    // however often it occurs. A one-pixel image loaded from streak.com therefore gives two
    // threats, one from the pattern and one from here.
    for (const QString &tracker : kTrackerStrings) {
        if (html.contains(tracker))
            threats.append(makeThreat(messageID, SecurityThreat::ThreatType::trackingPixel, SecurityThreat::Severity::info,
                                      u"Known tracking service detected"_s, u"Domain: "_s + tracker));
    }
    return threats;
}

std::optional<SecurityThreat> SecuritySentinel::checkBreachedDomain(const QString &sender, const QString &messageID) const
{
    const QString domain = domainOf(sender).toLower();
    // Depends on the set holding lower-case names, as only the sender's side is lowered here.
    if (!m_breachedDomains.contains(domain))
        return std::nullopt;
    return makeThreat(messageID, SecurityThreat::ThreatType::breachAlert, SecurityThreat::Severity::info,
                      u"Sender's domain has known data breaches"_s,
                      u"Domain "_s + domain + u" appears in breach databases"_s);
}

float SecuritySentinel::riskScore(const MessageEnvelope &envelope) const
{
    const QString domain = domainOf(envelope.fromAddress).toLower();
    // Blocking outranks everything: a domain in both sets scores 1.0.
    if (m_blockedDomains.contains(domain))
        return 1.0f;
    float score = m_safeDomains.contains(domain) ? 0.0f : 0.1f;
    const QString subject = envelope.subject.value_or(QString()).toLower();
    for (const QString &word : kRiskWords) {
        // Words are found inside longer ones, so "suspended" counts as "suspend". "Urgent: verify
        // now" from an unknown sender gives 0.1 + 2 × 0.15 = 0.4, from a safe one 0.3.
        if (subject.contains(word))
            score += 0.15f;
    }
    // All eight words from an unknown sender would add up to 1.3, hence the cap.
    return std::min(score, 1.0f);
}

void SecuritySentinel::addSafeDomains(const QSet<QString> &domains)
{
    // Adds to what is there; lower-casing on entry is what lets lookups match.
    for (const QString &domain : domains)
        m_safeDomains.insert(domain.toLower());
}

void SecuritySentinel::addBlockedDomains(const QSet<QString> &domains)
{
    for (const QString &domain : domains)
        m_blockedDomains.insert(domain.toLower());
}

void SecuritySentinel::updateBreachedDomains(const QSet<QString> &domains)
{
    // Domains gathered by checkAllAccounts() are dropped unless included. Entries must already be
    // lower case, or lookups will not find them.
    m_breachedDomains = domains;
}

bool SecuritySentinel::checkBreachStatus(const QString &email) const
{
    // Consults only the set in memory; no request is made.
    return m_breachedDomains.contains(domainOf(email).toLower());
}

} // namespace orvane
