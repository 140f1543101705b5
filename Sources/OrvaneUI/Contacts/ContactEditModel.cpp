/*
 * Fills the contact sheet's five fields and turns them into a stored row and, where an address
 * book is available, a book entry. Each showing goes through begin, which raises the presentation
 * number, remembers the contact being edited and overwrites the fields. save compares that number
 * after its writes to learn whether the sheet it started from is still the one shown. It copies
 * what it needs before the first wait, writes the table before the book, and only then hands the
 * result to the panel.
 */
#include "OrvaneUI/Contacts/ContactEditModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/ContactStore.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"

#include <QUuid>

namespace orvane::ui {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcContactEdit, "ContactEditSheet")

std::optional<QString> unlessEmpty(const QString &text)
{
    // Emptiness is tested without trimming: a field of one space is kept as text, while an empty
    // one becomes no value.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// What the sheet says when a save is refused. The address book writes its
// reasons for the user already; the store's own wording (SQLite's message
// and the statement) means nothing to a user and goes to the log only.
QString contactRefusalSentence(const std::exception_ptr &failure)
{
    // Rethrowing lets the handlers sort the failure by its type. A SQLiteError that is neither
    // kind of violation leaves its handler without returning and gets the general sentence at the
    // end.
    try {
        std::rethrow_exception(failure);
    } catch (const ContactStoreError &error) {
        return error.description();
    } catch (const SQLiteError &error) {
        qCWarning(lcContactEdit).noquote() << u"The store refused the contact: "_s + error.description();
        // In SQLite a uniqueness violation is one kind of constraint violation, so the narrower
        // question comes first and keeps its more telling sentence.
        if (error.isUniquenessViolation())
            return u"Another contact already has this email address."_s;
        if (error.isConstraintViolation())
            return u"The contact could not be saved: one of its details is not accepted."_s;
    } catch (...) {
        qCWarning(lcContactEdit).noquote() << u"Saving the contact failed: "_s + errorDescription(failure);
    }
    return u"The contact could not be saved. Please try again."_s;
}

} // namespace

ContactEditModel::Services ContactEditModel::Services::over(MessageRepository *repository,
                                                           std::shared_ptr<ContactsManager> addressBook)
{
    Services services;
    // The closure holds a bare pointer, so the repository must outlive every copy of it. Without a
    // repository the function stays empty, and save returns before doing anything.
    if (repository) {
        services.upsertContact = [repository](QString id, QString email, std::optional<QString> name,
                                              std::optional<QString> company, std::optional<QString> title,
                                              qint64 count, QDateTime firstSeen, QDateTime lastSeen,
                                              QDateTime createdAt, QDateTime updatedAt) {
            return repository->contacts().upsertContact(std::move(id), std::move(email), std::move(name),
                                                        std::move(company), std::move(title), count,
                                                        std::move(firstSeen), std::move(lastSeen),
                                                        std::move(createdAt), std::move(updatedAt));
        };
    }
    // The closure shares ownership of the address book, which keeps it alive as long as a copy of
    // the function exists. Without a book, save ends its writing with the table row.
    if (addressBook) {
        services.saveToAddressBook = [addressBook](std::optional<QString> entryID, QString previousEmail,
                                                   QString name, QString email, std::optional<QString> phone,
                                                   std::optional<QString> company, std::optional<QString> title) {
            return addressBook->saveContact(std::move(entryID), std::move(previousEmail), std::move(name),
                                            std::move(email), std::move(phone), std::move(company),
                                            std::move(title));
        };
    }
    return services;
}

ContactEditModel::ContactEditModel(QObject *parent) : ContactEditModel(Services{}, parent)
{
    // Set only on this path, so that useServices fills in a model built without services and
    // leaves alone one that was given its own.
    m_usesViewEngines = true;
}

void ContactEditModel::useServices(const ViewServices &services)
{
    if (m_usesViewEngines)
        m_services = Services::over(services.repository, services.addressBook);
}

ContactEditModel::ContactEditModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

void ContactEditModel::setPanel(ContactsPanelModel *panel)
{
    // Setting the same panel again is silent, so a binding that yields it once more raises no
    // signal.
    if (m_panel == panel)
        return;
    m_panel = panel;
    Q_EMIT panelChanged();
}

QString ContactEditModel::heading() const
{
    return editing() ? tr("Edit Contact") : tr("New Contact");
}

QString ContactEditModel::trimmedEmail(const QString &text)
{
    // canSave and save both trim through here, so an address of blanks alone neither counts as
    // savable nor gets stored.
    return text::trimmedBy(text, text::isHorizontalBlank);
}

void ContactEditModel::beginNew()
{
    begin(std::nullopt);
}

void ContactEditModel::beginEdit()
{
    // Without a panel or a selection begin receives no value, and the sheet then shows as one for
    // a new contact.
    begin(m_panel ? m_panel->selected() : std::nullopt);
}

void ContactEditModel::begin(std::optional<MergedContact> contact)
{
    // Tells a save still waiting from an earlier showing that it is late: begun at number 3, it
    // finds 4 after the sheet is shown again, and so is not current.
    ++m_presentation;
    // Assigned before the fields, because fieldsChanged also announces editing and heading, and
    // both depend on m_contact.
    m_contact = std::move(contact);
    if (m_contact)
        setFields(m_contact->email, m_contact->displayName, m_contact->phone.value_or(QString()),
                  m_contact->company.value_or(QString()), m_contact->title.value_or(QString()));
    else
        setFields({}, {});
    // A refusal from the previous showing would otherwise stay on the sheet beside another
    // contact's fields.
    m_saveError.reset();
    Q_EMIT saveErrorChanged();
}

void ContactEditModel::setFields(QString email, QString name, QString phone, QString company, QString title)
{
    // All five change before the one signal, so whoever reacts to it does not read a mix of two
    // contacts.
    m_email = std::move(email);
    m_name = std::move(name);
    m_phone = std::move(phone);
    m_company = std::move(company);
    m_title = std::move(title);
    Q_EMIT fieldsChanged();
}

void ContactEditModel::startSave()
{
    detach(save(), u"ContactEditModel.save"_s);
}

orvane::Task<> ContactEditModel::save()
{
    // Lower-cased as the sync writes and looks up senders: an address kept
    // with its capitals would be a second contact to the next mail from it,
    // and the panel, showing one of the two, would hide this one.
    const QString email = trimmedEmail(m_email).toLower();
    // With no address, or nowhere to store it, the save ends quietly: no error is set and saved()
    // is not emitted.
    if (email.isEmpty() || !m_services.upsertContact)
        co_return;
    // Copied together with the fields below, because begin may replace them all while a write is
    // waiting.
    const std::optional<MergedContact> original = m_contact;
    const QString id = original ? original->id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString name = m_name;
    const QString phone = m_phone;
    const QString company = m_company;
    const QString title = m_title;
    const qint64 count = original ? original->messageCount : 0;
    const QDateTime seen = original && original->lastMessageDate ? *original->lastMessageDate : now;

    QPointer<ContactEditModel> self(this);
    const quint64 presentation = m_presentation;
    std::optional<QString> failure;
    std::optional<QString> entryID = original ? original->appleContactID : std::nullopt;
    // Taken now: the sheet may close, and this model go, while the row is
    // written; the save still reaches the book.
    const auto saveToAddressBook = m_services.saveToAddressBook;
    try {
        co_await m_services.upsertContact(id, email, unlessEmpty(name), unlessEmpty(company), unlessEmpty(title),
                                          count, seen, now, seen, now);
        // A failure here leaves the sheet open with the error: saving again
        // writes the same row and reaches the book.
        if (saveToAddressBook) {
            // The book is told the address from before the edit as well as the new one; a new
            // contact has no earlier address to pass.
            const std::optional<QString> saved = co_await saveToAddressBook(
                entryID, original ? original->email : QString(), name, email, unlessEmpty(phone),
                unlessEmpty(company), unlessEmpty(title));
            // An answer without an identifier leaves entryID as it was, so an edited contact keeps
            // the link it already had.
            if (saved)
                entryID = saved;
        }
    } catch (...) {
        failure = contactRefusalSentence(std::current_exception());
    }
    // The QPointer becomes null if the model is destroyed during a wait, so no member may be
    // touched before this test.
    if (!self)
        co_return;
    const bool current = presentation == m_presentation;
    if (failure) {
        // A late refusal belongs to a sheet no longer shown, and its sentence would appear under
        // the wrong contact.
        if (!current)
            co_return;
        m_saveError = failure;
        Q_EMIT saveErrorChanged();
        co_return;
    }

    // Built from the local copies, since the fields may already show someone else. An empty name
    // shows the address instead, as merge does for a record without a name.
    MergedContact stored;
    stored.id = id;
    stored.email = email;
    stored.displayName = name.isEmpty() ? email : name;
    stored.phone = unlessEmpty(phone);
    stored.company = unlessEmpty(company);
    stored.title = unlessEmpty(title);
    stored.messageCount = count;
    if (original)
        stored.lastMessageDate = original->lastMessageDate;
    // Later edits and deletions of this contact find its book entry through this identifier.
    stored.appleContactID = entryID;
    if (m_panel) {
        if (!original)
            m_panel->contactCreated(std::move(stored));
        // A late edit changes the panel's selection only while that contact
        // is still the one selected.
        else if (current || (m_panel->selected() && m_panel->selected()->id == id))
            m_panel->contactChanged(std::move(stored));
    }
    if (current)
        Q_EMIT saved();
}

} // namespace orvane::ui
