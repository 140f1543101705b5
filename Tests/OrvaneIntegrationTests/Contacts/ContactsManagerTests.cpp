#include "ContactsTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/System/ContactsManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString contactsCategory = QStringLiteral("com.orvane.app.Contacts");

QStringList names(const QList<ContactResult> &contacts)
{
    QStringList list;
    for (const ContactResult &contact : contacts)
        list.append(contact.fullName());
    return list;
}

NewSender newSender(const char *name, const char *email)
{
    return NewSender{QString::fromUtf8(name), QString::fromUtf8(email)};
}

} // namespace

class ContactsManagerTests : public QObject {
    Q_OBJECT

private slots:
    void readsWithoutAccessAnswerEmptyAndAskNobody_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("storeAnswers");
        QTest::addColumn<int>("status");
        QTest::newRow("not determined") << QString() << true << PersonalDataAccess::notDetermined;
        QTest::newRow("denied") << QStringLiteral("denied") << true << PersonalDataAccess::denied;
        QTest::newRow("restricted") << QStringLiteral("authorized") << false << PersonalDataAccess::restricted;
    }

    void readsWithoutAccessAnswerEmptyAndAskNobody()
    {
        QFETCH(QString, answer);
        QFETCH(bool, storeAnswers);
        QFETCH(int, status);
        TestEnvironment env;
        InstalledBook book;
        book.store->insert(entry(QStringLiteral("Ann"), QStringLiteral("Lee"), {QStringLiteral("ann@x.org")}));
        book.store->setAvailable(storeAnswers);
        if (!answer.isEmpty())
            UserDefaults::standard().set(PersonalDataAccess::defaultsKey(PersonalDataStore::contacts), answer);
        auto prompt = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer::allow);
        PersonalDataAccess::installPrompt(prompt);
        ContactsManager manager;
        LogRecorder log;

        QCOMPARE(manager.authorizationStatus(), status);
        QVERIFY(ORV_AWAIT(manager.searchContacts(QStringLiteral("ann"))).isEmpty());
        QVERIFY(!ORV_AWAIT(manager.contactForEmail(QStringLiteral("ann@x.org"))));
        QVERIFY(ORV_AWAIT(manager.fetchAllContacts()).isEmpty());
        ORV_AWAIT(manager.syncSendersToContacts({newSender("Bo Day", "bo@x.org")}));

        QCOMPARE(book.store->callCount(), 0);
        QCOMPARE(book.store->entries().size(), 1);
        QCOMPARE(prompt->asked, 0);
        QCOMPARE(log.countIn(contactsCategory, QString()), 0);
    }

    void theAccessRequestKeepsTheAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("setsLastError");
        QTest::newRow("allow") << int(ScriptedPrompt::Answer::allow) << true << QStringLiteral("authorized")
                               << QStringLiteral("Contacts access granted") << false;
        QTest::newRow("don't allow") << int(ScriptedPrompt::Answer::deny) << false << QStringLiteral("denied")
                                     << QStringLiteral("Contacts access denied") << false;
        QTest::newRow("failing prompt") << int(ScriptedPrompt::Answer::fail) << false << QString()
                                        << QStringLiteral("Contacts access request failed: The prompt could not be shown.")
                                        << true;
        QTest::newRow("no prompt") << -1 << false << QString() << QStringLiteral("Contacts access request failed")
                                   << true;
    }

    void theAccessRequestKeepsTheAnswer()
    {
        QFETCH(int, answer);
        QFETCH(bool, granted);
        QFETCH(QString, stored);
        QFETCH(QString, logged);
        QFETCH(bool, setsLastError);
        TestEnvironment env;
        InstalledBook book;
        auto prompt = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer(std::max(answer, 0)));
        if (answer >= 0)
            PersonalDataAccess::installPrompt(prompt);
        ContactsManager manager;
        LogRecorder log;

        QCOMPARE(ORV_AWAIT(manager.requestAccess()), granted);
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("privacy.personalDataAccess.contacts")).value_or(QString()),
                 stored);
        QCOMPARE(log.countIn(contactsCategory, logged), 1);
        QCOMPARE(manager.lastError().has_value(), setsLastError);
        if (!stored.isEmpty()) {
            // A kept answer is given again without asking.
            QCOMPARE(ORV_AWAIT(manager.requestAccess()), granted);
            QCOMPARE(prompt->asked, 1);
        }
    }

    void searchFoldsCaseAndKeepsTheFirstEntryOfAnAddress()
    {
        TestEnvironment env;
        InstalledBook book;
        book.allow();
        book.store->insert(entry(QStringLiteral("Zed"), QStringLiteral("Annson"), {QStringLiteral("ZED@x.org")}));
        book.store->insert(entry(QStringLiteral("Ann"), QStringLiteral("Lee"), {QStringLiteral("ann@x.org")}));
        // Anna comes before Zed in given-name order and so wins their first
        // address; Annie's first address repeats Ann's.
        book.store->insert(entry(QStringLiteral("Anna"), QString(), {QStringLiteral("zed@X.org")}));
        book.store->insert(entry(QStringLiteral("Annie"), QString(), {QStringLiteral("Ann@x.org"), QStringLiteral("annie@y.org")}));
        book.store->insert(entry(QStringLiteral("Annabel"), QString(), {}, QStringLiteral("b")));
        book.store->insert(entry(QStringLiteral("Annabel"), QString(), {}, QStringLiteral("a")));
        ContactsManager manager;

        const QList<ContactResult> found = ORV_AWAIT(manager.searchContacts(QStringLiteral("  ANN \n")));
        QCOMPARE(names(found), (QStringList{"Ann Lee", "Anna", "Annabel", "Annabel"}));
        QCOMPARE(found.at(2).id, QStringLiteral("a"));
        QCOMPARE(found.at(1).primaryEmail(), QStringLiteral("zed@X.org"));

        QCOMPARE(names(ORV_AWAIT(manager.searchContacts(QStringLiteral("ann lee")))), QStringList{"Ann Lee"});
        QCOMPARE(names(ORV_AWAIT(manager.searchContacts(QStringLiteral("Y.ORG")))), QStringList{"Annie"});
        const int calls = book.store->callCount();
        QVERIFY(ORV_AWAIT(manager.searchContacts(QStringLiteral(" \n "))).isEmpty());
        QCOMPARE(book.store->callCount(), calls);
    }

    void mappingReadsOnlyWhatWasFetched()
    {
        TestEnvironment env;
        InstalledBook book;
        book.allow();
        StoredContact ann = entry(QStringLiteral("Ann"), QStringLiteral("Lee"), {QStringLiteral("ann@x.org")});
        ann.organizationName = QString();
        ann.jobTitle = QStringLiteral("Editor");
        ann.phoneNumbers = {QStringLiteral("+1 555 0100")};
        ann.thumbnailImageData = QByteArray("thumb");
        book.store->insert(ann);
        book.store->insert(entry(QString(), QStringLiteral("Lee"), {}));
        ContactsManager manager;

        const ContactResult searched = ORV_AWAIT(manager.searchContacts(QStringLiteral("ann"))).value(0);
        QCOMPARE(searched.company, std::nullopt);
        QCOMPARE(searched.jobTitle, QStringLiteral("Editor"));
        QCOMPARE(searched.phoneNumbers, QStringList{"+1 555 0100"});
        QCOMPARE(searched.imageData, std::nullopt);
        QCOMPARE(searched.thumbnailData, QByteArray("thumb"));

        const QList<ContactResult> listed = ORV_AWAIT(manager.fetchAllContacts());
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().phoneNumbers.isEmpty());
        QCOMPARE(listed.first().jobTitle, std::nullopt);
        QCOMPARE(names(ORV_AWAIT(manager.searchContacts(QStringLiteral("lee")))), (QStringList{"Lee", "Ann Lee"}));
    }

    void failingReadsAreLoggedAndAnswerEmpty()
    {
        TestEnvironment env;
        InstalledBook book;
        book.allow();
        book.store->setFailure(QStringLiteral("The book is gone."));
        ContactsManager manager;
        LogRecorder log;

        QVERIFY(ORV_AWAIT(manager.searchContacts(QStringLiteral("ann"))).isEmpty());
        QVERIFY(!ORV_AWAIT(manager.contactForEmail(QStringLiteral("ann@x.org"))));
        QVERIFY(ORV_AWAIT(manager.fetchAllContacts()).isEmpty());
        QCOMPARE(log.countIn(contactsCategory, QStringLiteral("Contact search failed: The book is gone.")), 1);
        QCOMPARE(log.countIn(contactsCategory, QStringLiteral("Contact lookup failed for")), 1);
        QCOMPARE(log.countIn(contactsCategory, QStringLiteral("Contact fetch failed: The book is gone.")), 1);
        ORV_AWAIT_THROWS(manager.createContact(QStringLiteral("A"), QString(), QStringLiteral("a@x.org"), std::nullopt),
                         ContactStoreError);
    }

    void senderSyncAddsEachNewAddressOnce()
    {
        TestEnvironment env;
        InstalledBook book;
        book.allow();
        book.store->insert(entry(QStringLiteral("Known"), QString(), {QStringLiteral("KNOWN@x.org")}));
        ContactsManager manager;

        const QList<NewSender> batch = {newSender("  ", "blank@x.org"),     newSender("No At", "nowhere"),
                                        newSender("Mary Ann Lee", " MAL@x.org\n"), newSender("Ann", "mal@x.org"),
                                        newSender("Someone", "known@x.org"), newSender("Ann", "  ")};
        ORV_AWAIT(manager.syncSendersToContacts(batch));
        ORV_AWAIT(manager.syncSendersToContacts(batch));

        const QList<StoredContact> entries = book.store->entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.last().givenName, QStringLiteral("Mary Ann"));
        QCOMPARE(entries.last().familyName, QStringLiteral("Lee"));
        QCOMPARE(entries.last().emailAddresses, QStringList{"MAL@x.org"});
        QVERIFY(entries.last().organizationName.isEmpty());
    }

    void senderSyncTakesAtMostTwentyAndGoesOnAfterAFailure()
    {
        TestEnvironment env;
        InstalledBook book;
        book.allow();
        ContactsManager manager;
        QList<NewSender> batch;
        for (int i = 0; i < 25; ++i)
            batch.append({QStringLiteral("Person %1").arg(i), QStringLiteral("p%1@x.org").arg(i)});
        ORV_AWAIT(manager.syncSendersToContacts(batch));
        QCOMPARE(book.store->entries().size(), 20);
        QCOMPARE(book.store->entries().last().emailAddresses, QStringList{"p19@x.org"});

        LogRecorder log;
        book.store->setFailure(QStringLiteral("offline"));
        ORV_AWAIT(manager.syncSendersToContacts({newSender("A B", "a@y.org"), newSender("C D", "c@y.org")}));
        QCOMPARE(log.countIn(contactsCategory, QStringLiteral("Contact existence check failed for")), 2);
    }

    void splitName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("family");
        QTest::newRow("one word") << "Ann" << "Ann" << "";
        QTest::newRow("two words") << "Ann Lee" << "Ann" << "Lee";
        QTest::newRow("three words") << "Mary Ann Lee" << "Mary Ann" << "Lee";
        QTest::newRow("three spaces") << "Ann   Lee" << "Ann" << "Lee";
        QTest::newRow("comma") << "Lee, Ann" << "Lee," << "Ann";
        QTest::newRow("suffix") << "Ann Lee Jr." << "Ann Lee" << "Jr.";
        QTest::newRow("tab") << "Ann\tLee" << "Ann\tLee" << "";
    }

    void splitName()
    {
        QFETCH(QString, name);
        QFETCH(QString, given);
        QFETCH(QString, family);
        const ContactsManager::NameParts parts = ContactsManager::splitName(name);
        QCOMPARE(parts.given, given);
        QCOMPARE(parts.family, family);
    }
};

namespace {

class FakeApplications final : public InstalledApplications {
public:
    std::optional<QString> vcardHandler;
    QStringList opened;

    std::optional<QString> firstInstalled(const QStringList &) const override { return std::nullopt; }
    bool openURLs(const QString &desktopID, const QList<QUrl> &urls) override
    {
        opened.append(desktopID + QStringLiteral(" ") + QString::number(urls.size()));
        return true;
    }
    std::optional<QString> defaultForContentType(const QString &contentType) const override
    {
        return contentType == QStringLiteral("text/vcard") ? vcardHandler : std::nullopt;
    }
};

} // namespace

class ExternalContactAppTests : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { InstalledApplications::install(nullptr); }

    void onlyTheSystemAddressBookCanBeInstalled()
    {
        auto applications = std::make_shared<FakeApplications>();
        InstalledApplications::install(applications);
        ContactsManager manager;
        QVERIFY(manager.installedExternalApps().isEmpty());

        applications->vcardHandler = QStringLiteral("org.gnome.Contacts.desktop");
        QCOMPARE(manager.installedExternalApps(), QList<ExternalContactApp>{ExternalContactApp::appleContacts});
        manager.openInExternalApp(ExternalContactApp::appleContacts, QStringLiteral("uid-1"));
        QCOMPARE(applications->opened, QStringList{"org.gnome.Contacts.desktop 0"});
    }

    void anAppThatIsNotInstalledIsOnlyLogged()
    {
        auto applications = std::make_shared<FakeApplications>();
        InstalledApplications::install(applications);
        ContactsManager manager;
        LogRecorder log;
        manager.openInExternalApp(ExternalContactApp::busyContacts);
        manager.openInExternalApp(ExternalContactApp::busyContacts, QStringLiteral("uid-1"));
        QCOMPARE(log.count(QStringLiteral("BusyContacts not installed"), QtCriticalMsg), 2);
        QVERIFY(applications->opened.isEmpty());
    }

    void rawValuesMatchExactly()
    {
        QCOMPARE(externalcontactapp::fromRawValue(QStringLiteral("cardhop")), ExternalContactApp::cardhop);
        QCOMPARE(externalcontactapp::fromRawValue(QStringLiteral("Cardhop")), std::nullopt);
        for (ExternalContactApp app : externalcontactapp::allCases())
            QCOMPARE(externalcontactapp::fromRawValue(externalcontactapp::rawValue(app)), app);
    }
};

ORVANE_TEST_CLASS(ContactsManagerTests)
ORVANE_TEST_CLASS(ExternalContactAppTests)

#include "ContactsManagerTests.moc"
