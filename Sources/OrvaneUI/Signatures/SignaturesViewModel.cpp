/*
 * Holds one account's signature in memory and mediates between the QML editors and SignatureStore.
 * Loading fills m_state and m_richText through the store, then copies the strokes to the drawing
 * model and the rich text to the attached editor document. Edits travel back through the setters,
 * the drawing's changed signal and the editor's contentsChanged signal. Stored values change only
 * through saveSignature() and clearSignature(), which need the selected id to be in the roster. A
 * selection made before appeared() is remembered but not loaded until then.
 */
#include "OrvaneUI/Signatures/SignaturesViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneUI/Signatures/SignatureImageHelper.h"

#include <QFile>
#include <QImage>

namespace orvane::ui {

using namespace Qt::StringLiterals;

SignaturesViewModel::SignaturesViewModel(QObject *parent) : QObject(parent)
{
    // The state only points at the document this object owns, so a load through the store writes
    // straight into m_richText.
    m_state.richText = &m_richText;
    connect(&m_drawing, &SignatureDrawingModel::changed, this, [this] { m_state.strokes = m_drawing.strokes(); });
}

SignaturesViewModel::~SignaturesViewModel() = default;

UserDefaults &SignaturesViewModel::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

void SignaturesViewModel::useServices(const ViewServices &services)
{
    // Both signals are needed: the selected index and the help text are computed from the roster,
    // so they can change while the selected id stays the same.
    services.followAccounts(this, m_roster, [this] {
        Q_EMIT accountsChanged();
        Q_EMIT selectionChanged();
    });
}

QVariantList SignaturesViewModel::accounts() const
{
    QVariantList list;
    if (!m_roster)
        return list;
    for (const Account &account : m_roster->accounts())
        list.append(QVariantMap{{u"id"_s, account.id},
                                {u"label"_s, account.displayName + u" <"_s + account.email + u'>'}});
    return list;
}

int SignaturesViewModel::selectedAccountIndex() const
{
    if (!m_roster || !m_selectedAccountID)
        return -1;
    const QList<Account> &accounts = m_roster->accounts();
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts.at(i).id == *m_selectedAccountID)
            return int(i);
    }
    // An id that is no longer in the roster also ends here; hasSelectedAccount() is then false,
    // and saving and clearing do nothing.
    return -1;
}

QString SignaturesViewModel::plainTextHelp() const
{
    const int index = selectedAccountIndex();
    if (index < 0)
        return {};
    return u"Plain text signature for "_s + m_roster->accounts().at(index).email + u'.';
}

void SignaturesViewModel::setSelectedAccountID(const QString &id)
{
    if (m_selectedAccountID == id)
        return;
    m_selectedAccountID = id;
    Q_EMIT selectionChanged();
    if (m_appeared)
        loadSignature();
}

void SignaturesViewModel::setModeIndex(int index)
{
    // The image mode is the last enumerator, so 0 to 3 are accepted; -1 or 4 leaves the mode
    // alone.
    if (index < 0 || index > int(SignatureEditorMode::image) || index == int(m_state.mode))
        return;
    m_state.mode = SignatureEditorMode(index);
    Q_EMIT stateChanged();
}

void SignaturesViewModel::setPlainText(const QString &text)
{
    if (text == m_state.plainText)
        return;
    m_state.plainText = text;
    Q_EMIT stateChanged();
}

QString SignaturesViewModel::imagePreview() const
{
    if (!m_state.signatureImageData || QImage::fromData(*m_state.signatureImageData).isNull())
        return {};
    const QByteArray &bytes = *m_state.signatureImageData;
    return u"data:"_s + SignatureImageHelper::mimeType(bytes) + u";base64,"_s + QString::fromLatin1(bytes.toBase64());
}

void SignaturesViewModel::appeared()
{
    if (!m_selectedAccountID && m_roster && !m_roster->accounts().isEmpty()) {
        m_selectedAccountID = m_roster->accounts().first().id;
        Q_EMIT selectionChanged();
    }
    m_appeared = true;
    loadSignature();
}

void SignaturesViewModel::loadSignature()
{
    if (!m_selectedAccountID)
        return;
    SignatureStore::loadSignature(m_state, *m_selectedAccountID, defaults());
    // The drawing model and the editor keep their own copies, so both are refreshed by hand after
    // the store has replaced the state.
    m_drawing.setStrokes(m_state.strokes);
    pushRichTextToEditor();
    Q_EMIT stateChanged();
}

void SignaturesViewModel::saveSignature()
{
    if (!hasSelectedAccount())
        return;
    m_state.strokes = m_drawing.strokes();
    SignatureStore::saveSignature(m_state, *m_selectedAccountID, defaults());
}

void SignaturesViewModel::clearSignature()
{
    if (!hasSelectedAccount())
        return;
    SignatureStore::clearSignature(m_state, *m_selectedAccountID, defaults());
    m_drawing.setStrokes({});
    pushRichTextToEditor();
    Q_EMIT stateChanged();
}

void SignaturesViewModel::usePlainTextInRichEditor()
{
    // Formatting already in the rich text is lost, and nothing is stored until saveSignature().
    m_richText.setPlainText(m_state.plainText);
    pushRichTextToEditor();
}

void SignaturesViewModel::removeImage()
{
    m_state.signatureImageData.reset();
    m_state.imageValidationError.reset();
    Q_EMIT stateChanged();
}

void SignaturesViewModel::chooseImageFile(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    detach(loadImageFile(file.toLocalFile()), u"SignaturesViewModel.chooseImageFile"_s);
}

// The path is taken by value because the coroutine goes on after its caller has returned.
orvane::Task<> SignaturesViewModel::loadImageFile(QString path)
{
    // The object may be destroyed while the pool reads the file; the guard is tested before any
    // member is touched again.
    QPointer<SignaturesViewModel> guard(this);
    const std::optional<QByteArray> bytes = co_await runOnPool([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    });
    // An unreadable file changes nothing.
    if (!guard || !bytes)
        co_return;
    const SignatureImageHelper::ValidationResult result = SignatureImageHelper::validate(*bytes);
    if (result.isValid) {
        m_state.signatureImageData = *bytes;
        m_state.imageValidationError.reset();
    } else {
        // A rejected file sets only the error, so the image chosen before it stays.
        m_state.imageValidationError = result.error;
    }
    Q_EMIT stateChanged();
}

void SignaturesViewModel::attachRichEditor(QQuickTextDocument *document)
{
    // Without this, edits in the previous editor's document would still trigger the copy into
    // m_richText.
    if (m_editorDocument)
        disconnect(m_editorDocument, nullptr, this, nullptr);
    m_editorDocument = document ? document->textDocument() : nullptr;
    if (!m_editorDocument)
        return;
    // Filled before the connection is made, so this first fill is not taken for an edit.
    pushRichTextToEditor();
    // The editor's edits are the rich text from now on; its document goes
    // with the editor, so they are copied as they are made.
    connect(m_editorDocument, &QTextDocument::contentsChanged, this, [this] {
        if (m_syncingEditor || !m_editorDocument)
            return;
        m_richText.setHtml(m_editorDocument->toHtml());
    });
}

void SignaturesViewModel::pushRichTextToEditor()
{
    if (!m_editorDocument)
        return;
    // setHtml() emits contentsChanged while it runs; the flag keeps that handler from writing the
    // editor's re-exported HTML back over m_richText.
    m_syncingEditor = true;
    m_editorDocument->setHtml(m_richText.toHtml());
    m_syncingEditor = false;
}

} // namespace orvane::ui
