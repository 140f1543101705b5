/*
 * Builds the in-memory attachment for an inline image, with its content in `data` and no file URL.
 */
#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"

#include <QUuid>

namespace orvane::ui {

ComposeAttachment ComposeAttachment::inlinePNG(const QString &contentID, const QByteArray &png)
{
    ComposeAttachment attachment;
    attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The name takes the id's first eight characters in lower case, so images pasted one after
    // another get different names.
    attachment.fileName = QStringLiteral("image-%1.png").arg(attachment.id.left(8).toLower());
    attachment.sizeBytes = png.size();
    attachment.mimeType = QStringLiteral("image/png");
    attachment.data = png;
    attachment.isInline = true;
    attachment.contentID = contentID;
    return attachment;
}

} // namespace orvane::ui
