#include "OrvaneUI/MessageDetail/MessageThreadModel.h"

#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

namespace orvane {

MessageThreadModel::MessageThreadModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageThreadModel::messageChanged);
}

bool MessageThreadModel::showsThreadTree() const
{
    return !m_threadNodes.empty() && m_pane.selectedMessageAccount()
        && UserFeatureFlags::isEnabled(UserFeatureFlag::threadTreeView, m_pane.defaults());
}

bool MessageThreadModel::teamCommentsEnabled() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::teamComments, m_pane.defaults());
}

void MessageThreadModel::setShowComments(bool show)
{
    if (show == m_showComments)
        return;
    m_showComments = show;
    Q_EMIT showCommentsChanged();
}

bool MessageThreadModel::showsComments() const
{
    return m_showComments && teamCommentsEnabled() && !m_currentThreadID.isEmpty();
}

} // namespace orvane
