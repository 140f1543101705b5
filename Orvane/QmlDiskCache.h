#pragma once

namespace orvane {

// The compiled QML that Qt Quick keeps between runs, under the cache
// location's "qmlcache": made a folder only this user may open (0700), and
// what an earlier run left in it private (files 0600), before the first
// engine writes there. Qt makes the folder and its files as the umask
// allows (0755 and 0644), where every other file of the program is 0700
// and 0600; new files inside a 0700 folder are private to the user too.
// Call once the application's name is set, before any QML engine exists.
// Failures are logged, never thrown: the cache is only a cache.
void keepQmlDiskCachePrivate();

} // namespace orvane
