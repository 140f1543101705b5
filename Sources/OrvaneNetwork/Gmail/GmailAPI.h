#pragma once

#include <QString>

#include <optional>

// Where the Gmail REST interface lives and its fixed sizes. The host comes
// from ProviderEndpoints (tests point it at their own server); the paths
// are Google's.
namespace orvane::GmailAPI {

// The signed-in user's mailbox: "<host>/gmail/v1/users/me", no "/" at the end.
QString baseURL();
// "<host>/batch/gmail/v1".
QString batchURL();

// Message requests in one batch request.
inline constexpr int maxBatchSize = 100;
// The page size of message listings.
inline constexpr int defaultPageSize = 100;

// The configured publish/subscribe topic for push notices, read anew each
// time; none when it is empty.
std::optional<QString> watchTopic();

} // namespace orvane::GmailAPI
