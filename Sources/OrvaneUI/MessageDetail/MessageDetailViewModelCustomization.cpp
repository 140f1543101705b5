#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

namespace orvane {

void MessageDetailViewModel::setShowToolbarCustomization(bool show)
{
    if (show == m_showToolbarCustomization)
        return;
    m_showToolbarCustomization = show;
    Q_EMIT showToolbarCustomizationChanged();
}

} // namespace orvane
