#pragma once

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The JSON bodies of the Gmail REST interface (version 1), as records of the
// strict codec: member names exactly as Google spells them, a required member
// that is missing, null or of another kind fails the whole body, an optional
// one that is missing or null reads as absent (an absent list is not an
// empty one), unknown members are ignored. Google sends 64-bit values such
// as internalDate and historyId as JSON strings; they stay text here, and
// the code that needs a number converts them.
//
// Decode a reply with json::decode<T>(body); write a request with
// json::encode(value) (compact, every member written, empty lists as []).

namespace orvane {

// --- Messages ------------------------------------------------------------

struct GmailMessageRef {
    QString id;
    std::optional<QString> threadId;
};

struct GmailMessageList {
    std::optional<QList<GmailMessageRef>> messages;
    std::optional<QString> nextPageToken;
    std::optional<qint64> resultSizeEstimate;
};

struct GmailHeader {
    QString name;
    QString value;
};

struct GmailBody {
    std::optional<QString> attachmentId;
    std::optional<qint64> size;
    // base64url, as received.
    std::optional<QString> data;
};

// One MIME part; `parts` nests to any depth.
struct GmailPayload {
    std::optional<QString> partId;
    std::optional<QString> mimeType;
    std::optional<QString> filename;
    std::optional<QList<GmailHeader>> headers;
    std::optional<GmailBody> body;
    std::optional<QList<GmailPayload>> parts;
};

struct GmailMessage {
    QString id;
    std::optional<QString> threadId;
    std::optional<QStringList> labelIds;
    std::optional<QString> snippet;
    std::optional<qint64> sizeEstimate;
    // Milliseconds since 1970 as decimal text.
    std::optional<QString> internalDate;
    std::optional<GmailPayload> payload;
};

struct GmailAttachmentResponse {
    std::optional<QString> data;
    std::optional<qint64> size;
};

// Written only.
struct GmailModifyRequest {
    QStringList addLabelIds;
    QStringList removeLabelIds;
};

// Written only. `raw`: the whole message in base64url without padding.
struct GmailSendRequest {
    QString raw;
};

// --- Labels, profile, watch, history, errors -------------------------------

struct GmailLabel {
    QString id;
    QString name;
    // "system" for Gmail's built-in labels, "user" otherwise.
    std::optional<QString> type;
    std::optional<qint64> messagesTotal;
    std::optional<qint64> messagesUnread;
};

struct GmailLabelList {
    std::optional<QList<GmailLabel>> labels;
};

struct GmailProfile {
    QString emailAddress;
    std::optional<qint64> messagesTotal;
    std::optional<qint64> threadsTotal;
    QString historyId;
};

// Written only.
struct GmailWatchRequest {
    QString topicName;
    QStringList labelIds;
    QString labelFilterBehavior;
};

struct GmailWatchResponse {
    QString historyId;
    // Milliseconds since 1970 as decimal text.
    QString expiration;
};

struct GmailHistoryMessage {
    GmailMessageRef message;
};

struct GmailHistoryLabel {
    GmailMessageRef message;
    QStringList labelIds;
};

struct GmailHistoryRecord {
    QString id;
    std::optional<QList<GmailHistoryMessage>> messagesAdded;
    std::optional<QList<GmailHistoryMessage>> messagesDeleted;
    std::optional<QList<GmailHistoryLabel>> labelsAdded;
    std::optional<QList<GmailHistoryLabel>> labelsRemoved;
};

struct GmailHistoryResponse {
    std::optional<QList<GmailHistoryRecord>> history;
    std::optional<QString> nextPageToken;
    std::optional<QString> historyId;
};

// The body of a failed reply; every member is optional, so any object reads.
struct GmailErrorResponse {
    struct GmailErrorItem {
        std::optional<QString> reason;
        std::optional<QString> domain;
        std::optional<QString> message;
    };
    struct ErrorDetail {
        std::optional<qint64> code;
        std::optional<QString> message;
        std::optional<QList<GmailErrorItem>> errors;
    };
    std::optional<ErrorDetail> error;

    // The reason of the first entry of error.errors; empty when any of them
    // is missing.
    QString firstReason() const;
};

// --- Codec field lists -----------------------------------------------------

template<>
struct json::Record<GmailMessageRef> {
    using E = GmailMessageRef;
    static constexpr auto fields = std::tuple{json::field("id", &E::id), json::field("threadId", &E::threadId)};
};

template<>
struct json::Record<GmailMessageList> {
    using E = GmailMessageList;
    static constexpr auto fields = std::tuple{json::field("messages", &E::messages),
                                              json::field("nextPageToken", &E::nextPageToken),
                                              json::field("resultSizeEstimate", &E::resultSizeEstimate)};
};

template<>
struct json::Record<GmailHeader> {
    using E = GmailHeader;
    static constexpr auto fields = std::tuple{json::field("name", &E::name), json::field("value", &E::value)};
};

template<>
struct json::Record<GmailBody> {
    using E = GmailBody;
    static constexpr auto fields = std::tuple{json::field("attachmentId", &E::attachmentId),
                                              json::field("size", &E::size), json::field("data", &E::data)};
};

template<>
struct json::Record<GmailPayload> {
    using E = GmailPayload;
    static constexpr auto fields = std::tuple{json::field("partId", &E::partId),
                                              json::field("mimeType", &E::mimeType),
                                              json::field("filename", &E::filename),
                                              json::field("headers", &E::headers),
                                              json::field("body", &E::body),
                                              json::field("parts", &E::parts)};
};

template<>
struct json::Record<GmailMessage> {
    using E = GmailMessage;
    static constexpr auto fields = std::tuple{json::field("id", &E::id),
                                              json::field("threadId", &E::threadId),
                                              json::field("labelIds", &E::labelIds),
                                              json::field("snippet", &E::snippet),
                                              json::field("sizeEstimate", &E::sizeEstimate),
                                              json::field("internalDate", &E::internalDate),
                                              json::field("payload", &E::payload)};
};

template<>
struct json::Record<GmailAttachmentResponse> {
    using E = GmailAttachmentResponse;
    static constexpr auto fields = std::tuple{json::field("data", &E::data), json::field("size", &E::size)};
};

template<>
struct json::Record<GmailModifyRequest> {
    using E = GmailModifyRequest;
    static constexpr auto fields = std::tuple{json::field("addLabelIds", &E::addLabelIds),
                                              json::field("removeLabelIds", &E::removeLabelIds)};
};

template<>
struct json::Record<GmailSendRequest> {
    static constexpr auto fields = std::tuple{json::field("raw", &GmailSendRequest::raw)};
};

template<>
struct json::Record<GmailLabel> {
    using E = GmailLabel;
    static constexpr auto fields = std::tuple{json::field("id", &E::id),
                                              json::field("name", &E::name),
                                              json::field("type", &E::type),
                                              json::field("messagesTotal", &E::messagesTotal),
                                              json::field("messagesUnread", &E::messagesUnread)};
};

template<>
struct json::Record<GmailLabelList> {
    static constexpr auto fields = std::tuple{json::field("labels", &GmailLabelList::labels)};
};

template<>
struct json::Record<GmailProfile> {
    using E = GmailProfile;
    static constexpr auto fields = std::tuple{json::field("emailAddress", &E::emailAddress),
                                              json::field("messagesTotal", &E::messagesTotal),
                                              json::field("threadsTotal", &E::threadsTotal),
                                              json::field("historyId", &E::historyId)};
};

template<>
struct json::Record<GmailWatchRequest> {
    using E = GmailWatchRequest;
    static constexpr auto fields = std::tuple{json::field("topicName", &E::topicName),
                                              json::field("labelIds", &E::labelIds),
                                              json::field("labelFilterBehavior", &E::labelFilterBehavior)};
};

template<>
struct json::Record<GmailWatchResponse> {
    using E = GmailWatchResponse;
    static constexpr auto fields = std::tuple{json::field("historyId", &E::historyId),
                                              json::field("expiration", &E::expiration)};
};

template<>
struct json::Record<GmailHistoryMessage> {
    static constexpr auto fields = std::tuple{json::field("message", &GmailHistoryMessage::message)};
};

template<>
struct json::Record<GmailHistoryLabel> {
    using E = GmailHistoryLabel;
    static constexpr auto fields = std::tuple{json::field("message", &E::message),
                                              json::field("labelIds", &E::labelIds)};
};

template<>
struct json::Record<GmailHistoryRecord> {
    using E = GmailHistoryRecord;
    static constexpr auto fields = std::tuple{json::field("id", &E::id),
                                              json::field("messagesAdded", &E::messagesAdded),
                                              json::field("messagesDeleted", &E::messagesDeleted),
                                              json::field("labelsAdded", &E::labelsAdded),
                                              json::field("labelsRemoved", &E::labelsRemoved)};
};

template<>
struct json::Record<GmailHistoryResponse> {
    using E = GmailHistoryResponse;
    static constexpr auto fields = std::tuple{json::field("history", &E::history),
                                              json::field("nextPageToken", &E::nextPageToken),
                                              json::field("historyId", &E::historyId)};
};

template<>
struct json::Record<GmailErrorResponse::GmailErrorItem> {
    using E = GmailErrorResponse::GmailErrorItem;
    static constexpr auto fields = std::tuple{json::field("reason", &E::reason),
                                              json::field("domain", &E::domain),
                                              json::field("message", &E::message)};
};

template<>
struct json::Record<GmailErrorResponse::ErrorDetail> {
    using E = GmailErrorResponse::ErrorDetail;
    static constexpr auto fields = std::tuple{json::field("code", &E::code), json::field("message", &E::message),
                                              json::field("errors", &E::errors)};
};

template<>
struct json::Record<GmailErrorResponse> {
    static constexpr auto fields = std::tuple{json::field("error", &GmailErrorResponse::error)};
};

} // namespace orvane
