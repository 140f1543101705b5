#pragma once

namespace orvane::test {

// Points the suite's home folders (ORVANE_HOME, the XDG folders, GNUPGHOME)
// into a temporary folder of its own, unless the environment names them
// already. Called first in main(), before the application object; called
// again, it changes nothing.
void useOwnHome();

} // namespace orvane::test
