#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneUI/Templates/TemplateEditorModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane {
class AppState;
}

namespace orvane::ui {

// The template library: every stored template in the store's name order,
// reloaded whole after each save, duplication or deletion. A failure is
// logged ("TemplatesView") and its sentence put into the state's
// transientError; the list then keeps what it showed.
class TemplateListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    // [{ id, name, category, usage, subjectLine, bodyText }].
    Q_PROPERTY(QVariantList templates READ templatesVariant NOTIFY templatesChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY templatesChanged)
    Q_PROPERTY(QString selectedTemplateID READ selectedTemplateID WRITE setSelectedTemplateID NOTIFY selectionChanged)
    Q_PROPERTY(bool isEditing READ isEditing WRITE setEditing NOTIFY editingChanged)
    Q_PROPERTY(orvane::ui::TemplateEditorModel *editor READ editor CONSTANT)

public:
    struct Services {
        std::function<orvane::Task<QList<EmailTemplate>>()> fetchTemplates;
        std::function<orvane::Task<>(EmailTemplate)> saveTemplate;
        std::function<orvane::Task<>(QString)> deleteTemplate;
        static Services standard();
    };

    explicit TemplateListModel(QObject *parent = nullptr);
    explicit TemplateListModel(Services services, QObject *parent = nullptr);

    QObject *appStateObject() const;
    void setAppStateObject(QObject *object);

    const QList<EmailTemplate> &templates() const { return m_templates; }
    QVariantList templatesVariant() const;
    bool isEmpty() const { return m_templates.isEmpty(); }
    QString selectedTemplateID() const { return m_selectedTemplateID.value_or(QString()); }
    void setSelectedTemplateID(const QString &id);
    bool isEditing() const { return m_isEditing; }
    void setEditing(bool editing);
    TemplateEditorModel *editor() { return &m_editor; }

    orvane::Task<> loadTemplates();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void beginNewTemplate();
    Q_INVOKABLE void beginEditing(const QString &id);
    void beginEditing(const EmailTemplate &emailTemplate);
    orvane::Task<> persistTemplate(EmailTemplate emailTemplate);
    orvane::Task<> duplicateTemplate(EmailTemplate emailTemplate);
    orvane::Task<> removeTemplate(EmailTemplate emailTemplate);
    Q_INVOKABLE void duplicate(const QString &id);
    Q_INVOKABLE void remove(const QString &id);

Q_SIGNALS:
    void appStateChanged();
    void templatesChanged();
    void selectionChanged();
    void editingChanged();

private:
    std::optional<EmailTemplate> find(const QString &id) const;
    void report(const QString &message, const std::exception &error);
    orvane::Task<> saveAndReload(EmailTemplate emailTemplate);
    // Runs `change`, then reloads the list; a failure of either is reported
    // with `failureMessage` and leaves the list as it was.
    orvane::Task<> changeAndReload(std::function<orvane::Task<>()> change, QString failureMessage);

    Services m_services;
    QPointer<AppState> m_appState;
    QList<EmailTemplate> m_templates;
    std::optional<QString> m_selectedTemplateID;
    bool m_isEditing = false;
    TemplateEditorModel m_editor;
};

} // namespace orvane::ui
