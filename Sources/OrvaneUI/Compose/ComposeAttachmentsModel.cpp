#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"

namespace orvane::ui {

ComposeAttachmentsModel::ComposeAttachmentsModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(compose.attachmentModel(), &ComposeListModel::contentsChanged, this,
            &ComposeAttachmentsModel::attachmentsChanged);
}

ComposeAttachmentListModel *ComposeAttachmentsModel::files() const { return m_compose.attachmentModel(); }
int ComposeAttachmentsModel::count() const { return int(m_compose.attachments().size()); }
void ComposeAttachmentsModel::addAttachment(const QUrl &file) { m_compose.addAttachment(file); }
void ComposeAttachmentsModel::addAttachments(const QList<QUrl> &files) { m_compose.addAttachments(files); }
void ComposeAttachmentsModel::removeAttachment(const QString &id) { m_compose.removeAttachment(id); }

} // namespace orvane::ui
