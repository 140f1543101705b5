#pragma once

#include <QString>

namespace orvane {

// Makes the desktop hand URLs of `scheme` to this program: writes
// $XDG_DATA_HOME/applications/com.orvane.app.oauth.desktop (hidden from
// menus, this program with %u, MimeType x-scheme-handler/<scheme>) and runs
// `xdg-mime default` for it. For the redirect scheme of Google's sign-in,
// which follows the configured client id and so cannot stand in the
// installed desktop entry. Refuses a scheme that is not
// ^[a-z][a-z0-9+.-]*$. Answers whether both steps succeeded; blocks for at
// most ten seconds.
bool registerOAuthCallbackScheme(const QString &scheme);

// The entry's file name.
inline constexpr char oauthDesktopEntryName[] = "com.orvane.app.oauth.desktop";

} // namespace orvane
