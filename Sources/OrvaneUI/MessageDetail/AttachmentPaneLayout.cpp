#include "OrvaneUI/MessageDetail/AttachmentPaneLayout.h"

#include "OrvaneCore/Settings/UserDefaults.h"

namespace orvane::AttachmentPaneLayout {

bool usesSidePane(double width, const UserDefaults &defaults)
{
    const bool enabled = defaults.boolValue(QStringLiteral("orvane.feature.attachment_preview_pane")).value_or(true);
    return enabled && width >= minimumSidePaneWidth;
}

} // namespace orvane::AttachmentPaneLayout
