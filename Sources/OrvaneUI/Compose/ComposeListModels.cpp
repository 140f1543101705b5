/*
 * Translates the stored values into the roles QML delegates read, and ties a recipient list to its
 * address field. The rows and their change signals come from the shared list template; the code
 * here only reads them, apart from bindField(), which lets the two sides write to each other.
 */
#include "OrvaneUI/Compose/ComposeListModels.h"

#include "OrvaneCore/Text/DirectionControls.h"

namespace orvane::ui {

QVariant RecipientTokenListModel::data(const QModelIndex &index, int role) const
{
    // An invalid or outdated index gives no value, and the view then gets an empty QVariant.
    const RecipientToken *token = valueAt(index);
    if (!token)
        return {};
    switch (role) {
    case IDRole:
        return token->id;
    case NameRole:
        return token->name;
    case EmailRole:
        return token->email;
    case Qt::DisplayRole:
    case ShownTextRole:
        return token->shownText();
    default:
        return {};
    }
}

QHash<int, QByteArray> RecipientTokenListModel::roleNames() const
{
    // Only these names exist in QML; the display role is answered by data() but has no name here.
    return {{IDRole, "tokenID"}, {NameRole, "name"}, {EmailRole, "email"}, {ShownTextRole, "shownText"}};
}

void RecipientTokenListModel::bindField(TokenFieldModel *field)
{
    if (!field)
        return;
    // The list is copied over before the connections are made, so the field's earlier tokens are
    // replaced and do not flow back into the list.
    field->setTokens(values());
    // Each connection has the other side as its context, so it ends with
    // whichever goes first; equal lists stop the echo.
    connect(field, &TokenFieldModel::tokensChanged, this, [this, field] { setValues(field->tokens()); });
    connect(this, &ComposeListModel::contentsChanged, field, [this, field] { field->setTokens(values()); });
}

QVariant ComposeAttachmentListModel::data(const QModelIndex &index, int role) const
{
    const ComposeAttachment *attachment = valueAt(index);
    if (!attachment)
        return {};
    switch (role) {
    case IDRole:
        return attachment->id;
    // Only the shown name is stripped; values() still returns the name as stored.
    case Qt::DisplayRole:
    case FileNameRole:
        // A forwarded attachment's name comes from mail.
        return text::withoutDirectionControls(attachment->fileName);
    case SizeBytesRole:
        return attachment->sizeBytes;
    case MimeTypeRole:
        return attachment->mimeType;
    case IsInlineRole:
        return attachment->isInline;
    default:
        return {};
    }
}

QHash<int, QByteArray> ComposeAttachmentListModel::roleNames() const
{
    return {{IDRole, "attachmentID"},
            {FileNameRole, "fileName"},
            {SizeBytesRole, "sizeBytes"},
            {MimeTypeRole, "mimeType"},
            {IsInlineRole, "isInline"}};
}

QVariant SendIdentityListModel::data(const QModelIndex &index, int role) const
{
    const SendIdentity *identity = valueAt(index);
    if (!identity)
        return {};
    switch (role) {
    case ValueRole:
        return identity->id;
    case Qt::DisplayRole:
    case TextRole:
        // The picker's text is put together at each read as "Name <address>", while ValueRole
        // gives the id that tells identities apart.
        return identity->fromName + QStringLiteral(" <") + identity->fromAddress + QLatin1Char('>');
    default:
        return {};
    }
}

QHash<int, QByteArray> SendIdentityListModel::roleNames() const
{
    return {{ValueRole, "value"}, {TextRole, "text"}};
}

} // namespace orvane::ui
