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

// True when the desktop took the address (the opener's answer: for the
// desktop form, that a handler could be started); false when it was refused
// or no handler started. A refusal is silent.
bool openSafe(const QUrl &url, const QSet<QString> &allowedSchemes = defaultAllowedSchemes());
bool openSafe(const QString &address, const QSet<QString> &allowedSchemes = defaultAllowedSchemes());

// A value for a hand-off link's query: every UTF-8 byte but RFC 3986's
// unreserved characters percent-encoded (a space is %20, "+" %2B), so it
// can neither end its parameter nor start another.
QString encodedQueryValue(const QString &value);

// How an allowed address reaches the desktop. The programs install the
// desktop form (PlatformDesktop's installDesktopLinkOpener); until one is
// installed nothing can be opened and openSafe answers false.
using Opener = std::function<void(const QUrl &)>;
void setOpener(Opener opener);
// The same for an opener that answers whether the address was taken.
using ReportingOpener = std::function<bool(const QUrl &)>;
void setReportingOpener(ReportingOpener opener);

} // namespace orvane::LinkHandler
