#pragma once

#include "OrvaneDomain/Security/IncomingMailScanner.h"
#include "OrvaneDomain/Security/LinkSafetyResult.h"
#include "OrvaneDomain/Security/SecurityThreat.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

class DatabaseManager;
class HIBPClient;
class NotificationCenter;

namespace net {
class ContinuousClock;
}

// Guards the user against incoming mail: scans each new message for
// phishing, display-name spoofing, suspicious links, tracking pixels and
// senders from breached domains, rates senders and links, and looks the
// user's own addresses up in the breach-lookup service.
//
// One per desktop program, on the main loop; the scans are synchronous and
// touch nothing but the message and the three domain sets, so a breach
// check may only interleave with them at its own waits. Domain names have
// no letter case: every comparison lower-cases both sides.
class SecuritySentinel final : public IncomingMailScanner {
public:
    struct Options {
        // A client of the sentinel's own when none is given: the breach
        // check is its only user.
        HIBPClient *breachClient = nullptr;
        // The wait between two addresses of a breach check; the system's
        // continuous clock when none is given.
        std::shared_ptr<net::ContinuousClock> clock;
        // Where orvBreachDetected is posted; the default centre when none.
        NotificationCenter *notifications = nullptr;
    };

    // `database`: where the breach check stores the breaches it finds.
    explicit SecuritySentinel(DatabaseManager &database);
    SecuritySentinel(DatabaseManager &database, Options options);
    ~SecuritySentinel() override;

    // Sender domains trusted by riskScore(), and domains treated as known
    // phishing by riskScore() and checkLink(); entries lower case.
    const QSet<QString> &safeDomains() const { return m_safeDomains; }
    const QSet<QString> &blockedDomains() const { return m_blockedDomains; }
    // Domains seen in breach data; grown by checkAllAccounts().
    const QSet<QString> &breachedDomains() const { return m_breachedDomains; }

    // The threats found in one message, in a fixed order: urgency, brand
    // impersonation, Reply-To, display name, links, pixels and trackers,
    // breached sender domain. Without a body only the envelope is looked at.
    orvane::Task<QList<SecurityThreat>> scanIncoming(MessageEnvelope envelope,
                                                     std::optional<MessageBody> body) override;
    QList<SecurityThreat> scan(const MessageEnvelope &envelope, const std::optional<MessageBody> &body) const;

    // 0.0 (trusted sender, calm subject) to 1.0 (blocked sender, or a
    // subject full of pressure words).
    float riskScore(const MessageEnvelope &envelope) const;

    LinkSafetyResult checkLink(const QString &link) const;

    void addSafeDomains(const QSet<QString> &domains);
    void addBlockedDomains(const QSet<QString> &domains);
    // Replaces the set with `domains` as given.
    void updateBreachedDomains(const QSet<QString> &domains);

    // Whether the address's domain appeared in a breach this process saw.
    bool checkBreachStatus(const QString &email) const;
    // Looks every address up in turn, stores each reported breach as a
    // breach_alerts row, and posts orvBreachDetected with the run's total
    // when there was any. An address whose lookup or write fails is logged
    // and skipped; nothing fails as a whole.
    orvane::Task<> checkAllAccounts(QStringList emails, QString apiKey);

    // The text after the last "@", the whole address without one.
    static QString domainOf(const QString &address);
    // Where the weekly breach check keeps the time of its last run.
    static QString breachLastCheckDateKey() { return QStringLiteral("orvane.hibp.lastCheckDate"); }
    // The secret-store item of the breach-lookup key.
    static QString breachAPIKeyItem() { return QStringLiteral("hibp.api_key"); }

private:
    QList<SecurityThreat> detectPhishing(const MessageEnvelope &envelope) const;
    std::optional<SecurityThreat> detectSpoofing(const MessageEnvelope &envelope) const;
    QList<SecurityThreat> scanLinks(const QString &content, const QString &messageID) const;
    QList<SecurityThreat> detectTrackingPixels(const QString &html, const QString &messageID) const;
    std::optional<SecurityThreat> checkBreachedDomain(const QString &sender, const QString &messageID) const;
    static bool containsHomoglyphs(const QString &text);

    std::unique_ptr<HIBPClient> m_ownBreachClient;
    HIBPClient *m_breachClient;
    std::shared_ptr<net::ContinuousClock> m_clock;
    DatabaseManager *m_database;
    NotificationCenter *m_notifications;
    QSet<QString> m_safeDomains;
    QSet<QString> m_blockedDomains;
    QSet<QString> m_breachedDomains;
};

} // namespace orvane
