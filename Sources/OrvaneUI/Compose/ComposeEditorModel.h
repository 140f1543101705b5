#pragma once

#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane::ui {

class ComposePrefill;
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

    // --- The subject.
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);

    // --- The signature: which one goes under the text, none when off.
    bool hasSignature() const { return m_selectedSignatureID.has_value(); }
    void setHasSignature(bool on);
    const std::optional<QString> &signatureID() const { return m_selectedSignatureID; }
    // A signature that is on follows the sending account: the account's
    // default, or none without an account.
    void followAccount(bool hasAccount);

    // --- The body. The window's editor document when the view gave one,
    // else the model's own.
    QTextDocument &body() const;
    QQuickTextDocument *bodyDocument() const { return m_quickBody; }
    void setBodyDocument(QQuickTextDocument *document);
    QString bodyPlainText() const;
    // The body as mail HTML; none when it is empty.
    std::optional<QString> bodyHTML() const;
    QString sourceHTML() const { return bodyHTML().value_or(QString()); }
    bool isBodyBlank() const;
    // A subject or a body worth keeping.
    bool hasText() const { return !m_subject.trimmed().isEmpty() || !isBodyBlank(); }
    TemplatePicker *templatePicker() const;

    // The editor's change callback.
    Q_INVOKABLE void bodyEdited();
    Q_INVOKABLE void insertLink(const QString &url, const QString &text);
    Q_INVOKABLE bool insertInlineImageFile(const QUrl &file);
    // Stores the image in the private folder, attaches it inline under a
    // fresh content id and shows it at the end of the body.
    bool insertInlineImage(const QByteArray &data, const QString &name);
    // Images the body shows by "cid:" that no attachment carries (a pasted
    // image, an image of the quoted message), as inline parts of their own.
    QList<ComposeAttachment> unattachedBodyImages() const;
    void removeInlineImageFiles();

Q_SIGNALS:
    void editorChanged();
    void bodyChanged();

private:
    friend class ComposePrefill;

    ComposeViewModel &m_compose;
    QString m_subject;
    std::unique_ptr<QTextDocument> m_ownBody;
    QPointer<QQuickTextDocument> m_quickBody;
    std::optional<QString> m_selectedSignatureID;
    QStringList m_inlineFiles;
};

} // namespace orvane::ui
