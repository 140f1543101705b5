#pragma once

#include "OrvaneData/Records/EmailTemplate.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane::ui {

// The editor sheet of one template: its four fields, filled when the sheet
// opens, and Save, which hands the edited copy on and closes the sheet at
// once (before the store has answered).
class TemplateEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the template library")
    Q_PROPERTY(QString title READ title NOTIFY templateChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY fieldsChanged)
    Q_PROPERTY(QString bodyText READ bodyText WRITE setBodyText NOTIFY fieldsChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY fieldsChanged)
    // [{ token, description }]: help text, nothing is inserted.
    Q_PROPERTY(QVariantList variableList READ variableList CONSTANT)

public:
    explicit TemplateEditorModel(QObject *parent = nullptr) : QObject(parent) {}

    // The template as handed in, and where Save sends the edited copy.
    void open(EmailTemplate emailTemplate, std::function<void(EmailTemplate)> onSave);
    const EmailTemplate &emailTemplate() const { return m_template; }

    QString title() const;
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject);
    QString bodyText() const { return m_bodyText; }
    void setBodyText(const QString &bodyText);
    QString category() const { return m_category; }
    void setCategory(const QString &category);
    bool canSave() const { return !trimmedName().isEmpty(); }
    static QVariantList variableList();

    Q_INVOKABLE void loadFields();
    // Does nothing while the trimmed name is empty.
    Q_INVOKABLE void commitEdits();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void templateChanged();
    void fieldsChanged();
    void closeRequested();

private:
    // Spaces and tabs only: line breaks stay.
    QString trimmedName() const;

    EmailTemplate m_template;
    std::function<void(EmailTemplate)> m_onSave;
    QString m_name;
    QString m_subject;
    QString m_bodyText;
    QString m_category;
};

} // namespace orvane::ui
