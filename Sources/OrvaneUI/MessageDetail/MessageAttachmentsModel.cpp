#include "OrvaneUI/MessageDetail/MessageAttachmentsModel.h"

#include "OrvaneUI/MessageDetail/AttachmentPaneLayout.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

// The paperclip's texts count the attachments, which come with the message.
MessageAttachmentsModel::MessageAttachmentsModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageAttachmentsModel::messageChanged);
    connect(this, &MessageAttachmentsModel::messageChanged, this, &MessageAttachmentsModel::placementChanged);
}

QVariantList MessageAttachmentsModel::itemsVariant() const
{
    QVariantList out;
    for (const AttachmentItem &item : m_items) {
        out.append(QVariantMap{{u"id"_s, item.id},
                               {u"fileName"_s, item.fileName},
                               {u"mimeType"_s, item.mimeType},
                               {u"sizeBytes"_s, item.sizeBytes},
                               {u"isInline"_s, item.isInline},
                               {u"iconName"_s, item.iconName()}});
    }
    return out;
}

void MessageAttachmentsModel::setStored(const QList<MessageDetailServices::StoredAttachment> &stored)
{
    m_items.clear();
    m_inlineParts.clear();
    for (const auto &row : stored) {
        m_items.append({row.id, row.fileName, row.mimeType, row.size, row.isInline});
        if (row.contentID && !row.contentID->isEmpty())
            m_inlineParts.append(row);
    }
}

void MessageAttachmentsModel::setAttachmentsExpanded(bool expanded)
{
    if (m_attachmentsExpanded == expanded)
        return;
    m_attachmentsExpanded = expanded;
    Q_EMIT placementChanged();
}

void MessageAttachmentsModel::setShowAttachmentPopover(bool show)
{
    if (m_showAttachmentPopover == show)
        return;
    m_showAttachmentPopover = show;
    Q_EMIT placementChanged();
}

void MessageAttachmentsModel::setDetailPaneWidth(double width)
{
    if (qFuzzyCompare(m_detailPaneWidth + 1, width + 1))
        return;
    m_detailPaneWidth = width;
    Q_EMIT placementChanged();
}

void MessageAttachmentsModel::toggleAttachments()
{
    if (AttachmentPaneLayout::usesSidePane(m_detailPaneWidth, m_pane.defaults()))
        setAttachmentsExpanded(!m_attachmentsExpanded);
    else
        setShowAttachmentPopover(!m_showAttachmentPopover);
}

// The tooltip and the name follow the side pane only: while the popover
// shows the attachments, the paperclip still offers to show them.
QString MessageAttachmentsModel::attachmentsToolTip() const
{
    if (m_attachmentsExpanded)
        return u"Hide attachments"_s;
    const qsizetype count = m_items.size();
    return u"Show %1 attachment%2"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
}

QString MessageAttachmentsModel::attachmentsAccessibleName() const
{
    return m_attachmentsExpanded ? u"Hide attachments"_s : u"Show attachments"_s;
}
} // namespace orvane
