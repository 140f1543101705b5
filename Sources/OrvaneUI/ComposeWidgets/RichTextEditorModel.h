#pragma once

#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"
#include "OrvaneUI/ComposeWidgets/RichTextCommand.h"
#include "OrvaneUI/ComposeWidgets/RichTextFormatter.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextCharFormat>
#include <QUrl>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

class QMimeData;

namespace orvane::ui {

class SpellHighlighter;

// The model behind the QML RichTextEditor: it works on the QTextDocument of a
// rich-text TextArea (never replacing it with setHtml while editing, which
// would wipe the undo stack), applies one-shot commands placed in
// pendingCommand, keeps the format the next typed text takes, counts
// revisions for the host, runs the spell highlighter and writes the mail HTML.
class RichTextEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(int selectionStart READ selectionStart WRITE setSelectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd WRITE setSelectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(QVariant pendingCommand READ pendingCommand WRITE setPendingCommand NOTIFY pendingCommandChanged)
    Q_PROPERTY(QString fontName READ fontName WRITE setFontName NOTIFY fontChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontChanged)
    Q_PROPERTY(bool spellCheckEnabled READ spellCheckEnabled WRITE setSpellCheckEnabled NOTIFY spellCheckEnabledChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // Pasted images above this many bytes (as PNG) go to the normal paste.
    static constexpr qsizetype maxInlinePasteBytes = 512'000;

    explicit RichTextEditorModel(QObject *parent = nullptr);
    ~RichTextEditorModel() override;

    QQuickTextDocument *textDocument() const { return m_quickDocument; }
    void setTextDocument(QQuickTextDocument *document);
    // For a document not shown in a TextArea (tests, the signature editor's
    // preview).
    void setDocument(QTextDocument *document);
    QTextDocument *document() const { return m_document; }

    int selectionStart() const { return m_selection.start; }
    int selectionEnd() const { return m_selection.end; }
    void setSelectionStart(int position);
    void setSelectionEnd(int position);
    Q_INVOKABLE void setSelection(int start, int end);

    QVariant pendingCommand() const;
    // Takes a RichTextCommand (or null); it is applied on the next turn of the
    // event loop, after which pendingCommand is null again.
    void setPendingCommand(const QVariant &command);
    Q_INVOKABLE void sendCommand(const QString &kind);

    QString fontName() const { return m_fontName; }
    void setFontName(const QString &name);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    QFont baseFont() const;
    bool spellCheckEnabled() const { return m_spellCheckEnabled; }
    void setSpellCheckEnabled(bool enabled);
    SpellHighlighter *spellHighlighter() const { return m_highlighter; }

    int revision() const { return m_revision; }

    // Applies at once (the pending path ends here).
    void apply(const RichTextCommand &command);
    // The format the next typed text takes at the caret.
    QTextCharFormat typingFormat() const;
    // Sets the compose font and the text colour over the whole body (the
    // compose font was changed); an empty body is left alone.
    Q_INVOKABLE void applyFontToWholeBody();

    Q_INVOKABLE QString plainText() const;
    Q_INVOKABLE QByteArray mailHtml() const;

    // Paste: an image on the clipboard goes in inline when the user's toggle
    // is on and its PNG form is at most maxInlinePasteBytes. Answers false
    // when the normal paste should run instead.
    Q_INVOKABLE bool pasteInlineImage();
    bool pasteInlineImage(const QMimeData *data);
    // A drop: the local files among the URLs reach filesDropped once, and
    // nothing is inserted. Answers false (the text area handles the drop)
    // when there are none.
    Q_INVOKABLE bool takeFileDrop(const QList<QUrl> &urls);
    Q_INVOKABLE static bool hasLocalFiles(const QList<QUrl> &urls);

signals:
    void textDocumentChanged();
    void selectionChanged();
    void pendingCommandChanged();
    void fontChanged();
    void spellCheckEnabledChanged();
    void revisionChanged();
    // After every edit and applied command: the whole document as plain text
    // (an inline image shows as U+FFFC).
    void textEdited(const QString &plainText);
    // The view selects this range again after a command rewrote text.
    void selectRequested(int start, int end);
    void filesDropped(const QList<QUrl> &urls);
    void inlineImageInserted(const orvane::ui::ComposeAttachment &attachment);

private:
    void applyPending();
    void documentContentsChanged();
    void contentsChange(int position, int removed, int added);
    void configureDocument();
    void insertImage(const QByteArray &png);
    void reportChange();

    QPointer<QQuickTextDocument> m_quickDocument;
    QPointer<QTextDocument> m_document;
    SpellHighlighter *m_highlighter = nullptr;
    TextSelection m_selection;
    std::optional<RichTextCommand> m_pending;
    bool m_applyQueued = false;
    QString m_fontName = QStringLiteral("System");
    double m_fontSize = 14;
    bool m_spellCheckEnabled = true;
    int m_revision = 0;
    bool m_applying = false;
    // The format set for the next typed text and the caret it was set at;
    // typing there takes it, moving the caret elsewhere drops it.
    std::optional<QTextCharFormat> m_typing;
    int m_typingAt = -1;
};

} // namespace orvane::ui
