#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane::ui {

class ComposeViewModel;

// The saved templates, shared by the bottom bar's menu and the picker; both
// fill a template's placeholders before it replaces subject and body.
class TemplatePicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the compose view model")
    // {id, name, subject} per template, by name.
    Q_PROPERTY(QVariantList templates READ templatesVariant NOTIFY templatesChanged)
    Q_PROPERTY(bool showTemplatePicker READ showTemplatePicker WRITE setShowTemplatePicker NOTIFY showTemplatePickerChanged)

public:
    TemplatePicker(ComposeViewModel &viewModel, ComposeHelpServices services);

    const QList<EmailTemplate> &templates() const { return m_templates; }
    bool showTemplatePicker() const { return m_show; }
    void setShowTemplatePicker(bool show);

    // Replaces the list; a failure empties it.
    orvane::Task<> loadTemplates();
    Q_INVOKABLE void reload();
    // The picker: placeholders filled, then the picker closes.
    Q_INVOKABLE void pickTemplate(const QString &id);
    void insertTemplate(const EmailTemplate &emailTemplate);
    // The menu: the same insertion; the menu stays as it is.
    Q_INVOKABLE void applyTemplateFromMenu(const QString &id);
    void applyTemplate(const EmailTemplate &emailTemplate);
    Q_INVOKABLE void closeTemplatePicker() { setShowTemplatePicker(false); }

Q_SIGNALS:
    void templatesChanged();
    void showTemplatePickerChanged();

private:
    QVariantList templatesVariant() const;
    std::optional<EmailTemplate> find(const QString &id) const;
    // `text` with the placeholders filled from this message.
    QString filled(const QString &text) const;
    void setSubjectAndBody(const std::optional<QString> &subject, const QString &body);
    void recordUsage(const EmailTemplate &emailTemplate);

    ComposeViewModel &m_viewModel;
    ComposeHelpServices m_services;
    QList<EmailTemplate> m_templates;
    bool m_show = false;
};

} // namespace orvane::ui
