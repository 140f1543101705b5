#include "OrvaneUI/Templates/TemplateEditorModel.h"

namespace orvane::ui {

using namespace Qt::StringLiterals;

void TemplateEditorModel::open(EmailTemplate emailTemplate, std::function<void(EmailTemplate)> onSave)
{
    m_template = std::move(emailTemplate);
    m_onSave = std::move(onSave);
    m_name.clear();
    m_subject.clear();
    m_bodyText.clear();
    m_category.clear();
    Q_EMIT templateChanged();
    loadFields();
}

QString TemplateEditorModel::title() const
{
    return m_template.name.isEmpty() ? u"New Template"_s : u"Edit Template"_s;
}

void TemplateEditorModel::setName(const QString &name)
{
    if (name != m_name) {
        m_name = name;
        Q_EMIT fieldsChanged();
    }
}

void TemplateEditorModel::setSubject(const QString &subject)
{
    if (subject != m_subject) {
        m_subject = subject;
        Q_EMIT fieldsChanged();
    }
}

void TemplateEditorModel::setBodyText(const QString &bodyText)
{
    if (bodyText != m_bodyText) {
        m_bodyText = bodyText;
        Q_EMIT fieldsChanged();
    }
}

void TemplateEditorModel::setCategory(const QString &category)
{
    if (category != m_category) {
        m_category = category;
        Q_EMIT fieldsChanged();
    }
}

QVariantList TemplateEditorModel::variableList()
{
    const QList<std::pair<QString, QString>> pairs{
        {u"{{name}}"_s, u"Recipient's display name"_s}, {u"{{date}}"_s, u"Today's date"_s},
        {u"{{signature}}"_s, u"Your email signature"_s}, {u"{{sender}}"_s, u"Your display name"_s},
        {u"{{email}}"_s, u"Your email address"_s}};
    QVariantList list;
    for (const auto &[token, description] : pairs)
        list.append(QVariantMap{{u"token"_s, token}, {u"description"_s, description}});
    return list;
}

QString TemplateEditorModel::trimmedName() const
{
    qsizetype start = 0;
    qsizetype end = m_name.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(m_name.at(start)))
        ++start;
    while (end > start && blank(m_name.at(end - 1)))
        --end;
    return m_name.mid(start, end - start);
}

void TemplateEditorModel::loadFields()
{
    m_name = m_template.name;
    m_subject = m_template.subject.value_or(QString());
    m_bodyText = m_template.bodyText;
    m_category = m_template.category.value_or(QString());
    Q_EMIT fieldsChanged();
}

void TemplateEditorModel::commitEdits()
{
    const QString name = trimmedName();
    if (name.isEmpty())
        return;
    EmailTemplate edited = m_template;
    edited.name = name;
    edited.subject = m_subject.isEmpty() ? std::nullopt : std::optional(m_subject);
    edited.bodyText = m_bodyText;
    edited.category = m_category.isEmpty() ? std::nullopt : std::optional(m_category);
    edited.updatedAt = QDateTime::currentDateTimeUtc();
    if (m_onSave)
        m_onSave(std::move(edited));
    Q_EMIT closeRequested();
}

void TemplateEditorModel::cancel()
{
    Q_EMIT closeRequested();
}

} // namespace orvane::ui
