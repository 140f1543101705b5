#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneUI/Templates/TemplateEditorModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane::ui {

// The template library: every stored template in the store's name order,
// reloaded whole after each save, duplication or deletion. A failure is
// logged ("TemplatesView") and its sentence put on the view services'
// status board as the passing error; the list then keeps what it showed.
class TemplateListModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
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
        // The repository's templates; none without one.
        static Services over(MessageRepository *repository);
    };

    // The repository of the services it is handed.
    explicit TemplateListModel(QObject *parent = nullptr);
    explicit TemplateListModel(Services services, QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(ViewServices services);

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
    // Made without its own services: it takes the repository of the view
    // services.
    bool m_usesViewRepository = false;
    ViewServices m_viewServices;
    QList<EmailTemplate> m_templates;
    std::optional<QString> m_selectedTemplateID;
    bool m_isEditing = false;
    TemplateEditorModel m_editor;
};

} // namespace orvane::ui
