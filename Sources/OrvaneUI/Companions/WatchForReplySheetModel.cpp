#include "OrvaneUI/Companions/WatchForReplySheetModel.h"

namespace orvane::ui {

void WatchForReplySheetModel::setDeadline(const QDateTime &deadline)
{
    if (m_deadline == deadline)
        return;
    m_deadline = deadline;
    emit deadlineChanged();
}

} // namespace orvane::ui
