#pragma once

#include <QLatin1String>

// Names of the in-process notifications (NotificationCenter) that carry
// commands and events between parts that do not know each other. Declared once
// here so every library and both programs spell them alike. Payloads travel in
// the notification's userInfo under the keys noted beside each name.
namespace orvane {

// REST sync triggers; "accountID" (text) from the per-account trigger only.
// The observer synchronises every account either way.
inline constexpr QLatin1String orvSyncAllRequested{"orvSyncAllRequested"};
inline constexpr QLatin1String orvPrintRequested{"orvPrintRequested"};
inline constexpr QLatin1String orvSavePDFRequested{"orvSavePDFRequested"};
// Nobody posts or observes it in this version.
inline constexpr QLatin1String orvAccountChanged{"orvAccountChanged"};
// "mailto": the whole link as a QUrl, present for mailto: links only.
inline constexpr QLatin1String orvComposeRequested{"orvComposeRequested"};
// A text-to-text map: "messageId" plus every query item of the link.
inline constexpr QLatin1String orvOpenMessageRequested{"orvOpenMessageRequested"};
inline constexpr QLatin1String orvAppDidBecomeActive{"orvAppDidBecomeActive"};
// "breachCount" (integer).
inline constexpr QLatin1String orvBreachDetected{"orvBreachDetected"};
// No userInfo; the object is the host name.
inline constexpr QLatin1String orvCertPinFallback{"orvCertPinFallback"};
// "messageID" (text).
inline constexpr QLatin1String orvSpotlightMessageSelected{"orvSpotlightMessageSelected"};
// "isVisible" (bool); missing or not a bool reads as false.
inline constexpr QLatin1String orvMainWindowVisibilityChanged{"orvMainWindowVisibilityChanged"};
// "isActive" (bool); missing or not a bool reads as false.
inline constexpr QLatin1String orvAppActivityChanged{"orvAppActivityChanged"};
inline constexpr QLatin1String orvSaveDraftRequested{"orvSaveDraftRequested"};
// "enabled" (bool).
inline constexpr QLatin1String orvMCPServerPreferenceChanged{"orvMCPServerPreferenceChanged"};
inline constexpr QLatin1String orvOpenAccountsSettings{"orvOpenAccountsSettings"};
inline constexpr QLatin1String orvAddAccountRequested{"orvAddAccountRequested"};
// "Create Rule from Message": "senderEmail" and "messageID" (texts; the id is
// empty without a single selection). The main window opens the rules editor.
inline constexpr QLatin1String orvCreateRuleFromSender{"CreateRuleFromSender"};
// "View Mail Source" of a row's menu; the object is the message id (text),
// which the poster has made the window's selection. The reading pane that
// shows it opens its raw-source sheet once the message is read.
inline constexpr QLatin1String orvShowRawSource{"ShowRawSource"};

} // namespace orvane
