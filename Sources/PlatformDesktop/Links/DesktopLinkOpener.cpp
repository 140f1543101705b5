#include "PlatformDesktop/Links/DesktopLinkOpener.h"

#include "OrvaneCore/Desktop/LinkHandler.h"

#include <QDesktopServices>

namespace orvane {

void installDesktopLinkOpener()
{
    // The answer is whether a handler could be started (xdg-open or the
    // portal), which is what a sign-in needs to know before it waits.
    LinkHandler::setReportingOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

} // namespace orvane
