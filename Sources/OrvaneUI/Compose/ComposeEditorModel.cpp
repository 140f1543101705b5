#include "OrvaneUI/Compose/ComposeEditorModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/TemplatePicker.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QTextCursor>

namespace orvane::ui {

ComposeEditorModel::ComposeEditorModel(ComposeViewModel &compose) : m_compose(compose)
{
    connect(&compose, &ComposeViewModel::stateChanged, this, &ComposeEditorModel::editorChanged);
    connect(&compose, &ComposeViewModel::bodyChanged, this, &ComposeEditorModel::bodyChanged);
}

QString ComposeEditorModel::subject() const { return m_compose.subject(); }
void ComposeEditorModel::setSubject(const QString &subject) { m_compose.setSubject(subject); }
bool ComposeEditorModel::hasSignature() const { return m_compose.hasSignature(); }
void ComposeEditorModel::setHasSignature(bool on) { m_compose.setHasSignature(on); }
QString ComposeEditorModel::sourceHTML() const { return m_compose.sourceHTML(); }
bool ComposeEditorModel::isBodyBlank() const { return m_compose.isBodyBlank(); }
QString ComposeEditorModel::bodyPlainText() const { return m_compose.bodyPlainText(); }
QQuickTextDocument *ComposeEditorModel::bodyDocument() const { return m_compose.bodyDocument(); }
void ComposeEditorModel::setBodyDocument(QQuickTextDocument *document) { m_compose.setBodyDocument(document); }
TemplatePicker *ComposeEditorModel::templatePicker() const { return m_compose.templatePicker(); }
void ComposeEditorModel::bodyEdited() { m_compose.bodyEdited(); }

void ComposeEditorModel::insertLink(const QString &url, const QString &text)
{
    if (url.isEmpty())
        return;
    const QUrl parsed(url);
    QTextCursor cursor(&m_compose.body());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(parsed.isValid() ? parsed.toString() : url);
    link.setForeground(QColor(QStringLiteral("#0a62d0")));
    link.setFontUnderline(true);
    cursor.insertText(text.isEmpty() ? url : text, link);
    m_compose.bodyEdited();
}

bool ComposeEditorModel::insertInlineImageFile(const QUrl &file)
{
    QFile source(file.toLocalFile());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return m_compose.insertInlineImage(source.readAll(), QFileInfo(source.fileName()).completeBaseName());
}

} // namespace orvane::ui
