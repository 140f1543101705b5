#include "PlatformDesktop/PersonalData/EdsContactStore.h"

#include "PlatformDesktop/PersonalData/EdsSupport.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QUrl>

// GLib's headers name a struct member "signals", which Qt defines away.
#undef signals
#include <libebook/libebook.h>
#define signals Q_SIGNALS

namespace orvane {

using eds::takeError;

namespace {

constexpr int thumbnailSize = 128;

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QStringList stringList(EContact *contact, EContactField field)
{
    QStringList values;
    auto *list = static_cast<GList *>(e_contact_get(contact, field));
    for (GList *item = list; item; item = item->next)
        values.append(text(static_cast<const char *>(item->data)));
    g_list_free_full(list, g_free);
    return values;
}

std::optional<QByteArray> photoBytes(EContact *contact)
{
    auto *photo = static_cast<EContactPhoto *>(e_contact_get(contact, E_CONTACT_PHOTO));
    if (!photo)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (photo->type == E_CONTACT_PHOTO_TYPE_INLINED && photo->data.inlined.data) {
        bytes = QByteArray(reinterpret_cast<const char *>(photo->data.inlined.data), qsizetype(photo->data.inlined.length));
    } else if (photo->type == E_CONTACT_PHOTO_TYPE_URI && photo->data.uri) {
        // EDS keeps a saved picture as a file beside the book and names it
        // by a file: address; remote pictures are not fetched.
        const QUrl address(QString::fromUtf8(photo->data.uri));
        QFile file(address.toLocalFile());
        if (address.isLocalFile() && file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    e_contact_photo_free(photo);
    return bytes;
}

std::optional<QByteArray> thumbnailOf(const QByteArray &picture)
{
    QImage image = QImage::fromData(picture);
    if (image.isNull())
        return std::nullopt;
    if (image.width() > thumbnailSize || image.height() > thumbnailSize)
        image = image.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

StoredContact storedContact(EContact *contact, const QList<ContactKey> &keys)
{
    StoredContact stored;
    stored.fetchedKeys = keys;
    stored.identifier = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_UID)));
    stored.givenName = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME)));
    stored.familyName = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME)));
    stored.emailAddresses = stringList(contact, E_CONTACT_EMAIL);
    if (keys.contains(ContactKey::phoneNumbers))
        stored.phoneNumbers = stringList(contact, E_CONTACT_TEL);
    if (keys.contains(ContactKey::organizationName))
        stored.organizationName = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_ORG)));
    if (keys.contains(ContactKey::jobTitle))
        stored.jobTitle = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_TITLE)));
    const bool wantsImage = keys.contains(ContactKey::imageData) || keys.contains(ContactKey::imageDataAvailable);
    const bool wantsThumbnail = keys.contains(ContactKey::thumbnailImageData);
    if (wantsImage || wantsThumbnail) {
        const std::optional<QByteArray> picture = photoBytes(contact);
        stored.imageDataAvailable = picture.has_value();
        if (keys.contains(ContactKey::imageData))
            stored.imageData = picture;
        if (wantsThumbnail && picture)
            stored.thumbnailImageData = thumbnailOf(*picture);
    }
    return stored;
}

// Sets a text field, or removes it for an empty value (setting none would
// keep an empty attribute, which other programs show as a blank field).
void setContactText(EContact *contact, EContactField field, const QString &value)
{
    if (value.isEmpty())
        e_vcard_remove_attributes(E_VCARD(contact), nullptr, e_contact_vcard_attribute(field));
    else
        e_contact_set(contact, field, value.toUtf8().constData());
}

void setContactNames(EContact *contact, const QString &given, const QString &family)
{
    EContactName *name = e_contact_name_new();
    name->given = g_strdup(given.toUtf8().constData());
    name->family = g_strdup(family.toUtf8().constData());
    e_contact_set(contact, E_CONTACT_NAME, name);
    e_contact_name_free(name);
    setContactText(contact, E_CONTACT_FULL_NAME, QStringList{given, family}.join(QLatin1Char(' ')).trimmed());
}

// Replaces the values of a multi-valued attribute (EMAIL, TEL), keeping the
// parameters of the ones that stay and typing new ones `type`.
void replaceContactValues(EContact *contact, const char *attributeName, const QStringList &values, const char *type)
{
    QHash<QString, EVCardAttribute *> kept;
    GList *attributes = e_vcard_get_attributes(E_VCARD(contact));
    for (GList *item = attributes; item; item = item->next) {
        auto *attribute = static_cast<EVCardAttribute *>(item->data);
        if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attribute), attributeName) != 0)
            continue;
        gchar *value = e_vcard_attribute_get_value(attribute);
        const QString key = text(value).toLower();
        g_free(value);
        if (!kept.contains(key))
            kept.insert(key, e_vcard_attribute_copy(attribute));
    }
    e_vcard_remove_attributes(E_VCARD(contact), nullptr, attributeName);
    for (const QString &value : values) {
        EVCardAttribute *attribute = kept.take(value.toLower());
        if (attribute) {
            e_vcard_attribute_remove_values(attribute);
        } else {
            attribute = e_vcard_attribute_new(nullptr, attributeName);
            e_vcard_attribute_add_param_with_value(attribute, e_vcard_attribute_param_new(EVC_TYPE), type);
        }
        e_vcard_append_attribute_with_value(E_VCARD(contact), attribute, value.toUtf8().constData());
    }
    for (EVCardAttribute *unused : std::as_const(kept))
        e_vcard_attribute_free(unused);
}

struct ContactList {
    GSList *items = nullptr;
    ~ContactList() { g_slist_free_full(items, g_object_unref); }
};

} // namespace

struct EdsContactStore::Connection {
    QMutex mutex;
    ESourceRegistry *registry = nullptr;
    EBookClient *client = nullptr;

    ~Connection()
    {
        if (client)
            g_object_unref(client);
        if (registry)
            g_object_unref(registry);
    }

    // The default address book's client, connected on first use; a failed
    // connection is tried again on the next call. Call with the mutex held.
    EBookClient *book()
    {
        if (client)
            return client;
        GError *error = nullptr;
        if (!registry) {
            registry = e_source_registry_new_sync(nullptr, &error);
            if (!registry)
                throw ContactStoreError(takeError(error, "The address book's source registry did not answer"));
        }
        ESource *source = e_source_registry_ref_default_address_book(registry);
        if (!source)
            throw ContactStoreError(QStringLiteral("There is no default address book."));
        // (guint32)-1: do not wait for the book to report itself online. A
        // wait of 0 waits for ever, and any other wait runs to its end on a
        // thread that does not iterate GLib's main context.
        EClient *connected = e_book_client_connect_sync(source, guint32(-1), nullptr, &error);
        g_object_unref(source);
        if (!connected)
            throw ContactStoreError(takeError(error, "The default address book could not be opened"));
        client = E_BOOK_CLIENT(connected);
        return client;
    }

    void contacts(EBookQuery *query, ContactList &list)
    {
        gchar *sexp = e_book_query_to_string(query);
        e_book_query_unref(query);
        GError *error = nullptr;
        const gboolean ok = e_book_client_get_contacts_sync(book(), sexp, &list.items, nullptr, &error);
        g_free(sexp);
        if (!ok)
            throw ContactStoreError(takeError(error, "The address book could not be read"));
    }
};

EdsContactStore::EdsContactStore() : m_connection(std::make_unique<Connection>())
{
    eds::startSourcesServiceAsk();
}

EdsContactStore::~EdsContactStore() = default;

bool EdsContactStore::isAvailable() const
{
    return eds::sourcesServiceAnswers();
}

void EdsContactStore::enumerateContacts(const QList<ContactKey> &keys,
                                        const std::function<void(const StoredContact &)> &visit) const
{
    enumerateContactsContaining(QString(), keys, visit);
}

void EdsContactStore::enumerateContactsContaining(const QString &text, const QList<ContactKey> &keys,
                                                  const std::function<void(const StoredContact &)> &visit) const
{
    // EDS compares the text as a value of its field tests (folding case and
    // accents, so it finds at least what the caller's own test keeps). Text
    // with a space can match the given and family name joined, which no
    // field holds: that search reads every entry.
    EBookQuery *query = nullptr;
    if (text.isEmpty() || text.contains(QLatin1Char(' '))) {
        query = e_book_query_any_field_contains("");
    } else {
        const QByteArray value = text.toUtf8();
        EBookQuery *tests[] = {e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_CONTAINS, value.constData()),
                               e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_CONTAINS, value.constData()),
                               e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_CONTAINS, value.constData())};
        query = e_book_query_or(3, tests, TRUE);
    }
    QList<StoredContact> entries;
    {
        QMutexLocker lock(&m_connection->mutex);
        ContactList list;
        m_connection->contacts(query, list);
        for (GSList *item = list.items; item; item = item->next)
            entries.append(storedContact(E_CONTACT(item->data), keys));
    }
    sortByGivenName(entries);
    for (const StoredContact &entry : std::as_const(entries))
        visit(entry);
}

QList<StoredContact> EdsContactStore::contactsMatchingEmail(const QString &address,
                                                            const QList<ContactKey> &keys) const
{
    QList<StoredContact> entries;
    {
        QMutexLocker lock(&m_connection->mutex);
        ContactList list;
        const QByteArray value = address.toUtf8();
        m_connection->contacts(e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_IS, value.constData()), list);
        for (GSList *item = list.items; item; item = item->next)
            entries.append(storedContact(E_CONTACT(item->data), keys));
    }
    sortByGivenName(entries);
    return entries;
}

void EdsContactStore::addContact(const NewContactEntry &entry)
{
    EContact *contact = e_contact_new();
    EContactName *name = e_contact_name_new();
    name->given = g_strdup(entry.givenName.toUtf8().constData());
    name->family = g_strdup(entry.familyName.toUtf8().constData());
    e_contact_set(contact, E_CONTACT_NAME, name);
    e_contact_name_free(name);
    const QString fullName = QStringList{entry.givenName, entry.familyName}.join(QLatin1Char(' ')).trimmed();
    e_contact_set(contact, E_CONTACT_FULL_NAME, fullName.toUtf8().constData());

    EVCardAttribute *email = e_vcard_attribute_new(nullptr, EVC_EMAIL);
    e_vcard_attribute_add_param_with_value(email, e_vcard_attribute_param_new(EVC_TYPE), "HOME");
    e_vcard_append_attribute_with_value(E_VCARD(contact), email, entry.email.toUtf8().constData());
    if (entry.organizationName)
        e_contact_set(contact, E_CONTACT_ORG, entry.organizationName->toUtf8().constData());

    GError *error = nullptr;
    gboolean ok = false;
    try {
        QMutexLocker lock(&m_connection->mutex);
        ok = e_book_client_add_contact_sync(m_connection->book(), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                            nullptr, &error);
    } catch (...) {
        g_object_unref(contact);
        throw;
    }
    g_object_unref(contact);
    if (!ok)
        throw ContactStoreError(takeError(error, "The contact could not be saved"));
}

QString EdsContactStore::saveContact(const std::optional<QString> &identifier, const QString &previousEmail,
                                     const NewContactEntry &entry)
{
    QMutexLocker lock(&m_connection->mutex);
    EBookClient *book = m_connection->book();
    EContact *contact = nullptr;
    if (identifier && !identifier->isEmpty()) {
        // A missing entry (deleted in another program) is no failure: the
        // address finds another, or a new one is made.
        GError *ignored = nullptr;
        if (!e_book_client_get_contact_sync(book, identifier->toUtf8().constData(), &contact, nullptr, &ignored))
            contact = nullptr;
        g_clear_error(&ignored);
    }
    for (const QString &address : {previousEmail, entry.email}) {
        if (contact || address.isEmpty())
            continue;
        ContactList list;
        const QByteArray value = address.toUtf8();
        m_connection->contacts(e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_IS, value.constData()), list);
        QList<StoredContact> matches;
        for (GSList *item = list.items; item; item = item->next)
            matches.append(storedContact(E_CONTACT(item->data), {}));
        sortByGivenName(matches);
        for (GSList *item = list.items; item && !matches.isEmpty(); item = item->next) {
            if (text(static_cast<const char *>(e_contact_get_const(E_CONTACT(item->data), E_CONTACT_UID)))
                == matches.first().identifier)
                contact = E_CONTACT(g_object_ref(item->data));
        }
    }
    const bool isNew = contact == nullptr;
    if (isNew)
        contact = e_contact_new();

    setContactNames(contact, entry.givenName, entry.familyName);
    replaceContactValues(contact, EVC_EMAIL,
                         contactValuesLeadingWith(entry.email, previousEmail, stringList(contact, E_CONTACT_EMAIL)),
                         "HOME");
    const QStringList phones = stringList(contact, E_CONTACT_TEL);
    replaceContactValues(contact, EVC_TEL,
                         contactValuesLeadingWith(entry.phoneNumber.value_or(QString()), phones.value(0), phones),
                         "VOICE");
    setContactText(contact, E_CONTACT_ORG, entry.organizationName.value_or(QString()));
    setContactText(contact, E_CONTACT_TITLE, entry.jobTitle.value_or(QString()));

    GError *error = nullptr;
    gboolean ok = false;
    QString uid;
    if (isNew) {
        gchar *added = nullptr;
        ok = e_book_client_add_contact_sync(book, contact, E_BOOK_OPERATION_FLAG_NONE, &added, nullptr, &error);
        uid = text(added);
        g_free(added);
    } else {
        ok = e_book_client_modify_contact_sync(book, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error);
        uid = text(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_UID)));
    }
    g_object_unref(contact);
    if (!ok)
        throw ContactStoreError(takeError(error, "The contact could not be saved"));
    return uid;
}

void EdsContactStore::removeContact(const QString &identifier)
{
    if (identifier.isEmpty())
        return;
    QMutexLocker lock(&m_connection->mutex);
    EBookClient *book = m_connection->book();
    const QByteArray uid = identifier.toUtf8();
    // Gone already (removed in another program): nothing to do.
    EContact *existing = nullptr;
    GError *missing = nullptr;
    if (!e_book_client_get_contact_sync(book, uid.constData(), &existing, nullptr, &missing)) {
        g_clear_error(&missing);
        return;
    }
    g_object_unref(existing);
    GError *error = nullptr;
    if (!e_book_client_remove_contact_by_uid_sync(book, uid.constData(), E_BOOK_OPERATION_FLAG_NONE, nullptr, &error))
        throw ContactStoreError(takeError(error, "The contact could not be deleted"));
}

void installDesktopContactStore()
{
    ContactStore::install(std::make_shared<EdsContactStore>());
}

} // namespace orvane
