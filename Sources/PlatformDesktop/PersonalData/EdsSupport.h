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
// can be started there.
bool sourcesServiceAnswers();

} // namespace orvane::eds
