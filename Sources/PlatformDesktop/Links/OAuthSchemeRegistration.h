#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {

// Makes the desktop hand URLs of `scheme` to this program: writes
// $XDG_DATA_HOME/applications/com.orvane.app.oauth.desktop (hidden from
// menus, this program with %u, MimeType x-scheme-handler/<scheme>) and runs
// `xdg-mime default` for it. For the redirect scheme of Google's sign-in,
// which follows the configured client id and so cannot stand in the
// installed desktop entry. Refuses a scheme that is not
// ^[a-z][a-z0-9+.-]*$. Answers whether both steps succeeded; gives
// `xdg-mime` at most ten seconds, waiting on the event loop, never blocking
// it.
orvane::Task<bool> registerOAuthCallbackScheme(QString scheme);

// The entry's file name.
inline constexpr char oauthDesktopEntryName[] = "com.orvane.app.oauth.desktop";

} // namespace orvane
