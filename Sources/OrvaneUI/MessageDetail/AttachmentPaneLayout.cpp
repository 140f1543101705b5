#include "OrvaneUI/MessageDetail/AttachmentPaneLayout.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

namespace orvane::AttachmentPaneLayout {

bool usesSidePane(double width, const UserDefaults &defaults)
{
    // The switch's key is read as it stands: only a stored false closes the pane.
    const bool enabled = defaults.boolValue(key(UserFeatureFlag::attachmentPreviewPane)).value_or(true);
    return enabled && width >= minimumSidePaneWidth;
}

} // namespace orvane::AttachmentPaneLayout
