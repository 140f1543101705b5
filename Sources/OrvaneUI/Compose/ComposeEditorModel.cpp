/*
 * The body lives in one of two documents, the view's once it has given one and the model's own
 * until then, and body() picks between them for the reads and insertions here. Links and images
 * are put in at the end of that document and finish in bodyEdited(), which updates the completion,
 * reports the draft edit and then signals. A stored inline image exists three times under one
 * content id: as a file on disk, as an inline attachment and as a resource of the body.
 * unattachedBodyImages() reads the body back to find shown images that lack the attachment.
 */
#include "OrvaneUI/Compose/ComposeEditorModel.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Compose/ComposeAttachmentsModel.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"
#include "OrvaneUI/Compose/SmartCompose.h"
#include "OrvaneUI/Compose/TemplatePicker.h"
#include "OrvaneUI/ComposeWidgets/InlineImages.h"
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QUuid>

namespace orvane::ui {

ComposeEditorModel::ComposeEditorModel(ComposeViewModel &compose)
    : m_compose(compose), m_ownBody(std::make_unique<QTextDocument>())
{
    // Changes of the model's own document only raise bodyChanged; unlike bodyEdited(), this path
    // reports no draft edit.
    connect(m_ownBody.get(), &QTextDocument::contentsChanged, this, &ComposeEditorModel::bodyChanged);
}

TemplatePicker *ComposeEditorModel::templatePicker() const { return m_compose.templatePicker(); }

void ComposeEditorModel::setSubject(const QString &subject)
{
    // Writing the same text back from the view stops here, so it neither counts as an edit nor
    // signals again.
    if (subject == m_subject)
        return;
    m_subject = subject;
    m_compose.draftEdited();
    emit editorChanged();
}

void ComposeEditorModel::setHasSignature(bool on)
{
    // Switching on always selects "default", whatever was selected before; off is the absence of
    // an id, which hasSignature() tests.
    m_selectedSignatureID = on ? std::optional(QStringLiteral("default")) : std::nullopt;
    emit editorChanged();
}

void ComposeEditorModel::followAccount(bool hasAccount)
{
    // A signature that is off stays off when the account changes, including one dropped earlier
    // for want of an account.
    if (!m_selectedSignatureID)
        return;
    m_selectedSignatureID = hasAccount ? std::optional(QStringLiteral("default")) : std::nullopt;
    // With an account the signature was on and stays on, so hasSignature() has changed only when
    // the account is gone.
    if (!hasAccount)
        emit editorChanged();
}

// --- The body.

QTextDocument &ComposeEditorModel::body() const
{
    // The QPointer reads as null once the view's document object is destroyed, and the body then
    // falls back to the model's own.
    if (m_quickBody && m_quickBody->textDocument())
        return *m_quickBody->textDocument();
    return *m_ownBody;
}

void ComposeEditorModel::setBodyDocument(QQuickTextDocument *document)
{
    if (document == m_quickBody)
        return;
    // The current document is taken before the pointer changes, because body() can answer
    // differently afterwards.
    const QTextDocument &before = body();
    m_quickBody = document;
    // A prefill that found everything at hand (a reply to a message already
    // read) can be done before the window's editor gives its document: what
    // it wrote goes into that document rather than being left behind.
    if (&before == m_ownBody.get() && &body() != m_ownBody.get() && !before.isEmpty() && body().isEmpty()) {
        // Reached only when the model's own document has content and the editor's is empty, so
        // text already in the editor is not mixed with it.
        InlineImages::moveContent(before, body());
    }
    emit bodyChanged();
}

QString ComposeEditorModel::bodyPlainText() const
{
    return ComposeText::plainTextWithQuotes(body());
}

std::optional<QString> ComposeEditorModel::bodyHTML() const
{
    // Only a document with nothing in it counts as empty; a body of spaces still gives HTML.
    if (body().isEmpty())
        return std::nullopt;
    UserDefaults &defaults = UserDefaults::standard();
    // The preferences are read at each call, so a changed font applies to the next export.
    // "System" names no family and leaves the QFont at its default.
    const QString fontName = defaults.stringForKey(prefkeys::defaultComposeFontName, QStringLiteral("System"));
    QFont font;
    if (fontName != QLatin1String("System"))
        font.setFamily(fontName);
    font.setPointSizeF(defaults.doubleForKey(prefkeys::defaultComposeFontSize, 14));
    return QString::fromUtf8(MailHtmlExporter(font).html(body()));
}

bool ComposeEditorModel::isBodyBlank() const
{
    return OutgoingAssembly::isBodyBlank(bodyPlainText());
}

void ComposeEditorModel::bodyEdited()
{
    m_compose.smartCompose()->update(bodyPlainText());
    m_compose.draftEdited();
    emit bodyChanged();
}

// --- Links and inline images.

void ComposeEditorModel::insertLink(const QString &url, const QString &text)
{
    if (url.isEmpty())
        return;
    const QUrl parsed(url);
    QTextCursor cursor(&body());
    cursor.movePosition(QTextCursor::End);
    // The space has a plain format of its own, so the gap does not continue the formatting of the
    // text before it, such as an earlier link.
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    QTextCharFormat link;
    link.setAnchor(true);
    // An address QUrl accepts is stored in its parsed form; one it rejects is kept exactly as it
    // was given.
    link.setAnchorHref(parsed.isValid() ? parsed.toString() : url);
    link.setForeground(QColor(QStringLiteral("#0a62d0")));
    link.setFontUnderline(true);
    cursor.insertText(text.isEmpty() ? url : text, link);
    bodyEdited();
}

bool ComposeEditorModel::insertInlineImageFile(const QUrl &file)
{
    QFile source(file.toLocalFile());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // For "photo.v2.jpg" the name passed on is "photo.v2"; the ending is chosen later from the
    // bytes.
    return insertInlineImage(source.readAll(), QFileInfo(source.fileName()).completeBaseName());
}

bool ComposeEditorModel::insertInlineImage(const QByteArray &data, const QString &name)
{
    const QString contentID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The name and type follow the bytes, so a JPEG is not sent labelled PNG.
    const QString mimeType = SignatureImageHelper::mimeType(data);
    // Both values go into one arg() call, so a "%2" inside the name stays as text and is not
    // replaced by the extension.
    const QString fileName = QStringLiteral("inline-%1.%2").arg(name.isEmpty() ? QStringLiteral("image") : name,
                                                               OutgoingAssembly::imageExtension(mimeType));
    QDir folder(m_compose.services().inlineImageFolder);
    // mkpath() also succeeds when the folder exists, so the owner-only permissions are set again
    // before each image is stored.
    if (!folder.mkpath(QStringLiteral("."))
        || !QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to create inline attachment directory: %1")
                                              .arg(privateValue(folder.path()));
        return false;
    }
    // Only the content id (ours) and the sanitised name make up the path.
    QString safeName = fileName;
    // A name "a/b" becomes "inline-a_b" plus its extension, which keeps the file directly in the
    // folder.
    safeName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    const QString path = folder.filePath(contentID + QLatin1Char('-') + safeName);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() puts it in place, so a failure on the way
    // leaves nothing at the path. The permissions are narrowed before the bytes are written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit()) {
        qCWarning(lcCompose).noquote() << QStringLiteral("Failed to store inline image: %1").arg(file.errorString());
        return false;
    }
    // Recorded only after the commit, so removeInlineImageFiles() deletes just the files this
    // model stored.
    m_inlineFiles.append(path);

    ComposeAttachment attachment;
    attachment.id = contentID;
    attachment.fileName = safeName;
    attachment.fileURL = QUrl::fromLocalFile(path);
    attachment.sizeBytes = data.size();
    attachment.mimeType = mimeType;
    attachment.data = data;
    attachment.isInline = true;
    attachment.contentID = contentID;
    m_compose.attachments()->append(attachment);

    // The image format below refers to the picture by this resource name, so the bytes are added
    // to the body first.
    const QString resource = InlineImages::add(body(), contentID, data);
    QTextCursor cursor(&body());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    QTextImageFormat image;
    image.setName(resource);
    cursor.insertImage(image);
    bodyEdited();
    return true;
}

void ComposeEditorModel::removeInlineImageFiles()
{
    for (const QString &path : std::as_const(m_inlineFiles))
        QFile::remove(path);
    // With the list cleared, a second call has nothing to delete.
    m_inlineFiles.clear();
}

QList<ComposeAttachment> ComposeEditorModel::unattachedBodyImages() const
{
    // Starts with the ids the inline attachments carry and grows with each image found, so a
    // picture shown twice in the body gives one part.
    QSet<QString> attached;
    for (const ComposeAttachment &attachment : m_compose.attachments()->values()) {
        if (attachment.isInline && attachment.contentID)
            attached.insert(*attachment.contentID);
    }
    QList<ComposeAttachment> images;
    for (QTextBlock block = body().begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const QString contentID = InlineImages::contentIDOf(name);
            if (contentID.isEmpty() || attached.contains(contentID))
                continue;
            // The bytes the editor shows: a pasted image's PNG, a quoted
            // message's own part.
            const QByteArray bytes = InlineImages::bytes(body(), name);
            if (bytes.isEmpty())
                continue;
            ComposeAttachment image = ComposeAttachment::inlinePNG(contentID, bytes);
            // The part starts out as PNG; the type found in the bytes replaces that only when it
            // is an image type.
            const QString type = QMimeDatabase().mimeTypeForData(bytes).name();
            if (type.startsWith(QLatin1String("image/")))
                image.mimeType = type;
            images.append(image);
            attached.insert(contentID);
        }
    }
    return images;
}

} // namespace orvane::ui
