#include "OrvaneUI/Templates/TemplateListModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QUuid>

namespace orvane::ui {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcTemplatesView, "TemplatesView")

TemplateListModel::Services TemplateListModel::Services::over(MessageRepository *repository)
{
    if (!repository)
        return {};
    return Services{
        .fetchTemplates = [repository] { return repository->composition().fetchTemplates(); },
        .saveTemplate = [repository](EmailTemplate t) { return repository->composition().saveTemplate(std::move(t)); },
        .deleteTemplate = [repository](QString id) { return repository->composition().deleteTemplate(std::move(id)); },
    };
}

TemplateListModel::TemplateListModel(QObject *parent) : TemplateListModel(Services{}, parent)
{
    m_usesViewRepository = true;
}

TemplateListModel::TemplateListModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    connect(&m_editor, &TemplateEditorModel::closeRequested, this, [this] { setEditing(false); });
}

void TemplateListModel::useServices(ViewServices services)
{
    m_viewServices = std::move(services);
    if (m_usesViewRepository)
        m_services = Services::over(m_viewServices.repository);
}

QVariantList TemplateListModel::templatesVariant() const
{
    QVariantList list;
    for (const EmailTemplate &t : m_templates) {
        const QString subject = t.subject.value_or(QString());
        list.append(QVariantMap{
            {u"id"_s, t.id},
            {u"name"_s, t.name},
            {u"category"_s, t.category.value_or(QString())},
            {u"usage"_s, t.usageCount >= 1 ? u"Used %1x"_s.arg(t.usageCount) : QString()},
            {u"subjectLine"_s, subject.isEmpty() ? QString() : u"Subject: "_s + subject},
            {u"bodyText"_s, t.bodyText},
        });
    }
    return list;
}

void TemplateListModel::setSelectedTemplateID(const QString &id)
{
    if (m_selectedTemplateID == id)
        return;
    m_selectedTemplateID = id;
    Q_EMIT selectionChanged();
}

void TemplateListModel::setEditing(bool editing)
{
    if (m_isEditing == editing)
        return;
    m_isEditing = editing;
    Q_EMIT editingChanged();
}

std::optional<EmailTemplate> TemplateListModel::find(const QString &id) const
{
    for (const EmailTemplate &t : m_templates) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

void TemplateListModel::report(const QString &message, const std::exception &error)
{
    const QString sentence = errorDescription(error);
    qCCritical(lcTemplatesView).noquote() << message.arg(sentence);
    m_viewServices.showTransientError(sentence);
}

orvane::Task<> TemplateListModel::loadTemplates()
{
    co_await changeAndReload([]() -> orvane::Task<> { co_return; }, u"Failed to load templates: %1"_s);
}

void TemplateListModel::reload()
{
    detach(loadTemplates(), u"TemplateListModel.reload"_s);
}

void TemplateListModel::beginNewTemplate()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EmailTemplate fresh;
    fresh.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    fresh.createdAt = now;
    fresh.updatedAt = now;
    beginEditing(fresh);
}

void TemplateListModel::beginEditing(const QString &id)
{
    if (const std::optional<EmailTemplate> found = find(id))
        beginEditing(*found);
}

void TemplateListModel::beginEditing(const EmailTemplate &emailTemplate)
{
    QPointer<TemplateListModel> guard(this);
    m_editor.open(emailTemplate, [guard](EmailTemplate edited) {
        if (guard)
            detach(guard->persistTemplate(std::move(edited)), u"TemplateListModel.persistTemplate"_s);
    });
    setEditing(true);
}

orvane::Task<> TemplateListModel::changeAndReload(std::function<orvane::Task<>()> change, QString failureMessage)
{
    if (!m_services.fetchTemplates)
        co_return;
    QPointer<TemplateListModel> guard(this);
    // Taken now: the list may go while the change is written.
    const auto fetchTemplates = m_services.fetchTemplates;
    std::exception_ptr failure;
    QList<EmailTemplate> reloaded;
    try {
        co_await change();
        reloaded = co_await fetchTemplates();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            report(failureMessage, error);
        }
        co_return;
    }
    m_templates = std::move(reloaded);
    Q_EMIT templatesChanged();
}

orvane::Task<> TemplateListModel::saveAndReload(EmailTemplate emailTemplate)
{
    co_await changeAndReload([save = m_services.saveTemplate, emailTemplate] { return save(emailTemplate); },
                             u"Failed to save template: %1"_s);
}

orvane::Task<> TemplateListModel::persistTemplate(EmailTemplate emailTemplate)
{
    co_await saveAndReload(std::move(emailTemplate));
}

orvane::Task<> TemplateListModel::duplicateTemplate(EmailTemplate emailTemplate)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EmailTemplate copy = emailTemplate;
    copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    copy.name = emailTemplate.name + u" (Copy)"_s;
    copy.shortcut.reset();
    copy.usageCount = 0;
    copy.lastUsedAt.reset();
    copy.createdAt = now;
    copy.updatedAt = now;
    co_await saveAndReload(std::move(copy));
}

orvane::Task<> TemplateListModel::removeTemplate(EmailTemplate emailTemplate)
{
    co_await changeAndReload([remove = m_services.deleteTemplate, id = emailTemplate.id] { return remove(id); },
                             u"Failed to delete template: %1"_s);
}

void TemplateListModel::duplicate(const QString &id)
{
    if (const std::optional<EmailTemplate> found = find(id))
        detach(duplicateTemplate(*found), u"TemplateListModel.duplicate"_s);
}

void TemplateListModel::remove(const QString &id)
{
    if (const std::optional<EmailTemplate> found = find(id))
        detach(removeTemplate(*found), u"TemplateListModel.remove"_s);
}

} // namespace orvane::ui
