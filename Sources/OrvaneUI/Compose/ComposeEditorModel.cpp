#include "OrvaneUI/Compose/ComposeEditorModel.h"

#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/TemplatePicker.h"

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
void ComposeEditorModel::insertLink(const QString &url, const QString &text) { m_compose.insertLink(url, text); }
bool ComposeEditorModel::insertInlineImageFile(const QUrl &file) { return m_compose.insertInlineImageFile(file); }

} // namespace orvane::ui
