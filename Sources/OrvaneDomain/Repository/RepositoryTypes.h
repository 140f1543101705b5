#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The small value records that repository queries answer with. Records of
// whole table rows (Message, Account, Contact, ...) belong to the record
// layer; these are the shapes of hand-picked columns and aggregates.
namespace orvane {

// The number of rows a message list answers when its caller names no limit.
inline constexpr int defaultMessagePageLimit = 500;

// The colour flag of a message; its raw text is stored in messages.flagColor.
// The display names are categories, not colour names.
enum class FlagColor { red, orange, yellow, green, blue, purple };

template<>
struct EnumText<FlagColor> {
    static constexpr std::pair<FlagColor, std::string_view> cases[] = {
        {FlagColor::red, "red"},
        {FlagColor::orange, "orange"},
        {FlagColor::yellow, "yellow"},
        {FlagColor::green, "green"},
        {FlagColor::blue, "blue"},
        {FlagColor::purple, "purple"},
    };
};

QString displayName(FlagColor flag);
// "#" and six upper-case hexadecimal digits.
QString colorHex(FlagColor flag);

// One message hit of the quick search.
struct SearchHit {
    QString id;
    QString accountID;
    std::optional<QString> subject;
    QString fromAddress;
    std::optional<QString> fromName;
    std::optional<QString> snippet;
    QDateTime date;
    bool isRead = false;
};

// One sender hit of the quick search.
struct ContactHit {
    QString email;
    std::optional<QString> name;
};

struct QuickSearchResult {
    QList<SearchHit> messages;
    QList<ContactHit> contacts;
};

// How often one label occurs in the messages of one account.
struct AccountLabel {
    QString accountID;
    QString label;
    qint64 count = 0;
};

// Analytics rows. Days are UTC calendar days as "YYYY-MM-DD".
struct DailyCount {
    QString date;
    qint64 count = 0;
};

struct SenderCount {
    QString address;
    std::optional<QString> name;
    qint64 count = 0;
};

struct ResponseTimeBucket {
    QString label;
    qint64 count = 0;
};

struct ReadRate {
    QString date;
    double rate = 0.0;
};

// A sender waiting for the screener's decision and how many of its messages
// are held.
struct PendingScreenerSender {
    QString senderEmail;
    std::optional<QString> senderName;
    qint64 messageCount = 0;
};

struct ScreenerCounts {
    qint64 pending = 0;
    qint64 approved = 0;
    qint64 rejected = 0;
};

struct SavedSearch {
    QString id;
    QString name;
    QString query;
    qint64 usageCount = 0;
};

// A comment written on a conversation; one row of "thread_comments".
struct ThreadComment {
    QString id;
    QString threadID;
    QString body;
    QDateTime createdAt;
};

// An address whose mail always notifies; one row of "priority_senders".
// The address is stored lower-cased.
struct PrioritySender {
    QString id;
    QString email;
    QDateTime addedAt;
};

// A recipient auto-complete entry. Its identity is the lower-cased address.
struct RecipientSuggestion {
    enum class Source { recents, contacts };

    std::optional<QString> displayName;
    QString email;
    Source source = Source::recents;
    double score = 0.0;
    std::optional<QDateTime> lastSeen;
    std::optional<QByteArray> avatarData;

    QString id() const { return email.toLower(); }
    bool operator==(const RecipientSuggestion &) const = default;
};

template<>
struct EnumText<RecipientSuggestion::Source> {
    static constexpr std::pair<RecipientSuggestion::Source, std::string_view> cases[] = {
        {RecipientSuggestion::Source::recents, "recents"},
        {RecipientSuggestion::Source::contacts, "contacts"},
    };
};

size_t qHash(const RecipientSuggestion &suggestion, size_t seed = 0);

} // namespace orvane
