#pragma once

#include <QString>
#include <QtGlobal>

// Product-wide fixed values that both programs read. Nothing writes them at run
// time and nothing overrides them from a file or the environment; values that
// may differ per installation live in user defaults and take their defaults
// from here.
//
// Texts are functions returning a shared QString built once, on first use
// (thread-safe function-local statics), so they never depend on the order in
// which static objects of different libraries are initialised. Numbers are
// compile-time constants.
namespace orvane::AppConstants {

const QString &appName();
const QString &appShortName();
// Always the current value of appName().
QString displayName();
const QString &bundleIdentifier();
const QString &keychainService();
// Unused in this version: the suite the agent reads its notification switch
// from is "group.com.kelbrin.orvane" and is not built from this value.
const QString &appGroupIdentifier();
const QString &databaseFileName();

inline constexpr quint16 defaultAPIPort = 7890;
inline constexpr quint16 defaultWSPort = 7891;
inline constexpr quint16 defaultMCPPort = 7892;

const QString &teamID();

namespace Colors {
const QString &navyHex();
const QString &goldHex();
inline constexpr double sidebarBackgroundRed = 0.165;
inline constexpr double sidebarBackgroundGreen = 0.165;
inline constexpr double sidebarBackgroundBlue = 0.169;
} // namespace Colors

namespace URLs {
// The site's root address, without a trailing slash.
const QString &website();
const QString &support();
const QString &updateFeed();
const QString &updateFeedBeta();
const QString &trackingBaseURL();
} // namespace URLs

namespace Limits {
inline constexpr int maxAccountsSupported = 50;
inline constexpr int maxConcurrentSyncs = 5;
inline constexpr int undoSendWindowSeconds = 30;
inline constexpr int defaultSnoozeHours = 3;
inline constexpr int searchResultsPageSize = 50;
inline constexpr int initialSyncMessageLimit = 1000;
inline constexpr int messageListPageSize = 200;
inline constexpr int messageBodyCacheMaxMB = 500;
// Megabytes of 1,048,576 bytes.
inline constexpr int attachmentCacheMaxMB = 2000;
// Points.
inline constexpr double attachmentPreviewMinPaneWidth = 600.0;
} // namespace Limits

namespace AI {
inline constexpr int defaultTriageBatchSize = 100;
inline constexpr int maxSummaryTokens = 500;
inline constexpr int personaMinSampleSize = 20;
inline constexpr int defaultMaxTokens = 2048;
const QString &claudeAPIVersion();
} // namespace AI

namespace Sync {
inline constexpr quint64 periodicSyncIntervalSeconds = 15;
} // namespace Sync

namespace IMAP {
// 29 minutes: servers may drop an IDLE that lasts 30.
inline constexpr double idleTimeoutSeconds = 1740.0;
inline constexpr quint64 noopIntervalSeconds = 300;
inline constexpr int fetchPoolMaxIdle = 3;
} // namespace IMAP

namespace SMTP {
inline constexpr double connectionTimeoutSeconds = 30.0;
} // namespace SMTP

namespace WebSocket {
inline constexpr double heartbeatIntervalSeconds = 30.0;
inline constexpr int maxMissedPings = 3;
} // namespace WebSocket

} // namespace orvane::AppConstants
