#pragma once

#include "OrvaneCore/Foundation/Decimal.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

enum class SubscriptionStatus { active, unsubscribed, ignored, paused };

enum class SubscriptionCategory { newsletter, marketing, transactional, social, financial, service, news, other };

// One sender that mails the user like a newsletter, a shop, a service or a
// social network, as the subscription tracker keeps it.
struct DetectedSubscription {
    enum class EmailFrequency { daily, weekdays, weekly, biweekly, monthly, occasional, burst, unknown };

    QString id;
    QString accountID;
    // The sender address, lower-cased: the tracker's key.
    QString senderEmail;
    std::optional<QString> senderName;
    QString senderDomain;
    SubscriptionCategory category = SubscriptionCategory::other;
    SubscriptionStatus status = SubscriptionStatus::active;
    EmailFrequency frequency = EmailFrequency::unknown;
    QDateTime firstSeenDate;
    QDateTime lastReceivedDate;
    qint64 messageCount = 0;
    qint64 readCount = 0;
    std::optional<QString> unsubscribeLink;
    std::optional<QString> listUnsubscribeHeader;
    // No currency is kept with it.
    std::optional<Decimal> estimatedMonthlyCost;
    std::optional<QString> notes;
    bool isMuted = false;
    QDateTime updatedAt;

    // 0 without messages; single precision, as the candidate rule compares.
    float readRate() const;
    // Read less than a tenth of the time over at least five messages.
    bool isUnsubscribeCandidate() const;

    // The keys are the field names; absent optional fields are left out.
    // Dates are seconds since 2001-01-01T00:00:00Z, the cost its plain text.
    QByteArray toJson() const;
    // Throws JsonDecodingError when a required key is missing, a value has
    // the wrong type or an enumeration text names no case.
    static DetectedSubscription fromJson(const QByteArray &json);

    bool operator==(const DetectedSubscription &) const = default;
};

// The outcome of one unsubscribe attempt.
struct UnsubscribeResult {
    enum class UnsubscribeMethod { listUnsubscribeHeader, unsubscribeLink, manual };

    QString subscriptionID;
    UnsubscribeMethod method = UnsubscribeMethod::manual;
    bool success = false;
    // The message for the user when `success` is false.
    std::optional<QString> error;

    bool operator==(const UnsubscribeResult &) const = default;
};

// Totals over the tracked senders.
struct SubscriptionSummary {
    struct TopSender {
        QString sender;
        qint64 count = 0;
        bool operator==(const TopSender &) const = default;
    };

    qint64 totalSubscriptions = 0;
    qint64 activeSubscriptions = 0;
    qint64 unsubscribedCount = 0;
    qint64 totalMonthlyVolume = 0;
    Decimal estimatedMonthlyCost;
    QList<TopSender> topSenders;
    QList<DetectedSubscription> unsubscribeCandidates;
};

template<>
struct EnumText<SubscriptionStatus> {
    using S = SubscriptionStatus;
    static constexpr std::pair<S, std::string_view> cases[] = {
        {S::active, "active"}, {S::unsubscribed, "unsubscribed"}, {S::ignored, "ignored"}, {S::paused, "paused"}};
};

template<>
struct EnumText<SubscriptionCategory> {
    using C = SubscriptionCategory;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::newsletter, "newsletter"}, {C::marketing, "marketing"}, {C::transactional, "transactional"},
        {C::social, "social"},         {C::financial, "financial"}, {C::service, "service"},
        {C::news, "news"},             {C::other, "other"}};
};

template<>
struct EnumText<DetectedSubscription::EmailFrequency> {
    using F = DetectedSubscription::EmailFrequency;
    static constexpr std::pair<F, std::string_view> cases[] = {
        {F::daily, "daily"},           {F::weekdays, "weekdays"}, {F::weekly, "weekly"},
        {F::biweekly, "biweekly"},     {F::monthly, "monthly"},   {F::occasional, "occasional"},
        {F::burst, "burst"},           {F::unknown, "unknown"}};
};

template<>
struct EnumText<UnsubscribeResult::UnsubscribeMethod> {
    using M = UnsubscribeResult::UnsubscribeMethod;
    static constexpr std::pair<M, std::string_view> cases[] = {{M::listUnsubscribeHeader, "listUnsubscribeHeader"},
                                                               {M::unsubscribeLink, "unsubscribeLink"},
                                                               {M::manual, "manual"}};
};

template<>
struct json::Record<DetectedSubscription> {
    using S = DetectedSubscription;
    static constexpr auto fields = std::tuple{
        json::field("id", &S::id),
        json::field("accountID", &S::accountID),
        json::field("senderEmail", &S::senderEmail),
        json::field("senderName", &S::senderName),
        json::field("senderDomain", &S::senderDomain),
        json::field("category", &S::category),
        json::field("status", &S::status),
        json::field("frequency", &S::frequency),
        json::field("firstSeenDate", &S::firstSeenDate),
        json::field("lastReceivedDate", &S::lastReceivedDate),
        json::field("messageCount", &S::messageCount),
        json::field("readCount", &S::readCount),
        json::field("unsubscribeLink", &S::unsubscribeLink),
        json::field("listUnsubscribeHeader", &S::listUnsubscribeHeader),
        json::field("estimatedMonthlyCost", &S::estimatedMonthlyCost),
        json::field("notes", &S::notes),
        json::field("isMuted", &S::isMuted),
        json::field("updatedAt", &S::updatedAt),
    };
};

} // namespace orvane
