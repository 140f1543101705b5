/*
 * Carries a mail merge through four steps, from template and recipients to column map and sending.
 * Each move goes through showStep, which resets what steps 1 and 2 collect and starts their loads,
 * while the template, rows and map filled by the "next" methods survive it. Steps 3 and 4 are
 * computed from those three on each read, so a change shows only once the matching signal is
 * emitted. File reads, loads and engine calls are coroutines that check the model still exists
 * before touching it again. Sends and draft saves both start in beginRun, which freezes their
 * input.
 */
#include "OrvaneUI/MailMerge/MailMergeWizardModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/MailMerge/CSVParser.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MailMerge/MailMergeWizardAccountSelection.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QFile>
#include <QStringDecoder>

#include <stdexcept>

namespace orvane::ui {

using namespace Qt::StringLiterals;

namespace {

constexpr int previewLimit = 3;

// What reading the chosen file gave: the text, or the sentence to show.
struct ReadResult {
    std::optional<QString> text;
    QString error;
};

// Runs on a pool thread for importCSVFile, so it touches nothing of the model and hands back
// failures as text. Exactly one outcome holds: text is set on success, and error is filled when
// text is absent.
ReadResult readUTF8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own; a read that breaks off halfway returns the bytes so
    // far, so only this test tells a partial file from a whole one.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};
    // Strict: a byte that is not UTF-8 refuses the file. The decoder drops
    // the byte-order mark that spreadsheet programs write.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // The decoding happens when the result becomes a QString above, so the error flag means
    // something only after that line.
    if (decoder.hasError())
        return {std::nullopt, u"The file is not valid UTF-8 text."_s};
    return {std::move(text), QString()};
}

} // namespace

// A step's list, read for the step's current showing: a failed read gives an
// empty list, and a read that ends after the step was left lands nowhere.
template<typename T>
void MailMergeWizardModel::loadForShowing(const std::function<orvane::Task<QList<T>>()> &fetch,
                                          void (*apply)(MailMergeWizardModel &, QList<T>))
{
    // A service that was not supplied is an empty function, and calling one would throw; the list
    // simply stays as showStep cleared it.
    if (!fetch)
        return;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
    // frame keeps its parameters but not the closure's captures, and the closure is gone once this
    // statement ends.
    detach([](QPointer<MailMergeWizardModel> self, int showing, std::function<orvane::Task<QList<T>>()> read,
              void (*store)(MailMergeWizardModel &, QList<T>)) -> orvane::Task<> {
        QList<T> items;
        try {
            items = co_await read();
        } catch (const std::exception &) {
            // Nothing is shown for a failed read.
        }
        // For example, a contacts read begun at showing 2 that ends after the user moved on to
        // showing 3 is dropped, even if step 2 is opened again later as showing 4.
        if (self && self->m_showing == showing)
            store(*self, std::move(items));
    }(this, m_showing, fetch, apply),
           u"MailMergeWizardModel.load"_s);
}

// Without a repository both fetch functions stay empty and the lists load nothing. The lambdas
// hold the repository by plain pointer, so it has to outlive every call made through them.
MailMergeWizardModel::Services MailMergeWizardModel::Services::standard(const ViewServices &engines)
{
    Services services;
    if (MessageRepository *repository = engines.repository) {
        services.fetchEmailTemplates = [repository] { return repository->composition().fetchEmailTemplates(); };
        services.fetchContacts = [repository] { return repository->contacts().fetchContacts(); };
    }
    services.accounts = engines.accounts;
    services.engine = engines.mailMerge;
    return services;
}

MailMergeWizardModel::MailMergeWizardModel(QObject *parent) : QObject(parent) {}

// Shows step 1 at once, since the services are already there; the QML constructor leaves that to
// classBegin, where its services are first known.
MailMergeWizardModel::MailMergeWizardModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    showStep(1);
}

MailMergeWizardModel::~MailMergeWizardModel() = default;

void MailMergeWizardModel::classBegin()
{
    m_services = Services::standard(ViewServices::of(this));
    showStep(1);
}

void MailMergeWizardModel::showStep(int step)
{
    m_step = step;
    // Must come before the loads below, which take this number with them to prove they belong to
    // the current showing. Steps 3 and 4 bump it too, which cuts off a load left over from step 2.
    ++m_showing;
    if (step == 1) {
        m_subject.clear();
        m_bodyText.clear();
        m_existingTemplates.clear();
        Q_EMIT templateFieldsChanged();
        Q_EMIT templatesChanged();
        loadTemplates();
    } else if (step == 2) {
        // Only the source choice, the error and the ticks start over here. m_recipients is kept,
        // so after going back from step 3 loadedText still reports the earlier rows.
        m_sourceIndex = 0;
        m_csvError.reset();
        m_selectedContactIDs.clear();
        m_contacts.clear();
        Q_EMIT recipientsChanged();
        loadContacts();
    }
    Q_EMIT stepChanged();
    Q_EMIT stateChanged();
}

void MailMergeWizardModel::back()
{
    if (m_step > 1)
        showStep(m_step - 1);
}

// --- Step 1.

void MailMergeWizardModel::loadTemplates()
{
    loadForShowing<EmailTemplate>(m_services.fetchEmailTemplates, [](MailMergeWizardModel &self, QList<EmailTemplate> templates) {
        self.m_existingTemplates = std::move(templates);
        Q_EMIT self.templatesChanged();
    });
}

void MailMergeWizardModel::setSubject(const QString &subject)
{
    // Stopping on an equal value keeps a two-way QML binding from signalling itself in circles.
    if (subject == m_subject)
        return;
    m_subject = subject;
    Q_EMIT templateFieldsChanged();
}

void MailMergeWizardModel::setBodyText(const QString &bodyText)
{
    if (bodyText == m_bodyText)
        return;
    m_bodyText = bodyText;
    Q_EMIT templateFieldsChanged();
}

QStringList MailMergeWizardModel::templateChoices() const
{
    if (m_existingTemplates.isEmpty())
        return {};
    QStringList choices{u"— compose inline —"_s};
    for (const EmailTemplate &stored : m_existingTemplates)
        choices.append(stored.name);
    return choices;
}

void MailMergeWizardModel::chooseTemplate(int choice)
{
    // Choice 0 is the inline entry and leaves the typed fields alone. Stored templates start at 1,
    // so choice 2 reads index 1.
    if (choice < 1 || choice > m_existingTemplates.size())
        return;
    const EmailTemplate &chosen = m_existingTemplates.at(choice - 1);
    m_subject = chosen.subject.value_or(QString());
    m_bodyText = chosen.bodyText;
    Q_EMIT templateFieldsChanged();
}

void MailMergeWizardModel::nextFromTemplate()
{
    if (!canLeaveTemplate())
        return;
    // The template is a copy of the fields, so it stays usable after showStep(1) has cleared them.
    m_template = MailMergeTemplate(m_subject, m_bodyText, std::nullopt);
    showStep(2);
}

// --- Step 2.

void MailMergeWizardModel::loadContacts()
{
    loadForShowing<Contact>(m_services.fetchContacts, [](MailMergeWizardModel &self, QList<Contact> contacts) {
        self.m_contacts = std::move(contacts);
        Q_EMIT self.recipientsChanged();
    });
}

void MailMergeWizardModel::setSourceIndex(int index)
{
    if (index == m_sourceIndex || index < 0 || index > 1)
        return;
    m_sourceIndex = index;
    Q_EMIT recipientsChanged();
}

QString MailMergeWizardModel::loadedText() const
{
    if (m_recipients.isEmpty())
        return {};
    return u"✓ %1 recipient(s) loaded."_s.arg(m_recipients.size());
}

QVariantList MailMergeWizardModel::contacts() const
{
    QVariantList list;
    for (const Contact &contact : m_contacts)
        list.append(QVariantMap{{u"id"_s, contact.id},
                                {u"label"_s, contact.name.value_or(contact.email)},
                                {u"email"_s, contact.email},
                                {u"selected"_s, m_selectedContactIDs.contains(contact.id)}});
    return list;
}

void MailMergeWizardModel::importCSV(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    detach(importCSVFile(file.toLocalFile()), u"MailMergeWizardModel.importCSV"_s);
}

orvane::Task<> MailMergeWizardModel::importCSVFile(QString path)
{
    // Taken before the wait, because afterwards the model may be gone and even reading a member
    // would be invalid.
    QPointer<MailMergeWizardModel> guard(this);
    const ReadResult read = co_await runOnPool([path] { return readUTF8File(path); });
    if (!guard)
        co_return;
    if (!read.text) {
        m_csvError = read.error;
    } else {
        try {
            // A parse error is thrown before the assignment, so a bad file leaves the previously
            // loaded rows in place beside the error.
            m_recipients = CSVParser::parseValidated(*read.text);
            m_csvError.reset();
        } catch (const CSVParser::ParseError &error) {
            m_csvError = error.description();
        }
    }
    Q_EMIT recipientsChanged();
    // The mapping, previews and send title listen to stateChanged, not recipientsChanged, and they
    // depend on the rows as well.
    Q_EMIT stateChanged();
}

void MailMergeWizardModel::setContactSelected(const QString &id, bool selected)
{
    if (selected)
        m_selectedContactIDs.insert(id);
    else
        m_selectedContactIDs.remove(id);
    Q_EMIT recipientsChanged();
}

void MailMergeWizardModel::nextFromRecipients()
{
    if (!canLeaveRecipients())
        return;
    if (m_sourceIndex == 1) {
        m_recipients.clear();
        // Walks the contacts rather than the ticked ids, so rows follow the stored order. Each row
        // gets the same three columns, with empty text for a missing name or company, because
        // columns() looks at the first row only.
        for (const Contact &contact : m_contacts) {
            if (m_selectedContactIDs.contains(contact.id))
                m_recipients.append({{u"email"_s, contact.email},
                                     {u"name"_s, contact.name.value_or(QString())},
                                     {u"company"_s, contact.companyName.value_or(QString())}});
        }
    }
    // Every departure proposes the map afresh, dropping step 3's choices.
    m_fieldMap = FieldMapper::autoDetect(columns());
    showStep(3);
}

// --- Step 3.

QStringList MailMergeWizardModel::columns() const
{
    QStringList names;
    if (!m_recipients.isEmpty()) {
        for (const auto &[column, value] : m_recipients.first())
            names.append(column);
    }
    return names;
}

QVariantList MailMergeWizardModel::mappingRows() const
{
    QStringList choices{u"(skip)"_s};
    for (const QString &name : m_template.placeholders)
        choices.append(u"{{"_s + name + u"}}"_s);
    QVariantList rows;
    for (const QString &column : columns()) {
        // With placeholders "name" and "company", a column mapped to "company" is found at 1 and
        // selects 2, as "(skip)" takes place 0. A column that is unmapped, or mapped to a name the
        // template lacks, selects 0.
        const qsizetype placeholder = m_template.placeholders.indexOf(m_fieldMap.value(column));
        const bool mapped = m_fieldMap.contains(column) && placeholder >= 0;
        rows.append(QVariantMap{{u"column"_s, column},
                                {u"choices"_s, choices},
                                {u"selectedIndex"_s, mapped ? int(placeholder) + 1 : 0}});
    }
    return rows;
}

void MailMergeWizardModel::mapColumn(const QString &column, const QString &placeholder)
{
    if (placeholder.isEmpty())
        m_fieldMap.remove(column);
    else
        m_fieldMap.insert(column, placeholder);
    Q_EMIT stateChanged();
}

void MailMergeWizardModel::nextFromMapping()
{
    showStep(4);
}

QList<RecipientRow> MailMergeWizardModel::mappedRecipients() const
{
    QList<RecipientRow> mapped;
    mapped.reserve(m_recipients.size());
    for (const RecipientRow &row : m_recipients) {
        RecipientRow out;
        for (const auto &[column, value] : row) {
            // An unmapped column is not dropped: "City" goes on as "city", where a placeholder of
            // that name can still use it.
            const QString key = m_fieldMap.contains(column) ? m_fieldMap.value(column) : column.toLower();
            // Keys stay unique within a row. If "Mail" = x and "Work" = y both map to "email", the
            // result is one pair, email = y, in the place where x stood.
            auto same = std::find_if(out.begin(), out.end(), [&key](const auto &pair) { return pair.first == key; });
            if (same != out.end())
                same->second = value;
            else
                out.append({key, value});
        }
        mapped.append(std::move(out));
    }
    return mapped;
}

// --- Step 4.

QList<RenderedMessage> MailMergeWizardModel::previewMessages() const
{
    QList<RenderedMessage> messages;
    const QList<RecipientRow> mapped = mappedRecipients();
    for (qsizetype i = 0; i < mapped.size() && i < previewLimit; ++i)
        messages.append(MailMergeEngine::render(m_template, mapped.at(i)));
    return messages;
}

QVariantList MailMergeWizardModel::previews() const
{
    QVariantList list;
    for (const RenderedMessage &message : previewMessages())
        list.append(QVariantMap{{u"recipient"_s, u"→ "_s + message.recipientEmail},
                                {u"subject"_s, u"Subject: "_s + message.subject},
                                {u"body"_s, message.bodyText}});
    return list;
}

QString MailMergeWizardModel::previewCaption() const
{
    // Ten rows give "3 of 10" and two give "2 of 2", matching the bound in previewMessages.
    return u"Previewing %1 of %2 messages:"_s.arg(std::min<qsizetype>(previewLimit, m_recipients.size()))
        .arg(m_recipients.size());
}

QString MailMergeWizardModel::sendAllTitle() const
{
    return u"Send All (%1)"_s.arg(m_recipients.size());
}

QString MailMergeWizardModel::sentText() const
{
    return m_sentCount > 0 ? u"✓ %1 messages enqueued."_s.arg(m_sentCount) : QString();
}

std::optional<QString> MailMergeWizardModel::chosenAccount()
{
    try {
        // A missing roster is passed as an empty list, so it ends in the same error as having no
        // accounts.
        return MailMergeWizardAccountSelection::accountID(m_services.accounts ? m_services.accounts->accounts()
                                                                                  : QList<Account>());
    } catch (const MailMergeWizardAccountSelection::SelectionError &error) {
        m_sendError = error.description();
        Q_EMIT stateChanged();
        return std::nullopt;
    }
}

void MailMergeWizardModel::sendAll()
{
    if (!canSend())
        return;
    detach(startSendAll(std::nullopt), u"MailMergeWizardModel.sendAll"_s);
}

void MailMergeWizardModel::saveDrafts()
{
    if (!canSaveDrafts())
        return;
    detach(startSaveDrafts(), u"MailMergeWizardModel.saveDrafts"_s);
}

std::optional<MailMergeWizardModel::Run> MailMergeWizardModel::beginRun()
{
    const std::optional<QString> accountID = chosenAccount();
    if (!accountID)
        return std::nullopt;
    // Built only once an account is found, so a refusal never sets m_isSending. The run holds its
    // own template and mapped rows, and later edits in the wizard cannot reach it.
    Run run{m_template, mappedRecipients(), *accountID};
    m_isSending = true;
    m_sendError.reset();
    Q_EMIT stateChanged();
    return run;
}

orvane::Task<> MailMergeWizardModel::startSendAll(std::optional<QDateTime> scheduledFor)
{
    std::optional<Run> run = beginRun();
    if (!run)
        co_return;
    QPointer<MailMergeWizardModel> guard(this);
    int count = 0;
    if (MailMergeEngine *engine = m_services.engine)
        count = co_await engine->sendAll(std::move(run->mergeTemplate), std::move(run->rows), run->accountID,
                                         scheduledFor);
    if (!guard)
        co_return;
    m_sentCount = count;
    m_isSending = false;
    // Without an engine the count stays 0 and ends here too. As m_sentCount is then still 0,
    // canSend allows another try; a positive count disables both buttons and hides Back.
    if (count == 0)
        m_sendError = u"No mail merge messages were enqueued."_s;
    Q_EMIT stateChanged();
}

orvane::Task<> MailMergeWizardModel::startSaveDrafts()
{
    std::optional<Run> run = beginRun();
    if (!run)
        co_return;
    QPointer<MailMergeWizardModel> guard(this);
    // Kept apart from a plain 0, so that storing no drafts is distinguished from a failure.
    std::optional<int> count;
    QString failure;
    MailMergeEngine *engine = m_services.engine;
    try {
        // Thrown inside the try so that a missing engine is reported the same way as a failed
        // save.
        if (!engine)
            throw std::runtime_error("Mail merge drafts cannot be stored here.");
        count = co_await engine->saveDrafts(std::move(run->mergeTemplate), std::move(run->rows), run->accountID);
    } catch (const std::exception &error) {
        // Held in a local, since m_sendError may be written only after the guard below has shown
        // the model is alive.
        failure = errorDescription(error);
    }
    if (!guard)
        co_return;
    m_isSending = false;
    if (count)
        m_sentCount = *count;
    else
        m_sendError = failure;
    Q_EMIT stateChanged();
}

} // namespace orvane::ui
