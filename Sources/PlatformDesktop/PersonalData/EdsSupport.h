#pragma once

#include <QString>

// GLib's headers name a struct member "signals", which Qt defines away.
#undef signals
#include <glib.h>
#define signals Q_SIGNALS

namespace orvane::eds {

// "<what>: <GLib's message>", freeing the error; just `what` without one.
QString takeError(GError *error, const char *what);

// Whether Evolution Data Server's sources registry is on the session bus or
// can be started there. An answer stands for two seconds. Off the GUI thread
// a stale one is asked again there and then; on the GUI thread, which must
// not wait on D-Bus, the kept answer is given and a stale one renewed on the
// thread pool (only the very first answer is waited for).
bool sourcesServiceAnswers();
// Starts the first ask on the thread pool (the stores do, when made), so
// that the GUI thread finds an answer kept.
void startSourcesServiceAsk();

} // namespace orvane::eds
