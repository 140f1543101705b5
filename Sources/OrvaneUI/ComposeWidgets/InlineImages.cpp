#include "OrvaneUI/ComposeWidgets/InlineImages.h"

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

namespace orvane::ui {

namespace {

// Where the bytes are kept: a name no image in the body carries, as a
// resource of the user's kind, which no view tries to fetch when it is absent.
QUrl bytesName(const QString &contentID)
{
    return QUrl(QStringLiteral("orvane-inline-bytes:") + contentID);
}

} // namespace

QString InlineImages::add(QTextDocument &document, const QString &contentID, const QByteArray &bytes)
{
    const QString name = QStringLiteral("cid:") + contentID;
    document.addResource(QTextDocument::UserResource, bytesName(contentID), bytes);
    // In a form every renderer draws: the scene graph leaves a palette or
    // one-bit image (as paint programs save a plain picture) undrawn.
    const QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Bytes that are no image stay as they are: nothing could draw them.
    document.addResource(QTextDocument::ImageResource, QUrl(name),
                         image.isNull() ? QVariant(bytes) : QVariant(image));
    return name;
}

QString InlineImages::contentIDOf(const QString &name)
{
    return name.startsWith(QLatin1String("cid:")) ? name.mid(4) : QString();
}

QByteArray InlineImages::bytes(const QTextDocument &document, const QString &name)
{
    const QString contentID = contentIDOf(name);
    if (!contentID.isEmpty()) {
        const QVariant kept = document.resource(QTextDocument::UserResource, bytesName(contentID));
        if (kept.typeId() == QMetaType::QByteArray && !kept.toByteArray().isEmpty())
            return kept.toByteArray();
    }
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
    if (resource.typeId() == QMetaType::QByteArray)
        return resource.toByteArray();
    QByteArray png;
    if (resource.canConvert<QImage>()) {
        QBuffer buffer(&png);
        const QImage image = resource.value<QImage>();
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            png.clear();
    }
    return png;
}

void InlineImages::moveContent(const QTextDocument &from, QTextDocument &to)
{
    // A fragment carries the text and its formats, not the resources its
    // images are drawn from: those are added under the same names first.
    for (QTextBlock block = from.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const QString contentID = contentIDOf(name);
            const QByteArray kept = bytes(from, name);
            if (!contentID.isEmpty() && !kept.isEmpty())
                add(to, contentID, kept);
        }
    }
    QTextCursor(&to).insertFragment(QTextDocumentFragment(&from));
}

} // namespace orvane::ui
