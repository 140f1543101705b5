#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QFileInfo>
#include <QUuid>

namespace orvane::ui {

ComposeAttachmentsModel::ComposeAttachmentsModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(compose.attachmentModel(), &ComposeListModel::contentsChanged, this,
            &ComposeAttachmentsModel::attachmentsChanged);
}

ComposeAttachmentListModel *ComposeAttachmentsModel::files() const { return m_compose.attachmentModel(); }
int ComposeAttachmentsModel::count() const { return int(m_compose.attachments().size()); }

void ComposeAttachmentsModel::addAttachment(const QUrl &file)
{
    const QFileInfo info(file.toLocalFile());
    if (!file.isLocalFile() || !info.exists() || info.isDir())
        return;
    ComposeAttachment attachment;
    attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    attachment.fileName = info.fileName();
    attachment.fileURL = file;
    attachment.sizeBytes = info.size();
    attachment.mimeType = OutgoingAssembly::mimeTypeForExtension(info.suffix());
    m_compose.attachmentModel()->append(attachment);
}

void ComposeAttachmentsModel::addAttachments(const QList<QUrl> &files)
{
    for (const QUrl &file : files)
        addAttachment(file);
}

void ComposeAttachmentsModel::removeAttachment(const QString &id)
{
    m_compose.attachmentModel()->removeIf([&](const ComposeAttachment &attachment) { return attachment.id == id; });
}

} // namespace orvane::ui
