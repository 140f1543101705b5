#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"

#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QFileInfo>
#include <QUuid>

namespace orvane::ui {

ComposeAttachmentsModel::ComposeAttachmentsModel()
{
    connect(&m_files, &ComposeListModel::contentsChanged, this, &ComposeAttachmentsModel::attachmentsChanged);
}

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
    m_files.append(attachment);
}

void ComposeAttachmentsModel::addAttachments(const QList<QUrl> &files)
{
    for (const QUrl &file : files)
        addAttachment(file);
}

void ComposeAttachmentsModel::removeAttachment(const QString &id)
{
    m_files.removeIf([&](const ComposeAttachment &attachment) { return attachment.id == id; });
}

} // namespace orvane::ui
