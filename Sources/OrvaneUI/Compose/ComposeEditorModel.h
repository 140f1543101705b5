#pragma once

#include <QObject>
#include <QQuickTextDocument>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposeViewModel;
class TemplatePicker;

// The compose window's writing part: the subject, the body the editor shows
// (its document, its text and its mail HTML), links and inline images put
// into it, the signature and the templates.
class ComposeEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of ComposeViewModel")
    Q_MOC_INCLUDE("OrvaneUI/Compose/TemplatePicker.h")

    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY editorChanged)
    Q_PROPERTY(bool hasSignature READ hasSignature WRITE setHasSignature NOTIFY editorChanged)
    Q_PROPERTY(QString sourceHTML READ sourceHTML NOTIFY bodyChanged)
    Q_PROPERTY(bool isBodyBlank READ isBodyBlank NOTIFY bodyChanged)
    Q_PROPERTY(QString bodyPlainText READ bodyPlainText NOTIFY bodyChanged)
    Q_PROPERTY(QQuickTextDocument *bodyDocument READ bodyDocument WRITE setBodyDocument NOTIFY bodyChanged)
    Q_PROPERTY(orvane::ui::TemplatePicker *templatePicker READ templatePicker CONSTANT)

public:
    explicit ComposeEditorModel(ComposeViewModel &compose);

    QString subject() const;
    void setSubject(const QString &subject);
    bool hasSignature() const;
    void setHasSignature(bool on);
    QString sourceHTML() const;
    bool isBodyBlank() const;
    QString bodyPlainText() const;
    QQuickTextDocument *bodyDocument() const;
    void setBodyDocument(QQuickTextDocument *document);
    TemplatePicker *templatePicker() const;

    // The editor's change callback.
    Q_INVOKABLE void bodyEdited();
    Q_INVOKABLE void insertLink(const QString &url, const QString &text);
    Q_INVOKABLE bool insertInlineImageFile(const QUrl &file);

Q_SIGNALS:
    void editorChanged();
    void bodyChanged();

private:
    ComposeViewModel &m_compose;
};

} // namespace orvane::ui
