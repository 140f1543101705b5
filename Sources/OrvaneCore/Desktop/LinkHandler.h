#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

namespace orvane::LinkHandler {

// The one gate through which an address goes to the desktop for opening. An
// address opens only when its lower-cased scheme is in the caller's
// allow-list, so links from mail bodies or outside data can never start an
// arbitrary application through a custom scheme.

// "http", "https", "mailto": built anew for each call.
QSet<QString> defaultAllowedSchemes();
const QSet<QString> &macOSSystemSettingsSchemes();
const QSet<QString> &fantasticalSchemes();
const QSet<QString> &fileURLSchemes();

// True when the desktop was asked to open the address (not that a handler
// application started); false when it was refused. A refusal is silent.
bool openSafe(const QUrl &url, const QSet<QString> &allowedSchemes = defaultAllowedSchemes());
bool openSafe(const QString &address, const QSet<QString> &allowedSchemes = defaultAllowedSchemes());

// How an allowed address reaches the desktop. The programs install the
// desktop form (PlatformDesktop's installDesktopLinkOpener); until one is
// installed nothing can be opened and openSafe answers false.
using Opener = std::function<void(const QUrl &)>;
void setOpener(Opener opener);

} // namespace orvane::LinkHandler
