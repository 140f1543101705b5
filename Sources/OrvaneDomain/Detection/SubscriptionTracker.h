#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/Decimal.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneDomain/Detection/DetectedSubscription.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class DatabaseManager;
class DateProvider;

namespace net {
class EphemeralHTTPSession;
}

namespace subscriptiondetail {
// The unsubscribe link of a body's text: the first anchor whose href names
// one, else the first bare link that does.
std::optional<QString> unsubscribeLinkIn(const QString &text);
} // namespace subscriptiondetail

// Remembers every sender recognised as a subscription (newsletters, shops,
// services, social networks): how often it mails, how much of it is read,
// what it costs and how to unsubscribe. Each record is one row of the
// `subscriptions` table, which the agent's tool server reads, so every change
// to a record is saved as it is made.
//
// Lives on the program's main loop like every service; its operations may
// interleave at each co_await. processMessage and loadFromDatabase are
// virtual so that a stand-in can take its place in the pipeline and
// start-up.
class SubscriptionTracker : public std::enable_shared_from_this<SubscriptionTracker> {
public:
    struct Services {
        // "Now" of the records' update times and of the load's defaults.
        // None: the system clock.
        std::shared_ptr<const DateProvider> dates;
        // The certificate set-up of the unsubscribe requests.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    };

    // `database`: where the senders' records are kept and loaded from.
    explicit SubscriptionTracker(DatabaseManager &database);
    SubscriptionTracker(DatabaseManager &database, Services services);
    virtual ~SubscriptionTracker();
    SubscriptionTracker(const SubscriptionTracker &) = delete;
    SubscriptionTracker &operator=(const SubscriptionTracker &) = delete;

    static const QLoggingCategory &logger();

    // Counts one message of its sender when it looks like a subscription
    // (an unsubscribe header or link, a marker in the address or subject,
    // or a third message seen this run) and saves the sender's record. The
    // same envelope offered again (without its body first, then with it)
    // counts once: the repeat only adds the header, link and cost its body
    // shows. Never throws.
    virtual orvane::Task<> processMessage(MessageEnvelope envelope, std::optional<MessageBody> body, bool wasRead,
                                          QString accountID = QString());
    // processMessage for each envelope of a batch without bodies, with its
    // own read flag, the changed records saved in one transaction: what the
    // pipeline hands over, a page of new mail at a time.
    virtual orvane::Task<> processMessages(QList<MessageEnvelope> envelopes, QString accountID);

    // Most recently received first.
    QList<DetectedSubscription> allSubscriptions() const;
    QList<DetectedSubscription> subscriptions(SubscriptionStatus status) const;
    // The active candidates, least read first.
    QList<DetectedSubscription> unsubscribeCandidates() const;
    SubscriptionSummary summary() const;

    // Tries the one-click request of the stored List-Unsubscribe header,
    // then a visit of the body's unsubscribe link, each only to an https
    // address whose host and resolved addresses are public; redirects are
    // not followed. A success marks the record unsubscribed and saves it.
    orvane::Task<UnsubscribeResult> unsubscribe(QString subscriptionID);

    // Each finds the record under the address lower-cased, changes it and
    // saves it; an address without a record changes nothing.
    orvane::Task<> markUnsubscribed(QString senderEmail);
    orvane::Task<> mute(QString senderEmail, bool muted);
    orvane::Task<> setCost(QString senderEmail, Decimal monthlyCost);

    // Puts each record under its own senderEmail, unchanged; in memory only.
    void loadSubscriptions(const QList<DetectedSubscription> &records);
    // INSERT OR REPLACE of the record's row; a failure is logged only.
    orvane::Task<> saveSubscription(DetectedSubscription subscription);
    // The same for several records in one transaction; a record whose row
    // is refused is logged and the others are saved.
    orvane::Task<> saveSubscriptions(QList<DetectedSubscription> subscriptions);
    // Adds every stored row to the records (a row's key is its senderEmail
    // as stored); a failure is logged and leaves the records as they were.
    virtual orvane::Task<> loadFromDatabase();

private:
    QDateTime now() const;
    // Counts the message into its sender's record; the key of the record it
    // changed, none when it is no subscription message.
    std::optional<QString> countMessage(const MessageEnvelope &envelope, const std::optional<MessageBody> &body,
                                        bool wasRead, const QString &accountID);
    bool isLikelySubscription(const MessageEnvelope &envelope, const QString &senderDomain) const;
    SubscriptionCategory categorize(const MessageEnvelope &envelope, const QString &senderDomain,
                                    const std::optional<MessageBody> &body) const;
    DetectedSubscription::EmailFrequency detectFrequency(const QString &key) const;
    static qint64 estimatedMonthlyMessages(DetectedSubscription::EmailFrequency frequency);
    static std::optional<QString> extractUnsubscribeLink(const MessageBody &body);
    static std::optional<Decimal> extractCost(const std::optional<MessageBody> &body);
    orvane::Task<UnsubscribeResult> attemptListUnsubscribe(QString header, QString subscriptionID);
    orvane::Task<UnsubscribeResult> attemptLinkUnsubscribe(QString url, QString subscriptionID);
    // Changes the record under `key` when there is one, stamps and saves it.
    orvane::Task<> editRecord(QString key, std::function<void(DetectedSubscription &)> change);
    net::EphemeralHTTPSession &session();

    DatabaseManager &m_database;
    Services m_services;
    QHash<QString, DetectedSubscription> m_subscriptions;
    // What the frequency needs of a sender's message dates this run: how
    // many there are and the span of the valid ones. The mean gap between
    // neighbours of the sorted dates is that span over one fewer than the
    // count (an undated message adds a gap of nothing), so no list of dates
    // is kept and sorted again for every message of a sender.
    struct SenderDates {
        qint64 count = 0;
        QDateTime earliest;
        QDateTime latest;
    };
    QHash<QString, SenderDates> m_messageDates;
    // The envelopes whose date is in m_messageDates, and those counted in a
    // record, this run.
    QSet<QString> m_datedMessages;
    QSet<QString> m_countedMessages;
    std::unique_ptr<net::EphemeralHTTPSession> m_session;
};

} // namespace orvane
