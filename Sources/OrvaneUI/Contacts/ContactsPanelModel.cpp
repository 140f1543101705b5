/*
 * Holds the full contact list in m_contacts and derives the visible rows from it: rebuildRows
 * filters by the search text, groups by letter and resets the model. Loading, searching and the
 * notices of created, changed and deleted contacts all end in that rebuild, so m_rows is not
 * edited piecemeal. The selection is a copy of a contact rather than a row number, and so outlasts
 * a search that hides its row. Loading and deleting are coroutines that check after waiting
 * whether the panel still exists.
 */
#include "OrvaneUI/Contacts/ContactsPanelModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneCore/Text/IcuDates.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"

#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>

namespace orvane::ui {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcContactDetail, "ContactDetailView")

ContactsPanelModel::Services ContactsPanelModel::Services::over(MessageRepository *repository,
                                                               std::shared_ptr<ContactsManager> addressBook)
{
    Services services;
    // These closures hold a bare pointer, so the repository must outlive them; the address book
    // below is kept alive by shared ownership.
    if (repository) {
        services.fetchContacts = [repository] { return repository->contacts().fetchContacts(); };
        services.deleteContact = [repository](QString id) {
            return repository->contacts().deleteContact(std::move(id));
        };
    }
    if (addressBook) {
        services.fetchAllContacts = [addressBook] { return addressBook->fetchAllContacts(true); };
        services.deleteBookEntry = [addressBook](QString id) { return addressBook->removeContact(std::move(id)); };
    }
    return services;
}

ContactsPanelModel::ContactsPanelModel(QObject *parent) : ContactsPanelModel(Services{}, parent)
{
    m_usesViewEngines = true;
}

ContactsPanelModel::ContactsPanelModel(Services services, QObject *parent)
    : QAbstractListModel(parent), m_services(std::move(services))
{
}

ContactsPanelModel::~ContactsPanelModel() = default;

void ContactsPanelModel::useServices(ViewServices services)
{
    // Kept for every model, because composing and error display go through these services. Only a
    // model built without its own data functions has those replaced here.
    m_viewServices = std::move(services);
    if (m_usesViewEngines)
        m_services = Services::over(m_viewServices.repository, m_viewServices.addressBook);
}

int ContactsPanelModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list only the invisible root has children, so a valid parent answers zero.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ContactsPanelModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MergedContact &c = m_rows.at(index.row());
    switch (role) {
    case IdRole: return c.id;
    case Qt::DisplayRole:
    case DisplayNameRole: return c.displayName;
    case EmailRole: return c.email;
    case LetterKeyRole: return letterKey(c.displayName);
    default: return {};
    }
}

QHash<int, QByteArray> ContactsPanelModel::roleNames() const
{
    // QML delegates refer to the roles by these names, so renaming one breaks the delegates that
    // use it.
    return {{IdRole, "contactId"}, {DisplayNameRole, "displayName"}, {EmailRole, "email"}, {LetterKeyRole, "letterKey"}};
}

void ContactsPanelModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    rebuildRows();
}

int ContactsPanelModel::selectedRow() const
{
    if (!m_selected)
        return -1;
    // Only the visible rows are searched: a selected contact that the search text hides gives -1
    // although m_selected is still set.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == m_selected->id)
            return int(i);
    }
    return -1;
}

QVariantMap ContactsPanelModel::selectedMap() const
{
    if (!m_selected)
        return {};
    const MergedContact &c = *m_selected;
    QVariantMap map{
        {u"id"_s, c.id},
        {u"email"_s, c.email},
        {u"displayName"_s, c.displayName},
        {u"initial"_s, text::avatarInitial(c.displayName)},
        {u"messageCountText"_s, QString::number(c.messageCount)},
        {u"lastText"_s, c.lastMessageDate ? shortMonthDay(*c.lastMessageDate) : QString()},
        {u"deleteTitle"_s, tr("Delete %1?").arg(c.displayName)},
    };
    // The optional details get a key only when present; in QML a missing key reads as undefined.
    if (c.phone)
        map.insert(u"phone"_s, *c.phone);
    if (c.company)
        map.insert(u"company"_s, *c.company);
    if (c.title)
        map.insert(u"title"_s, *c.title);
    return map;
}

void ContactsPanelModel::start()
{
    detach(load(), u"ContactsPanelModel.load"_s);
}

orvane::Task<> ContactsPanelModel::load()
{
    QPointer<ContactsPanelModel> self(this);
    QList<Contact> records;
    try {
        if (m_services.fetchContacts)
            records = co_await m_services.fetchContacts();
    } catch (const std::exception &) {
        // A failed read shows the address book's part alone.
    }
    // The wait may have outlived the panel, and the next step already reads m_services; the same
    // test follows the second wait, before m_contacts is replaced.
    if (!self)
        co_return;
    QList<ContactResult> book;
    if (m_services.fetchAllContacts)
        book = co_await m_services.fetchAllContacts();
    if (!self)
        co_return;
    m_contacts = ContactMerger::merge(records, book);
    rebuildRows();
}

void ContactsPanelModel::select(const QString &id)
{
    std::optional<MergedContact> next;
    // An empty identifier clears the selection, while one that matches no contact leaves it as it
    // was and emits nothing.
    if (!id.isEmpty()) {
        for (const MergedContact &c : std::as_const(m_contacts)) {
            if (c.id == id) {
                next = c;
                break;
            }
        }
        if (!next)
            return;
    }
    m_selected = std::move(next);
    Q_EMIT selectionChanged();
}

void ContactsPanelModel::contactCreated(MergedContact contact)
{
    m_contacts.append(std::move(contact));
    // grouped keeps the incoming order within a letter, so the new contact must be in its place by
    // name before the rows are rebuilt.
    ContactMerger::sortByDisplayName(m_contacts);
    rebuildRows();
}

void ContactsPanelModel::contactChanged(MergedContact contact)
{
    auto found = std::find_if(m_contacts.begin(), m_contacts.end(),
                              [&contact](const MergedContact &c) { return c.id == contact.id; });
    // The list takes a copy because the contact is moved into the selection next. A contact absent
    // from the list still becomes the selection.
    if (found != m_contacts.end())
        *found = contact;
    m_selected = std::move(contact);
    rebuildRows();
    Q_EMIT selectionChanged();
}

void ContactsPanelModel::contactDeleted(const QString &id)
{
    m_contacts.removeIf([&id](const MergedContact &c) { return c.id == id; });
    m_selected.reset();
    rebuildRows();
    Q_EMIT selectionChanged();
}

void ContactsPanelModel::emailSelected()
{
    if (!m_selected || !m_viewServices.openCompose)
        return;
    ComposeContext context;
    context.mode = ComposeContext::Mode::newMessage();
    const QUrl link = mailtoLink(m_selected->email);
    // An address that gives no valid link still opens a new message, only without the link.
    if (link.isValid())
        context.mailto = link;
    m_viewServices.openCompose(std::move(context));
}

void ContactsPanelModel::confirmDelete()
{
    detach(deleteSelected(), u"ContactsPanelModel.delete"_s);
}

orvane::Task<> ContactsPanelModel::deleteSelected()
{
    // With nothing selected, or no function to delete the row, the book entry is left alone too.
    if (!m_selected || !m_services.deleteContact)
        co_return;
    QPointer<ContactsPanelModel> self(this);
    // Copied, since the selection may move to another contact while the deletion waits.
    const QString id = m_selected->id;
    std::optional<QString> bookEntry = m_selected->appleContactID;
    // One book entry may list several addresses, each a contact of its own:
    // while another listed contact is merged with it, the entry still names
    // that person and stays. The removed row's address no longer has a row,
    // so the entry does not bring it back.
    if (bookEntry && std::any_of(m_contacts.cbegin(), m_contacts.cend(), [&](const MergedContact &c) {
            // A contact without a book entry holds no value here and so cannot equal bookEntry,
            // which holds one at this point.
            return c.id != id && c.appleContactID == bookEntry;
        }))
        bookEntry.reset();
    // Taken now: the panel may go while the book entry is removed, and the
    // row still goes after it.
    const auto deleteContact = m_services.deleteContact;
    std::optional<QString> failure;
    try {
        // The book entry goes first: if its removal throws, the row's deletion is not reached and
        // the contact stays listed.
        if (bookEntry && m_services.deleteBookEntry)
            co_await m_services.deleteBookEntry(*bookEntry);
        co_await deleteContact(id);
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    if (!self)
        co_return;
    if (failure) {
        // The row is still there, so the contact stays listed and selected.
        qCCritical(lcContactDetail, "Unhandled error in ContactDetailView: %s", qUtf8Printable(*failure));
        m_viewServices.showTransientError(*failure);
        co_return;
    }
    contactDeleted(id);
}

QList<MergedContact> ContactsPanelModel::filtered(const QList<MergedContact> &contacts, const QString &text)
{
    if (text.isEmpty())
        return contacts;
    const QLocale locale = QLocale::system();
    // Text and contacts are lowered by the same locale's rules, which matters where they differ
    // from the usual ones, as with the Turkish dotless i. "AN" thus finds "Joanna", since a match
    // may lie anywhere in the name or address.
    const QString needle = locale.toLower(text);
    QList<MergedContact> kept;
    for (const MergedContact &c : contacts) {
        if (locale.toLower(c.displayName).contains(needle) || locale.toLower(c.email).contains(needle))
            kept.append(c);
    }
    return kept;
}

// Takes the first character as a reader sees it, which may span several code units. Upper-casing
// can lengthen it: a name starting with "ß" files under "SS".
QString ContactsPanelModel::letterKey(const QString &displayName)
{
    // Composed, so "E" plus a combining accent files under "É".
    return perceived::prefix(displayName, 1).toUpper().normalized(QString::NormalizationForm_C);
}

// Brings equal letter keys together, which the order by name alone does not ensure: a collator may
// give Ed, Éric, Eva, whose keys E, É, E would split the E group. Sorted by key the rows are Ed,
// Eva, Éric.
QList<MergedContact> ContactsPanelModel::grouped(const QList<MergedContact> &contacts)
{
    struct Keyed {
        // The key as code points, compared one after another; in UTF-16, surrogate pairs would
        // sort before some lower characters.
        QList<uint> order;
        MergedContact contact;
    };
    QList<Keyed> keyed;
    keyed.reserve(contacts.size());
    for (const MergedContact &c : contacts)
        keyed.append({letterKey(c.displayName).toUcs4(), c});
    // Stability matters: contacts with the same key keep the order by name they arrived in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.order < b.order; });
    QList<MergedContact> rows;
    rows.reserve(keyed.size());
    for (Keyed &k : keyed)
        rows.append(std::move(k.contact));
    return rows;
}

QString ContactsPanelModel::shortMonthDay(const QDateTime &date)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Checked before the generator is used, since a failed creation may leave no object behind the
    // pointer.
    if (U_FAILURE(status))
        return QLocale::system().toString(date.toLocalTime().date(), u"MMM d"_s);
    // The skeleton only names the wanted parts, and the locale sets their order: the fifth of
    // March is "Mar 5" in American English and "5 Mar" in British.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    // One test covers both calls above, because ICU functions given a status that already holds a
    // failure return without doing their work.
    if (U_FAILURE(status))
        return QLocale::system().toString(date.toLocalTime().date(), u"MMM d"_s);
    return formatOnLocalClock(format, date);
}

QUrl ContactsPanelModel::mailtoLink(const QString &address)
{
    // Percent-encoding everything reserved except "@" keeps an address from adding mail headers to
    // the link: a?b@x becomes mailto:a%3Fb@x. Strict mode makes a malformed result invalid instead
    // of repairing it, which emailSelected relies on.
    return QUrl(u"mailto:"_s + QString::fromLatin1(QUrl::toPercentEncoding(address, "@")), QUrl::StrictMode);
}

void ContactsPanelModel::rebuildRows()
{
    // The rows may change in number and order at once, so views are told to start over; m_rows has
    // to be replaced between the two reset calls.
    beginResetModel();
    m_rows = grouped(filtered(m_contacts, m_searchText));
    endResetModel();
    Q_EMIT rowsChanged();
    // selectedRow is a position among the visible rows, so it can change while the selected
    // contact stays the same: a search may move it from row 4 to row 0, or to -1.
    Q_EMIT selectionChanged();
}

} // namespace orvane::ui
