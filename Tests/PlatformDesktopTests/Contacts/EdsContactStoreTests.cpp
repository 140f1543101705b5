#include "AwaitTask.h"
#include "EdsSession.h"
#include "TestRegistry.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "PlatformDesktop/PersonalData/EdsContactStore.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// One session for the whole process: GLib keeps its first bus connection.
EdsSession &session()
{
    static EdsSession instance;
    return instance;
}

// Every vCard of the default address book, as Python's bindings read it.
QByteArray vcards(const EdsSession &eds)
{
    QByteArray out;
    eds.python(QStringLiteral("ok, found = book.get_contacts_sync(EBookContacts.BookQuery.any_field_contains('').to_string(), None)\n"
                              "for c in found:\n"
                              "    print(c.to_string(getattr(EBookContacts.VCardFormat, '30')).replace('\\r\\n', '\\n'))\n"),
               &out);
    return out;
}

void seed(const EdsSession &eds, const QString &vcard)
{
    QCOMPARE(eds.python(QStringLiteral("book.add_contact_sync(EBookContacts.Contact.new_from_vcard('''%1'''), "
                                       "EBookContacts.BookOperationFlags.NONE, None)\n")
                            .arg(vcard)),
             0);
}

void clearBook(const EdsSession &eds)
{
    QCOMPARE(eds.python(QStringLiteral(
                 "ok, found = book.get_contacts_sync(EBookContacts.BookQuery.any_field_contains('').to_string(), None)\n"
                 "for c in found:\n"
                 "    book.remove_contact_sync(c, EBookContacts.BookOperationFlags.NONE, None)\n")),
             0);
}

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

class EdsContactStoreTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(session().ok(), qPrintable(session().error()));
        ContactStore::install(std::make_shared<EdsContactStore>());
    }

    void init()
    {
        clearBook(session());
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
    }

    void cleanupTestCase() { ContactStore::install(nullptr); }

    void aStoreThatAnswersIsNotRestricted()
    {
        ContactsManager manager;
        QCOMPARE(manager.authorizationStatus(), PersonalDataAccess::authorized);
        PersonalDataAccess::resetAccess(PersonalDataStore::contacts);
        QCOMPARE(manager.authorizationStatus(), PersonalDataAccess::notDetermined);
    }

    void senderSyncWritesOneHomeAddressPerNewSender()
    {
        ContactsManager manager;
        const QList<NewSender> batch = {{QStringLiteral("Mary Ann Lee"), QStringLiteral("MAL@x.org")},
                                        {QStringLiteral("Ann"), QStringLiteral("mal@x.org")}};
        ORV_AWAIT(manager.syncSendersToContacts(batch));
        const QByteArray written = vcards(session());
        QVERIFY2(written.contains("N:Lee;Mary Ann"), written.constData());
        QVERIFY2(written.contains("EMAIL;TYPE=HOME:MAL@x.org"), written.constData());
        QCOMPARE(written.count("BEGIN:VCARD"), 1);

        // The book itself remembers who was added.
        ORV_AWAIT(manager.syncSendersToContacts(batch));
        QCOMPARE(vcards(session()).count("BEGIN:VCARD"), 1);
    }

    void searchAndLookupReadTheSeededEntries()
    {
        seed(session(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nUID:b-zed\nN:Lee;Zed;;;\nFN:Zed Lee\n"
                                       "EMAIL:SHARED@x.org\nORG:\nEND:VCARD"));
        seed(session(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nUID:a-ann\nN:Lee;Ann;;;\nFN:Ann Lee\n"
                                       "EMAIL:shared@x.org\nEMAIL:ann@y.org\nTEL:+1 555 0100\nTITLE:Editor\nEND:VCARD"));
        seed(session(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nUID:c-one\nN:Annex;;;;\nFN:Annex\nEND:VCARD"));
        seed(session(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nUID:d-two\nN:Annex;;;;\nFN:Annex\nEND:VCARD"));
        ContactsManager manager;

        const QList<ContactResult> found = ORV_AWAIT(manager.searchContacts(QStringLiteral(" ANN \n")));
        QStringList ids;
        for (const ContactResult &contact : found)
            ids.append(contact.id);
        // Empty given names sort first; Ann wins the shared address over Zed.
        QCOMPARE(ids, (QStringList{"c-one", "d-two", "a-ann"}));
        const ContactResult &ann = found.last();
        QCOMPARE(ann.fullName(), QStringLiteral("Ann Lee"));
        QCOMPARE(ann.emails, (QStringList{"shared@x.org", "ann@y.org"}));
        QCOMPARE(ann.phoneNumbers, QStringList{"+1 555 0100"});
        QCOMPARE(ann.jobTitle.value_or(QString()), QStringLiteral("Editor"));
        QVERIFY(!ann.company);
        // Across the space between given and family name, and by address.
        QCOMPARE(ORV_AWAIT(manager.searchContacts(QStringLiteral("ann lee"))).value(0).id, QStringLiteral("a-ann"));
        QCOMPARE(ORV_AWAIT(manager.searchContacts(QStringLiteral("Y.ORG"))).value(0).id, QStringLiteral("a-ann"));

        const std::optional<ContactResult> holder = ORV_AWAIT(manager.contactForEmail(QStringLiteral("SHARED@X.ORG")));
        QVERIFY(holder);
        QCOMPARE(holder->id, QStringLiteral("a-ann"));
        QVERIFY(!ORV_AWAIT(manager.contactForEmail(QStringLiteral("nobody@x.org"))));
        // An address is a value to compare, never part of the query's text.
        QVERIFY(!ORV_AWAIT(manager.contactForEmail(QStringLiteral("\") (exists \"email"))));
        QCOMPARE(ORV_AWAIT(manager.fetchAllContacts()).size(), 2);
    }

    void thePhotoIsTheImageAndItsThumbnailIsAtMost128Pixels()
    {
        const QByteArray photo = pngOf(400, 200);
        seed(session(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nUID:p-1\nN:Lee;Ann;;;\nFN:Ann Lee\nEMAIL:ann@x.org\n"
                                       "PHOTO;ENCODING=b;TYPE=PNG:%1\nEND:VCARD")
                            .arg(QString::fromLatin1(photo.toBase64())));
        ContactsManager manager;
        ContactsManager::resetAvatarCacheForTesting();

        const std::optional<ContactResult> ann = ORV_AWAIT(manager.contactForEmail(QStringLiteral("ann@x.org")));
        QVERIFY(ann && ann->imageData && ann->thumbnailData);
        QCOMPARE(*ann->imageData, photo);
        const QImage thumbnail = QImage::fromData(*ann->thumbnailData);
        QCOMPARE(thumbnail.size(), QSize(128, 64));

        QVERIFY(ORV_AWAIT(manager.avatarData(QStringLiteral("Ann@X.org"))) == ann->thumbnailData);
        QVERIFY(ContactsManager::cachedAvatarData(QStringLiteral("ann@x.org")) == ann->thumbnailData);
    }
};

ORVANE_TEST_CLASS(EdsContactStoreTests)

#include "EdsContactStoreTests.moc"
