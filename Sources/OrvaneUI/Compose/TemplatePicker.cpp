#include "OrvaneUI/Compose/TemplatePicker.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"

#include <QPointer>

namespace orvane::ui {

TemplatePicker::TemplatePicker(ComposeViewModel &viewModel, AppState &appState, ComposeHelpServices services)
    : QObject(&viewModel), m_viewModel(viewModel), m_appState(appState), m_services(std::move(services))
{
}

void TemplatePicker::setShowTemplatePicker(bool show)
{
    if (show == m_show)
        return;
    m_show = show;
    emit showTemplatePickerChanged();
}

orvane::Task<> TemplatePicker::loadTemplates()
{
    const QPointer<TemplatePicker> self(this);
    QList<EmailTemplate> templates;
    if (m_services.fetchTemplates) {
        const auto fetch = m_services.fetchTemplates;
        try {
            templates = co_await fetch();
        } catch (const std::exception &error) {
            qCCritical(lcCompose).noquote() << QStringLiteral("Failed to load templates: %1").arg(QString::fromUtf8(error.what()));
            templates.clear();
        }
    }
    if (!self)
        co_return;
    m_templates = templates;
    emit templatesChanged();
}

void TemplatePicker::reload()
{
    detach(loadTemplates(), QStringLiteral("compose: templates"));
}

QVariantList TemplatePicker::templatesVariant() const
{
    QVariantList list;
    for (const EmailTemplate &emailTemplate : m_templates)
        list.append(QVariantMap{{QStringLiteral("id"), emailTemplate.id},
                                {QStringLiteral("name"), emailTemplate.name},
                                {QStringLiteral("subject"), emailTemplate.subject.value_or(QString())}});
    return list;
}

std::optional<EmailTemplate> TemplatePicker::find(const QString &id) const
{
    for (const EmailTemplate &emailTemplate : m_templates) {
        if (emailTemplate.id == id)
            return emailTemplate;
    }
    return std::nullopt;
}

void TemplatePicker::pickTemplate(const QString &id)
{
    if (const auto emailTemplate = find(id))
        insertTemplate(*emailTemplate);
    setShowTemplatePicker(false);
}

void TemplatePicker::insertTemplate(const EmailTemplate &emailTemplate)
{
    const Account *account = nullptr;
    if (const auto &selected = m_viewModel.selectedAccountID()) {
        for (const Account &candidate : m_appState.accounts()) {
            if (candidate.id == *selected) {
                account = &candidate;
                break;
            }
        }
    }
    const auto values = ComposeText::placeholders(m_viewModel.toTokens(), account, QDate::currentDate());
    std::optional<QString> subject;
    if (emailTemplate.subject && !emailTemplate.subject->isEmpty())
        subject = ComposeText::fillPlaceholders(*emailTemplate.subject, values);
    setSubjectAndBody(subject, ComposeText::fillPlaceholders(emailTemplate.bodyText, values));
    recordUsage(emailTemplate);
}

void TemplatePicker::applyTemplateFromMenu(const QString &id)
{
    if (const auto emailTemplate = find(id))
        applyTemplate(*emailTemplate);
}

void TemplatePicker::applyTemplate(const EmailTemplate &emailTemplate)
{
    std::optional<QString> subject;
    if (emailTemplate.subject && !emailTemplate.subject->isEmpty())
        subject = emailTemplate.subject;
    setSubjectAndBody(subject, emailTemplate.bodyText);
    recordUsage(emailTemplate);
}

void TemplatePicker::setSubjectAndBody(const std::optional<QString> &subject, const QString &body)
{
    if (subject)
        m_viewModel.setSubject(*subject);
    ComposeText::setPlainBody(m_viewModel.body(), body);
    m_viewModel.bodyEdited();
}

void TemplatePicker::recordUsage(const EmailTemplate &emailTemplate)
{
    if (!m_services.recordTemplateUsage)
        return;
    detach(
        [](auto record, EmailTemplate chosen) -> orvane::Task<> {
            try {
                co_await record(std::move(chosen));
            } catch (const std::exception &) {
                // A template deleted meanwhile: the inserted text stays.
            }
        }(m_services.recordTemplateUsage, emailTemplate),
        QStringLiteral("compose: template usage"));
}

} // namespace orvane::ui
