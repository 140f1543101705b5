#pragma once

namespace orvane {

// Hands the addresses LinkHandler allows to the desktop's default handler
// (QDesktopServices::openUrl, i.e. xdg-open and its portal). The desktop
// program calls it once at start-up.
void installDesktopLinkOpener();

} // namespace orvane
