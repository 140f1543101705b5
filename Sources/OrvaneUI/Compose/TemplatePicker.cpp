/*
 * Holds the saved templates and writes a chosen one into the message. Picker and menu both look an
 * id up in the loaded list and meet in insertTemplate(), which fills the placeholders, replaces
 * the text and then records the use in a detached task. Loading is asynchronous and swaps the
 * whole list at once, so an id finds nothing until a load has delivered it.
 */
#include "OrvaneUI/Compose/TemplatePicker.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneUI/Compose/ComposeText.h"
#include "OrvaneUI/Compose/ComposeEditorModel.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/Compose/ComposeViewModel.h"
#include "OrvaneUI/Compose/OutgoingAssembly.h"

#include <QPointer>

namespace orvane::ui {

TemplatePicker::TemplatePicker(ComposeViewModel &viewModel, ComposeHelpServices services)
    : QObject(&viewModel), m_viewModel(viewModel), m_services(std::move(services))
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
    // The picker may be destroyed while the fetch is pending, so the result is gathered in a local
    // list and members are written only after `self` has been checked.
    const QPointer<TemplatePicker> self(this);
    QList<EmailTemplate> templates;
    // With no fetch service the local list stays empty, and the shown list is emptied and
    // announced just as after a failure.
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
    // The body is left out, since the insertion finds the full template by its id; a missing
    // subject becomes an empty string.
    for (const EmailTemplate &emailTemplate : m_templates)
        list.append(QVariantMap{{QStringLiteral("id"), emailTemplate.id},
                                {QStringLiteral("name"), emailTemplate.name},
                                {QStringLiteral("subject"), emailTemplate.subject.value_or(QString())}});
    return list;
}

// Returns a copy, which stays valid if a reload replaces the list while it is in use.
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
    // An unknown id inserts nothing, but the picker closes all the same.
    if (const auto emailTemplate = find(id))
        insertTemplate(*emailTemplate);
    setShowTemplatePicker(false);
}

void TemplatePicker::insertTemplate(const EmailTemplate &emailTemplate)
{
    // A template with no subject, or an empty one, leaves the subject already typed in place; the
    // body is replaced in either case.
    std::optional<QString> subject;
    if (emailTemplate.subject && !emailTemplate.subject->isEmpty())
        subject = filled(*emailTemplate.subject);
    setSubjectAndBody(subject, filled(emailTemplate.bodyText));
    recordUsage(emailTemplate);
}

QString TemplatePicker::filled(const QString &text) const
{
    // The account the message goes out from: the chosen one, else the
    // first, as the send does.
    const QList<Account> &accounts = m_viewModel.accounts();
    const Account *account = OutgoingAssembly::findAccount(
        accounts, OutgoingAssembly::sendingAccountID(m_viewModel.recipients()->selectedAccountID(), accounts));
    // The values are those of the moment: recipients added later do not change text already
    // inserted.
    return ComposeText::fillPlaceholders(
        text, ComposeText::placeholders(m_viewModel.recipients()->to().values(), account, QDate::currentDate()));
}

void TemplatePicker::applyTemplateFromMenu(const QString &id)
{
    if (const auto emailTemplate = find(id))
        applyTemplate(*emailTemplate);
}

void TemplatePicker::applyTemplate(const EmailTemplate &emailTemplate)
{
    // The menu's road fills the placeholders as the picker's does: a token
    // left as typed would go out to the recipient.
    insertTemplate(emailTemplate);
}

void TemplatePicker::setSubjectAndBody(const std::optional<QString> &subject, const QString &body)
{
    if (subject)
        m_viewModel.editor()->setSubject(*subject);
    ComposeText::setPlainBody(m_viewModel.editor()->body(), body);
    // The text was written straight into the body, so the editor model is told of the edit
    // afterwards.
    m_viewModel.editor()->bodyEdited();
}

void TemplatePicker::recordUsage(const EmailTemplate &emailTemplate)
{
    if (!m_services.recordTemplateUsage)
        return;
    // The lambda captures nothing on purpose: its closure is gone once this statement ends, while
    // parameters are kept in the coroutine's frame. The task does not use the picker either, so it
    // may outlive it.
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
