/*
 * Connects a text editor's QTextDocument to the formatter and tells the host about the result. A
 * command is stored first and applied by a queued call, which hands the formatter the stored
 * selection and the typing format, then reports one change. Edits made by typing arrive through
 * the document's own signals instead. m_applying separates the two paths: while it is set, the
 * document's signals are ignored, because the method that set it reports by itself where a report
 * is due. m_typing and m_typingAt carry a format chosen at a bare caret over to the text typed
 * there.
 */
#include "OrvaneUI/ComposeWidgets/RichTextEditorModel.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneUI/ComposeWidgets/InlineImages.h"
#include "OrvaneUI/ComposeWidgets/MailHtmlExporter.h"
#include "OrvaneUI/ComposeWidgets/SpellHighlighter.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextCursor>
#include <QUuid>

ORVANE_LOG_CATEGORY(lcTextView, "InterceptingTextView")

namespace orvane::ui {

RichTextEditorModel::RichTextEditorModel(QObject *parent) : QObject(parent) {}

RichTextEditorModel::~RichTextEditorModel()
{
    delete m_highlighter;
}

void RichTextEditorModel::setTextDocument(QQuickTextDocument *document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    setDocument(document ? document->textDocument() : nullptr);
    emit textDocumentChanged();
}

void RichTextEditorModel::setDocument(QTextDocument *document)
{
    if (m_document == document)
        return;
    // The old document may live on, and its edits must no longer reach this model.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    delete m_highlighter;
    m_highlighter = nullptr;
    // The stored format belongs to a caret position in the old document.
    m_typing.reset();
    m_document = document;
    if (!m_document)
        return;
    // QTextDocument reports where its contents changed only once it has a
    // layout; a text area's document has one, a bare document gets it here.
    m_document->documentLayout();
    connect(m_document, &QTextDocument::contentsChange, this, &RichTextEditorModel::contentsChange);
    connect(m_document, &QTextDocument::contentsChanged, this, &RichTextEditorModel::documentContentsChanged);
    configureDocument();
}

// Runs again after a change of document, font or spell-check setting, so the highlighter is
// created only when it is missing and removed only when it exists.
void RichTextEditorModel::configureDocument()
{
    if (!m_document)
        return;
    m_document->setUndoRedoEnabled(true);
    m_document->setDefaultFont(baseFont());
    if (m_spellCheckEnabled && !m_highlighter) {
        m_highlighter = new SpellHighlighter(m_document);
    } else if (!m_spellCheckEnabled && m_highlighter) {
        delete m_highlighter;
        m_highlighter = nullptr;
    }
}

void RichTextEditorModel::setSelectionStart(int position)
{
    setSelection(position, m_selection.end);
}

void RichTextEditorModel::setSelectionEnd(int position)
{
    setSelection(m_selection.start, position);
}

void RichTextEditorModel::setSelection(int start, int end)
{
    // The ends are put in order because each can be set by itself: with 2 to 5 stored, a new start
    // of 8 gives 5 to 8.
    const TextSelection selection{std::min(start, end), std::max(start, end)};
    // Tested before the early return below, because contentsChange can move m_typingAt while the
    // stored selection stays the same.
    if (m_typing && (!selection.isEmpty() || selection.start != m_typingAt))
        m_typing.reset();
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

QVariant RichTextEditorModel::pendingCommand() const
{
    return m_pending ? QVariant::fromValue(*m_pending) : QVariant();
}

void RichTextEditorModel::setPendingCommand(const QVariant &command)
{
    // A null or foreign value withdraws the waiting command. A call already queued still runs and
    // finds nothing to apply.
    if (!command.canConvert<RichTextCommand>() || command.isNull()) {
        if (m_pending) {
            m_pending.reset();
            emit pendingCommandChanged();
        }
        return;
    }
    // One command is held at a time: bold followed by italic before the queued call runs leaves
    // italic. m_applyQueued keeps this to a single queued call.
    m_pending = command.value<RichTextCommand>();
    emit pendingCommandChanged();
    if (!m_applyQueued) {
        m_applyQueued = true;
        QMetaObject::invokeMethod(this, &RichTextEditorModel::applyPending, Qt::QueuedConnection);
    }
}

void RichTextEditorModel::sendCommand(const QString &kind)
{
    if (const auto command = RichTextCommand::fromName(kind))
        setPendingCommand(QVariant::fromValue(*command));
}

void RichTextEditorModel::applyPending()
{
    m_applyQueued = false;
    if (!m_pending)
        return;
    // A copy, because apply emits signals, and a handler that writes pendingCommand would change
    // the stored command while it is in use.
    const RichTextCommand command = *m_pending;
    apply(command);
    m_pending.reset();
    emit pendingCommandChanged();
}

void RichTextEditorModel::setFontName(const QString &name)
{
    if (m_fontName == name)
        return;
    m_fontName = name;
    configureDocument();
    emit fontChanged();
}

void RichTextEditorModel::setFontSize(double size)
{
    if (qFuzzyCompare(m_fontSize, size))
        return;
    m_fontSize = size;
    configureDocument();
    emit fontChanged();
}

QFont RichTextEditorModel::baseFont() const
{
    return RichTextFormatter::baseFont(m_fontName, m_fontSize);
}

void RichTextEditorModel::setSpellCheckEnabled(bool enabled)
{
    if (m_spellCheckEnabled == enabled)
        return;
    m_spellCheckEnabled = enabled;
    configureDocument();
    emit spellCheckEnabledChanged();
}

QTextCharFormat RichTextEditorModel::typingFormat() const
{
    // The stored format counts only for an empty selection at the caret it was set for; otherwise
    // the text around the selection's start decides.
    if (m_typing && m_selection.isEmpty() && m_selection.start == m_typingAt)
        return *m_typing;
    return m_document ? RichTextFormatter::formatAt(*m_document, m_selection.start) : QTextCharFormat();
}

void RichTextEditorModel::apply(const RichTextCommand &command)
{
    if (!m_document)
        return;
    QTextCharFormat typing = typingFormat();
    const QTextCharFormat before = typing;
    RichTextFormatter formatter(*m_document, baseFont());
    // Without the flag, each document signal would report a change of its own, and contentsChange
    // could take text inserted by the command for typing.
    m_applying = true;
    const TextSelection after = formatter.apply(command, m_selection, typing);
    m_applying = false;
    // With a bare caret, bold leaves the document alone and changes only the typing format. At
    // caret 7 the bold format is kept with m_typingAt 7, ready for the text typed there.
    if (m_selection.isEmpty() && typing != before) {
        m_typing = typing;
        m_typingAt = m_selection.start;
    }
    reportChange();
    // For undo and redo the formatter returns the selection from before the step, which need not
    // fit the restored text, so the view is not asked to select it.
    const auto kind = command.kind();
    if (kind != RichTextCommand::Kind::undo && kind != RichTextCommand::Kind::redo)
        emit selectRequested(after.start, after.end);
}

void RichTextEditorModel::applyFontToWholeBody()
{
    if (!m_document || m_document->isEmpty())
        return;
    m_applying = true;
    RichTextFormatter(*m_document, baseFont()).applyFontToWholeDocument();
    m_applying = false;
    reportChange();
}

void RichTextEditorModel::reportChange()
{
    // Counted up before the signals, so that a handler reading revision sees the new number.
    ++m_revision;
    emit revisionChanged();
    emit textEdited(plainText());
}

void RichTextEditorModel::documentContentsChanged()
{
    if (!m_applying)
        reportChange();
}

void RichTextEditorModel::contentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_applying || !m_typing || added <= 0 || position != m_typingAt)
        return;
    // Typing at the caret the format was set for: the new text takes it. The
    // document is mid-edit here, so the format goes on once the edit is done,
    // as part of the same undo step.
    // (The first text in an empty document is reported with the final
    // paragraph mark counted in, hence the bound.)
    const QTextCharFormat format = *m_typing;
    // A first "a" typed into an empty document is reported as 2 characters added at 0; the
    // document then counts 2 with its final mark, so the end becomes 1.
    const int end = std::min(position + added, m_document->characterCount() - 1);
    // Moved ahead of the caret: after one character typed at 7 this is 8, and setSelection(8, 8)
    // then keeps the format.
    m_typingAt = end;
    QMetaObject::invokeMethod(
        this,
        [this, format, position, end]() {
            // The document may have been replaced or shortened before this queued call runs.
            if (!m_document || end > m_document->characterCount() - 1)
                return;
            QTextCursor cursor(m_document);
            cursor.setPosition(position);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            // An inline image is such a character, and setCharFormat would replace the format that
            // names its picture.
            if (cursor.selectedText().contains(QChar::ObjectReplacementCharacter))
                return;
            // The typing itself was already reported, and a new format leaves the plain text as it
            // was.
            m_applying = true;
            cursor.joinPreviousEditBlock();
            cursor.setCharFormat(format);
            cursor.endEditBlock();
            m_applying = false;
        },
        Qt::QueuedConnection);
}

QString RichTextEditorModel::plainText() const
{
    return m_document ? m_document->toPlainText() : QString();
}

QByteArray RichTextEditorModel::mailHtml() const
{
    return m_document ? MailHtmlExporter(baseFont()).html(*m_document) : QByteArray();
}

bool RichTextEditorModel::pasteInlineImage()
{
    return pasteInlineImage(QGuiApplication::clipboard()->mimeData());
}

bool RichTextEditorModel::pasteInlineImage(const QMimeData *data)
{
    if (!m_document || !data || !UserFeatureFlags::standard().isEnabled(UserFeatureFlag::inlinePaste))
        return false;
    // A PNG on the clipboard is used as it is; any other image is encoded.
    QByteArray png = data->hasFormat(QStringLiteral("image/png")) ? data->data(QStringLiteral("image/png")) : QByteArray();
    if (png.isEmpty()) {
        if (!data->hasImage())
            return false;
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return false;
    } else if (QImage::fromData(png, "PNG").isNull()) {
        return false;
    }
    // Measured on the PNG form, so a picture that was smaller in another encoding can still be
    // refused. Exactly 512000 bytes are accepted.
    if (png.size() > maxInlinePasteBytes)
        return false;
    insertImage(png);
    qCInfo(lcTextView).noquote() << QStringLiteral("Inserted pasted inline image (%1 bytes)").arg(png.size());
    return true;
}

void RichTextEditorModel::insertImage(const QByteArray &png)
{
    // The same new ID goes to the document's image and to the attachment announced below, which
    // ties the two together.
    const QString contentID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral("@orvane");
    // The bytes go with the image: it is exported and sent exactly as pasted,
    // never scaled or recompressed.
    const QString name = InlineImages::add(*m_document, contentID, png);
    QTextImageFormat format;
    format.setName(name);
    QTextCursor cursor(m_document);
    // The last caret position is one less than the character count, which includes the final
    // paragraph mark; setPosition needs a position in that range.
    cursor.setPosition(std::min(m_selection.start, m_document->characterCount() - 1));
    cursor.setPosition(std::min(m_selection.end, m_document->characterCount() - 1), QTextCursor::KeepAnchor);
    m_applying = true;
    // Removing the selection and inserting the image form one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertImage(format);
    cursor.endEditBlock();
    m_applying = false;
    reportChange();
    emit inlineImageInserted(ComposeAttachment::inlinePNG(contentID, png));
    // The image takes one character: pasted over 4 to 9 it sits at 4, and the caret goes to 5.
    emit selectRequested(cursor.position(), cursor.position());
}

// Only looks and emits nothing, so it can be asked before a drop is taken. An empty list gives
// false.
bool RichTextEditorModel::hasLocalFiles(const QList<QUrl> &urls)
{
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool RichTextEditorModel::takeFileDrop(const QList<QUrl> &urls)
{
    QList<QUrl> files;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files.append(url);
    if (files.isEmpty())
        return false;
    emit filesDropped(files);
    return true;
}

} // namespace orvane::ui
