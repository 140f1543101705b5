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

namespace {

bool replaceBody(std::vector<ThreadNode> &nodes, const Message &fetched)
{
    for (ThreadNode &node : nodes) {
        if (node.message.id == fetched.id) {
            node.message.bodyHTML = fetched.bodyHTML;
            node.message.bodyText = fetched.bodyText;
            return true;
        }
        if (replaceBody(node.children, fetched))
            return true;
    }
    return false;
}

} // namespace

void MessageThreadModel::takeFetchedBody(const Message &fetched)
{
    if (replaceBody(m_threadNodes, fetched))
        Q_EMIT threadNodesChanged();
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
