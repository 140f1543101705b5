#include "PlatformDesktop/Links/DesktopLinkOpener.h"

#include "OrvaneCore/Desktop/LinkHandler.h"

#include <QDesktopServices>

namespace orvane {

void installDesktopLinkOpener()
{
    // Whether a handler was found is not examined: the request was made.
    LinkHandler::setOpener([](const QUrl &url) { QDesktopServices::openUrl(url); });
}

} // namespace orvane
