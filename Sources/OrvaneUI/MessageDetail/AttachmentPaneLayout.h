#pragma once

namespace orvane {

class UserDefaults;

// Whether the reading pane shows its attachments in a side pane.
namespace AttachmentPaneLayout {

// The narrowest reading pane that keeps a side pane, in points.
inline constexpr double minimumSidePaneWidth = 600;

// True when the feature toggle "attachment_preview_pane" is on (a missing or
// non-Boolean value counts as on) and the pane is at least 600 points wide.
bool usesSidePane(double width, const UserDefaults &defaults);

} // namespace AttachmentPaneLayout
} // namespace orvane
