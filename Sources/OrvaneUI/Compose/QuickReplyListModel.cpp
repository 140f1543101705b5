#include "OrvaneUI/Compose/QuickReplyListModel.h"

namespace orvane::ui {

QVariant QuickReplyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_replies.size())
        return {};
    const AIQuickReply &reply = m_replies.at(index.row());
    switch (role) {
    case IdRole:
        return reply.idText();
    case Qt::DisplayRole:
    case TextRole:
        return reply.text;
    case ToneRole:
        return toString(reply.tone);
    case HelpTextRole:
        return helpText(reply.tone);
    default:
        return {};
    }
}

QHash<int, QByteArray> QuickReplyListModel::roleNames() const
{
    return {{IdRole, "replyID"}, {TextRole, "replyText"}, {ToneRole, "tone"}, {HelpTextRole, "helpText"}};
}

void QuickReplyListModel::setReplies(QList<AIQuickReply> replies)
{
    beginResetModel();
    m_replies = std::move(replies);
    endResetModel();
    emit countChanged();
}

std::optional<AIQuickReply> QuickReplyListModel::reply(const QString &id) const
{
    for (const AIQuickReply &reply : m_replies) {
        if (reply.idText() == id)
            return reply;
    }
    return std::nullopt;
}

void QuickReplyListModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

QString QuickReplyListModel::helpText(ReplyTone tone)
{
    return QStringLiteral("Use this quick reply (") + toString(tone) + QLatin1Char(')');
}

} // namespace orvane::ui
