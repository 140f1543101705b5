#pragma once

namespace orvane {

// Makes the update framework show what a user-initiated check found in a
// message box: the newer version with a button that opens its page, that
// the program is up to date, or why the check failed.
void installUpdateNoticePresenter();

} // namespace orvane
