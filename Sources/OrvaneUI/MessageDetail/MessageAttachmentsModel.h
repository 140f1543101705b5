#pragma once

#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageDetailServices.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class MessageDetailViewModel;

// The shown message's attachments: the strip's items, the parts the body's
// cid: images come from, and where the paperclip shows them (the side pane
// in a pane wide enough, else the popover).
class MessageAttachmentsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    Q_PROPERTY(QVariantList items READ itemsVariant NOTIFY messageChanged)
    Q_PROPERTY(bool attachmentsExpanded READ attachmentsExpanded WRITE setAttachmentsExpanded NOTIFY
                   placementChanged)
    Q_PROPERTY(bool showAttachmentPopover READ showAttachmentPopover WRITE setShowAttachmentPopover NOTIFY
                   placementChanged)
    Q_PROPERTY(double detailPaneWidth READ detailPaneWidth WRITE setDetailPaneWidth NOTIFY placementChanged)
    Q_PROPERTY(QString attachmentsToolTip READ attachmentsToolTip NOTIFY placementChanged)
    Q_PROPERTY(QString attachmentsAccessibleName READ attachmentsAccessibleName NOTIFY placementChanged)

public:
    explicit MessageAttachmentsModel(MessageDetailViewModel &pane);

    const QList<AttachmentItem> &items() const { return m_items; }
    QVariantList itemsVariant() const;
    // The stored attachments of the shown message with a Content-ID, for the
    // body's cid: images.
    const QList<MessageDetailServices::StoredAttachment> &inlineParts() const { return m_inlineParts; }
    bool attachmentsExpanded() const { return m_attachmentsExpanded; }
    void setAttachmentsExpanded(bool expanded);
    bool showAttachmentPopover() const { return m_showAttachmentPopover; }
    void setShowAttachmentPopover(bool show);
    double detailPaneWidth() const { return m_detailPaneWidth; }
    void setDetailPaneWidth(double width);
    QString attachmentsToolTip() const;
    QString attachmentsAccessibleName() const;
    // The paperclip: the side pane in a pane wide enough, else the popover.
    Q_INVOKABLE void toggleAttachments();

Q_SIGNALS:
    void messageChanged();
    void placementChanged();

private:
    friend class MessageDetailViewModel;
    void setStored(const QList<MessageDetailServices::StoredAttachment> &stored);

    MessageDetailViewModel &m_pane;
    QList<AttachmentItem> m_items;
    QList<MessageDetailServices::StoredAttachment> m_inlineParts;
    bool m_attachmentsExpanded = false;
    bool m_showAttachmentPopover = false;
    double m_detailPaneWidth = 0;
};

} // namespace orvane
