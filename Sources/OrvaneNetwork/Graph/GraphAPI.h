#pragma once

#include <QUrl>

namespace orvane::GraphAPI {

// Microsoft Graph v1.0: the service root from ProviderEndpoints followed by
// "/v1.0", no "/" at the end. Every request of the engine goes below it.
QUrl baseURL();
// The largest page of a message listing.
inline constexpr int defaultPageSize = 50;

} // namespace orvane::GraphAPI
