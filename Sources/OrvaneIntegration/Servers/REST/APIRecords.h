/*
 * Defines the JSON shapes that the REST API takes in and gives out, and ties each struct to its
 * keys at compile time. Plain aggregates come first; each then gets a json::Record specialisation,
 * a tuple pairing key texts with member pointers for the codec. Message and contact replies run
 * from a stored row through a mapper to a record and on to json::encode, while request bodies run
 * from parsed JSON through json::read into a request struct. Dates travel as text. A new member
 * needs an entry in the struct, one in the tuple and, for a mapped record, a value in its mapper.
 */
#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The JSON records of the local REST API. Keys are the member names; members
// are written in the listed order and an unset optional is left out (never
// null); on input a missing or null optional reads as absent, a required key
// must be present and of its JSON type, and unknown keys are ignored.

namespace orvane {

// Forward declarations are enough because the mappers take references; only the source file needs
// the full row types.
struct Contact;
struct Message;

// Dates of the records: UTC, milliseconds, "Z" (2025-03-07T14:05:09.250Z).
QString apiDateText(const QDateTime &date);

// Filled by position in the health route, so a reordered member must be reordered there too.
struct APIHealthResponse {
    QString status;
    QString version;
    QString appName;
    // Seconds with their fraction, counted from the construction of the server object: 90500 ms
    // gives 90.5.
    double uptime = 0;
    // Written with whole seconds, unlike the texts of apiDateText: 2025-03-07T14:05:09Z.
    QString timestamp;
};

// The short form of a message, without recipients or body text. messageSummary fills it by
// position, so the member order is part of the contract between the two.
struct APIMessageSummary {
    QString id;
    QString accountID;
    QString fromAddress;
    std::optional<QString> fromName;
    std::optional<QString> subject;
    std::optional<QString> snippet;
    // Text from apiDateText. Since the zone and width are fixed, such texts of four-digit years
    // sort by time when compared as plain strings.
    QString date;
    bool isRead = false;
    bool isStarred = false;
    bool hasAttachments = false;
    std::optional<QString> folderPath;
    QStringList labels;
};

// The full form of a message, filled by position in messageDetail. Several neighbours share a type
// (the three address lists, the four optional texts from subject to snippet), so a wrong order
// compiles and shows only as values under the wrong keys.
struct APIMessageDetail {
    QString id;
    QString accountID;
    std::optional<QString> threadID;
    QString fromAddress;
    std::optional<QString> fromName;
    QStringList toAddresses;
    QStringList ccAddresses;
    QStringList bccAddresses;
    std::optional<QString> subject;
    std::optional<QString> bodyText;
    std::optional<QString> bodyHTML;
    std::optional<QString> snippet;
    QString date;
    // Unset when the row holds no such date; the date member above is written in either case.
    std::optional<QString> receivedDate;
    bool isRead = false;
    bool isStarred = false;
    bool isDraft = false;
    bool isArchived = false;
    bool hasAttachments = false;
    // Copied from the row separately from hasAttachments; nothing here derives one from the other.
    qint64 attachmentCount = 0;
    qint64 size = 0;
    std::optional<QString> folderPath;
    QStringList labels;
};

// Describes an attachment only; the content has no member here.
struct APIAttachmentSummary {
    QString id;
    QString filename;
    QString mimeType;
    qint64 size = 0;
};

// Filled by position in contactSummary. The id, email and lastSeenDate texts are written even when
// empty, while an unset name or companyName leaves its key out.
struct APIContactSummary {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> companyName;
    qint64 messageCount = 0;
    QString lastSeenDate;
};

// A body needs accountID, to, subject and body to decode. An empty "to" list still counts as
// present, so decoding alone does not prove that there is a recipient.
struct APISendRequest {
    QString accountID;
    std::optional<QString> from;
    QStringList to;
    QString subject;
    QString body;
    // Unset and an empty list are different values: a body without "cc" gives the first, "cc": []
    // the second.
    std::optional<QStringList> cc;
    std::optional<QStringList> bcc;
    // Three states: unset, false and true. Code that reads it has to choose what unset means, as
    // no default is set here.
    std::optional<bool> isHTML;
};

// Only body is required, so {"body": "Thanks"} decodes with every other member unset. The record
// has no member for the message being answered; that has to come from outside the body.
struct APIReplyRequest {
    QString body;
    std::optional<bool> isHTML;
    std::optional<QStringList> cc;
    std::optional<QStringList> bcc;
    std::optional<bool> replyAll;
};

struct APISearchRequest {
    QString query;
    std::optional<QString> account;
    std::optional<QString> folder;
    // Carries neither a default nor a range; unset is distinct from 0, and a user of the value has
    // to settle both.
    std::optional<qint64> limit;
};

// A partial change: all members are optional, so that a key left out can be told from a key set to
// false. {"isRead": false} sets isRead to false and leaves the other four unset, and {} decodes as
// well, with nothing set.
struct APIMessageUpdateRequest {
    std::optional<bool> isRead;
    std::optional<bool> isStarred;
    std::optional<bool> isArchived;
    std::optional<bool> isTrashed;
    // An empty list is a set value and differs from no list at all, so test the optional before
    // its content.
    std::optional<QStringList> labels;
};

struct APIAccountSummary {
    QString id;
    QString email;
    QString displayName;
    QString provider;
    bool isEnabled = false;
    QString syncState;
    // When unset, the key is missing from the reply, so a client must not count on finding it.
    std::optional<QString> lastSyncedAt;
    qint64 unreadCount = 0;
};

struct APIUnreadEntry {
    QString accountID;
    QString email;
    qint64 unreadCount = 0;
};

struct APILabelSummary {
    QString id;
    QString accountID;
    QString name;
    std::optional<QString> color;
    bool isSystem = false;
};

// Has no id or isSystem, unlike APILabelSummary. A client that sends "isSystem": true gets no
// error, as unknown keys are ignored, but the value reaches no member.
struct APILabelCreateRequest {
    QString accountID;
    QString name;
    std::optional<QString> color;
};

// Holds no account: the path alone does not tell whose folder it is.
struct APIFolderSummary {
    QString path;
    qint64 messageCount = 0;
    qint64 unreadCount = 0;
};

// The list of recipients is no optional, so a draft without any still carries the key, with an
// empty list.
struct APIDraftSummary {
    QString id;
    QString accountID;
    QStringList toAddresses;
    std::optional<QString> subject;
    std::optional<QString> snippet;
    QString date;
};

// Looser than APISendRequest: only accountID is required, so a half-written draft without
// recipient, subject or body decodes.
struct APIDraftRequest {
    QString accountID;
    std::optional<QStringList> to;
    std::optional<QStringList> cc;
    std::optional<QStringList> bcc;
    std::optional<QString> subject;
    std::optional<QString> body;
    std::optional<bool> isHTML;
};

// The mappers from stored rows; they read nothing but their argument.
APIMessageSummary messageSummary(const Message &message);
APIMessageDetail messageDetail(const Message &message);
APIContactSummary contactSummary(const Contact &contact);

// Each specialisation must be visible before the first encode or read of its type, which is why it
// stands in the header beside the struct. A member left out of the tuple still compiles, but is
// then neither written nor read.
template<>
struct json::Record<APIHealthResponse> {
    using T = APIHealthResponse;
    static constexpr auto fields = std::tuple{json::field("status", &T::status), json::field("version", &T::version),
                                              json::field("appName", &T::appName), json::field("uptime", &T::uptime),
                                              json::field("timestamp", &T::timestamp)};
};

template<>
struct json::Record<APIMessageSummary> {
    using T = APIMessageSummary;
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),           json::field("accountID", &T::accountID),
        json::field("fromAddress", &T::fromAddress), json::field("fromName", &T::fromName),
        json::field("subject", &T::subject), json::field("snippet", &T::snippet),
        json::field("date", &T::date),       json::field("isRead", &T::isRead),
        json::field("isStarred", &T::isStarred), json::field("hasAttachments", &T::hasAttachments),
        json::field("folderPath", &T::folderPath), json::field("labels", &T::labels)};
};

template<>
struct json::Record<APIMessageDetail> {
    using T = APIMessageDetail;
    // The tuple binds by name, so unlike the mapper it cannot mix up two members of one type
    // unless a key is paired with the wrong pointer. Its order sets the order of the keys in the
    // reply.
    static constexpr auto fields = std::tuple{
        json::field("id", &T::id),
        json::field("accountID", &T::accountID),
        json::field("threadID", &T::threadID),
        json::field("fromAddress", &T::fromAddress),
        json::field("fromName", &T::fromName),
        json::field("toAddresses", &T::toAddresses),
        json::field("ccAddresses", &T::ccAddresses),
        json::field("bccAddresses", &T::bccAddresses),
        json::field("subject", &T::subject),
        json::field("bodyText", &T::bodyText),
        json::field("bodyHTML", &T::bodyHTML),
        json::field("snippet", &T::snippet),
        json::field("date", &T::date),
        json::field("receivedDate", &T::receivedDate),
        json::field("isRead", &T::isRead),
        json::field("isStarred", &T::isStarred),
        json::field("isDraft", &T::isDraft),
        json::field("isArchived", &T::isArchived),
        json::field("hasAttachments", &T::hasAttachments),
        json::field("attachmentCount", &T::attachmentCount),
        json::field("size", &T::size),
        json::field("folderPath", &T::folderPath),
        json::field("labels", &T::labels)};
};

template<>
struct json::Record<APIAttachmentSummary> {
    using T = APIAttachmentSummary;
    static constexpr auto fields = std::tuple{json::field("id", &T::id), json::field("filename", &T::filename),
                                              json::field("mimeType", &T::mimeType), json::field("size", &T::size)};
};

template<>
struct json::Record<APIContactSummary> {
    using T = APIContactSummary;
    static constexpr auto fields =
        std::tuple{json::field("id", &T::id),           json::field("email", &T::email),
                   json::field("name", &T::name),       json::field("companyName", &T::companyName),
                   json::field("messageCount", &T::messageCount), json::field("lastSeenDate", &T::lastSeenDate)};
};

template<>
struct json::Record<APISendRequest> {
    using T = APISendRequest;
    // Whether a key is required follows from the member's type: making a plain member
    // std::optional here is enough to make its key optional for clients.
    static constexpr auto fields =
        std::tuple{json::field("accountID", &T::accountID), json::field("from", &T::from),
                   json::field("to", &T::to),               json::field("subject", &T::subject),
                   json::field("body", &T::body),           json::field("cc", &T::cc),
                   json::field("bcc", &T::bcc),             json::field("isHTML", &T::isHTML)};
};

template<>
struct json::Record<APIReplyRequest> {
    using T = APIReplyRequest;
    static constexpr auto fields =
        std::tuple{json::field("body", &T::body), json::field("isHTML", &T::isHTML), json::field("cc", &T::cc),
                   json::field("bcc", &T::bcc), json::field("replyAll", &T::replyAll)};
};

template<>
struct json::Record<APISearchRequest> {
    using T = APISearchRequest;
    static constexpr auto fields = std::tuple{json::field("query", &T::query), json::field("account", &T::account),
                                              json::field("folder", &T::folder), json::field("limit", &T::limit)};
};

template<>
struct json::Record<APIMessageUpdateRequest> {
    using T = APIMessageUpdateRequest;
    // The key texts are what clients send. Renaming a member means changing the pointer, while
    // changing the text breaks existing clients, whose old key would be ignored as unknown.
    static constexpr auto fields =
        std::tuple{json::field("isRead", &T::isRead), json::field("isStarred", &T::isStarred),
                   json::field("isArchived", &T::isArchived), json::field("isTrashed", &T::isTrashed),
                   json::field("labels", &T::labels)};
};

template<>
struct json::Record<APIAccountSummary> {
    using T = APIAccountSummary;
    static constexpr auto fields =
        std::tuple{json::field("id", &T::id),           json::field("email", &T::email),
                   json::field("displayName", &T::displayName), json::field("provider", &T::provider),
                   json::field("isEnabled", &T::isEnabled), json::field("syncState", &T::syncState),
                   json::field("lastSyncedAt", &T::lastSyncedAt), json::field("unreadCount", &T::unreadCount)};
};

template<>
struct json::Record<APIUnreadEntry> {
    using T = APIUnreadEntry;
    static constexpr auto fields = std::tuple{json::field("accountID", &T::accountID), json::field("email", &T::email),
                                              json::field("unreadCount", &T::unreadCount)};
};

template<>
struct json::Record<APILabelSummary> {
    using T = APILabelSummary;
    static constexpr auto fields =
        std::tuple{json::field("id", &T::id), json::field("accountID", &T::accountID), json::field("name", &T::name),
                   json::field("color", &T::color), json::field("isSystem", &T::isSystem)};
};

template<>
struct json::Record<APILabelCreateRequest> {
    using T = APILabelCreateRequest;
    static constexpr auto fields = std::tuple{json::field("accountID", &T::accountID), json::field("name", &T::name),
                                              json::field("color", &T::color)};
};

template<>
struct json::Record<APIFolderSummary> {
    using T = APIFolderSummary;
    static constexpr auto fields = std::tuple{json::field("path", &T::path), json::field("messageCount", &T::messageCount),
                                              json::field("unreadCount", &T::unreadCount)};
};

template<>
struct json::Record<APIDraftSummary> {
    using T = APIDraftSummary;
    static constexpr auto fields =
        std::tuple{json::field("id", &T::id),           json::field("accountID", &T::accountID),
                   json::field("toAddresses", &T::toAddresses), json::field("subject", &T::subject),
                   json::field("snippet", &T::snippet), json::field("date", &T::date)};
};

template<>
struct json::Record<APIDraftRequest> {
    using T = APIDraftRequest;
    // Here "to" is bound to an optional list, while the same key of APISendRequest is bound to a
    // plain one and therefore required.
    static constexpr auto fields =
        std::tuple{json::field("accountID", &T::accountID), json::field("to", &T::to), json::field("cc", &T::cc),
                   json::field("bcc", &T::bcc),             json::field("subject", &T::subject),
                   json::field("body", &T::body),           json::field("isHTML", &T::isHTML)};
};

} // namespace orvane
