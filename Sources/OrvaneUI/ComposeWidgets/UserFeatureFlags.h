#pragma once

#include <QString>

namespace orvane::ui {

// The user's feature toggles the compose widgets read, each stored in the
// standard user defaults under "orvane.feature." + its raw value. A toggle
// with nothing stored reads as its default.
enum class UserFeatureFlag {
    inlinePaste,  // "inline_paste", on
    aiCompose,    // "ai_compose", on
    readReceipts, // "read_receipts", on
    emailExpiry,  // "email_expiry", off
    // Read by the compose window.
    linkTracking,     // "link_tracking", off
    sendAsIdentities, // "send_as_identities", on
    watchForReply,    // "watch_for_reply", on
    mailMerge,        // "mail_merge", on
    signatureImages,  // "signature_images", on
    myWritingStyle,   // "my_writing_style", off
};

QString rawValue(UserFeatureFlag flag);
QString userDefaultsKey(UserFeatureFlag flag);
bool defaultValue(UserFeatureFlag flag);
// Read at the moment of the call (the settings may change while a window is open).
bool isEnabled(UserFeatureFlag flag);

} // namespace orvane::ui
