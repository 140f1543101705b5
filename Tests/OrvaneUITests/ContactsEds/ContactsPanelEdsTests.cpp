#include "AwaitTask.h"
#include "EdsSession.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/Contacts/ContactEditModel.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"
#include "PlatformDesktop/PersonalData/EdsContactStore.h"

#include <QTest>
#include <QThreadPool>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

// The panel and the sheet over the real table and the desktop's address book.
ContactsPanelModel::Services panelEngines()
{
    return ContactsPanelModel::Services::over(&test::processRepository(), std::make_shared<ContactsManager>());
}
ContactEditModel::Services sheetEngines()
{
    return ContactEditModel::Services::over(&test::processRepository(), std::make_shared<ContactsManager>());
}

// One session for the whole process: GLib keeps its first bus connection.
test::EdsSession &session()
{
    static test::EdsSession instance;
    return instance;
}

void seed(const QString &vcard)
{
    QCOMPARE(session().python(u"book.add_contact_sync(EBookContacts.Contact.new_from_vcard('''%1'''), "
                              "EBookContacts.BookOperationFlags.NONE, None)\n"_s.arg(vcard)),
             0);
}

void record(const QString &id, const QString &email, std::optional<QString> name, qint64 messages,
            std::optional<QString> title = std::nullopt)
{
    const QDateTime when(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    awaitTask(test::processRepository().contacts().upsertContact(id, email, std::move(name), std::nullopt,
                                                                   std::move(title), messages, when, when, when));
}

// The vCards of the book's entries holding `email`, as EDS stores them.
QString panelEdsCardsFor(const QString &email)
{
    return QString::fromUtf8(session().pythonOutput(
        u"ok, found = book.get_contacts_sync('(is \"email\" \"%1\")', None)\n"
        "for c in found: print(c.to_string(getattr(EBookContacts.VCardFormat, '30')))\n"_s.arg(email)));
}

const MergedContact *byId(const QList<MergedContact> &contacts, const QString &id)
{
    for (const MergedContact &c : contacts) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

} // namespace

// The panel as the program builds it: the application's contacts from the
// encrypted table, enriched from the desktop's address book only once the
// user allowed it.
class ContactsPanelEdsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(session().ok(), qPrintable(session().error()));
        // The environment is set before the store starts asking the bus on
        // the pool: setenv beside another thread's getenv can crash.
        m_env = std::make_unique<test::TestEnvironment>();
        ContactStore::install(std::make_shared<EdsContactStore>());
        auto &database = DatabaseManager::shared();
        database.close();
        database.configureForTesting(m_env->root() + u"/contacts.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());

        // One entry with two addresses, two entries sharing one, a company
        // with empty names, and an entry no application contact names.
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-ann\nN:Lee;Ann;;;\nFN:Ann Lee\nEMAIL:ann@x.org\nEMAIL:Ann@Y.org\n"
             "TEL:+1 555 0100\nTITLE:Editor\nEND:VCARD"_s);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-zed\nN:Lee;Zed;;;\nFN:Zed Lee\nEMAIL:shared@x.org\nEND:VCARD"_s);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-bea\nN:Ray;Bea;;;\nFN:Bea Ray\nEMAIL:SHARED@x.org\nEND:VCARD"_s);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-acme\nN:;;;;\nFN:\nORG:Acme Inc\nEMAIL:sales@acme.example\nEND:VCARD"_s);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-book\nN:Only;Book;;;\nFN:Book Only\nEMAIL:book@x.org\nEND:VCARD"_s);

        record(u"R-ANN"_s, u"ann@y.org"_s, u"Annie"_s, 4, u"Chief"_s);
        record(u"R-SHARED"_s, u"shared@x.org"_s, std::nullopt, 2);
        record(u"R-ACME"_s, u"sales@acme.example"_s, u"Acme Sales"_s, 9);
        record(u"R-NOBOOK"_s, u"carl@z.org"_s, std::nullopt, 1);
    }
    void cleanupTestCase()
    {
        ContactStore::install(nullptr);
        PersonalDataAccess::resetAccess(PersonalDataStore::contacts);
        DatabaseManager::shared().close();
        QThreadPool::globalInstance()->waitForDone();
        m_env.reset();
    }

    void theBookEnrichesTheTableOnceAllowed()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
        ContactsPanelModel panel(panelEngines());
        awaitTask(panel.load());
        const QList<MergedContact> &contacts = panel.contacts();
        QStringList names;
        for (const MergedContact &c : contacts)
            names << c.displayName;
        // An entry the table does not name shows once, under its own
        // identifier; entries sharing a listed address do not repeat it.
        QCOMPARE(names, (QStringList{u"Acme Sales"_s, u"Ann Lee"_s, u"Bea Ray"_s, u"Book Only"_s, u"carl@z.org"_s}));
        const MergedContact *only = byId(contacts, u"u-book"_s);
        QVERIFY(only);
        QCOMPARE(only->email, u"book@x.org"_s);
        QCOMPARE(only->messageCount, 0);

        // The second address of an entry finds it, case folded; the book's
        // phone and job title show.
        const MergedContact *ann = byId(contacts, u"R-ANN"_s);
        QVERIFY(ann);
        QCOMPARE(ann->email, u"ann@y.org"_s);
        QCOMPARE(ann->appleContactID, u"u-ann"_s);
        QCOMPARE(ann->phone, u"+1 555 0100"_s);
        QCOMPARE(ann->title, u"Editor"_s);
        QCOMPARE(ann->messageCount, 4);
        // Of two entries holding one address the first in given-name order wins.
        QCOMPARE(byId(contacts, u"R-SHARED"_s)->appleContactID, u"u-bea"_s);
        // Empty book names fall back to the record's; the company comes from the book.
        const MergedContact *acme = byId(contacts, u"R-ACME"_s);
        QCOMPARE(acme->company, u"Acme Inc"_s);
        QCOMPARE(acme->appleContactID, u"u-acme"_s);
        QVERIFY(!byId(contacts, u"R-NOBOOK"_s)->appleContactID);

        panel.setSearchText(u"LEE"_s);
        QCOMPARE(panel.rowCount(), 1);
        QCOMPARE(panel.index(0).data(ContactsPanelModel::LetterKeyRole).toString(), u"A"_s);
    }

    // A contact made in the panel reaches the book with its phone, is found
    // where compose looks for recipients, shows its phone in a new panel,
    // and an edit changes that entry rather than adding another.
    void aPanelContactIsWrittenToTheBook()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
        ContactsPanelModel panel(panelEngines());
        awaitTask(panel.load());
        ContactEditModel sheet(sheetEngines());
        sheet.setPanel(&panel);
        sheet.beginNew();
        sheet.setFields(u"dora@vale.example"_s, u"Dora Vale"_s, u"+44 20 7946 0000"_s, u"Vale Ltd"_s, u"CTO"_s);
        awaitTask(sheet.save());
        QCOMPARE(sheet.saveError(), QString());

        QString cards = panelEdsCardsFor(u"dora@vale.example"_s);
        QCOMPARE(cards.count(u"BEGIN:VCARD"_s), 1);
        for (const QString &line : {u"N:Vale;Dora;;;"_s, u"FN:Dora Vale"_s, u":+44 20 7946 0000"_s, u"ORG:Vale Ltd"_s,
                                    u"TITLE:CTO"_s})
            QVERIFY2(cards.contains(line), qPrintable(cards));

        ContactsManager addressBook;
        const QList<ContactResult> found = awaitTask(addressBook.searchContacts(u"dora"_s));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().fullName(), u"Dora Vale"_s);

        ContactsPanelModel reopened(panelEngines());
        awaitTask(reopened.load());
        const MergedContact *dora = nullptr;
        for (const MergedContact &c : reopened.contacts())
            dora = c.email == u"dora@vale.example"_s ? &c : dora;
        QVERIFY(dora);
        QCOMPARE(dora->phone, u"+44 20 7946 0000"_s);
        QVERIFY(dora->appleContactID);

        reopened.select(dora->id);
        ContactEditModel edit(sheetEngines());
        edit.setPanel(&reopened);
        edit.beginEdit();
        edit.setFields(u"dora@vale.example"_s, u"Dora Vale"_s, u"+44 20 7946 0999"_s, {}, u"CTO"_s);
        awaitTask(edit.save());
        QCOMPARE(edit.saveError(), QString());
        cards = panelEdsCardsFor(u"dora@vale.example"_s);
        QCOMPARE(cards.count(u"BEGIN:VCARD"_s), 1);
        // The old number, as written or in its E.164 form; the card's random
        // UID may hold any run of digits.
        QVERIFY2(cards.contains(u":+44 20 7946 0999"_s) && !cards.contains(u"7946 0000"_s)
                     && !cards.contains(u"79460000"_s) && !cards.contains(u"ORG:"_s),
                 qPrintable(cards));
    }

    // Without the user's answer the panel reads the table alone and never asks.
    void withoutAccessOnlyTheTableShows()
    {
        PersonalDataAccess::resetAccess(PersonalDataStore::contacts);
        test::LogRecorder log;
        ContactsPanelModel panel(panelEngines());
        awaitTask(panel.load());
        QStringList names;
        for (const MergedContact &c : panel.contacts()) {
            names << c.displayName;
            QVERIFY(!c.appleContactID && !c.company);
        }
        QCOMPARE(names, (QStringList{u"Acme Sales"_s, u"Annie"_s, u"carl@z.org"_s, u"Dora Vale"_s, u"shared@x.org"_s}));
        QCOMPARE(PersonalDataAccess::authorizationStatus(PersonalDataStore::contacts, true),
                 PersonalDataAccess::notDetermined);
        for (const test::LogRecorder::Entry &entry : log.entries())
            QVERIFY2(!entry.category.contains("Contacts"_L1) && !entry.category.contains("PersonalData"_L1),
                     qPrintable(entry.message));
    }

    // Deleting a contact the panel lists from the book, alone or with its
    // record, removes the book's entry too: a new panel does not list it.
    void deletingRemovesTheBookEntry_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("hasRecord");
        QTest::newRow("only in the book") << u"gone@x.org"_s << false;
        QTest::newRow("with its record") << u"paired@x.org"_s << true;
    }
    void deletingRemovesTheBookEntry()
    {
        QFETCH(QString, email);
        QFETCH(bool, hasRecord);
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
        const QString local = email.section(u'@', 0, 0);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-%1\nN:Del;%1;;;\nFN:%1 Del\nEMAIL:%2\nEND:VCARD"_s.arg(local, email));
        if (hasRecord)
            record(u"R-"_s + local, email, std::nullopt, 1);
        const auto listed = [&email](const ContactsPanelModel &panel) {
            for (const MergedContact &c : panel.contacts())
                if (c.email == email)
                    return std::optional(c);
            return std::optional<MergedContact>();
        };
        ContactsPanelModel panel(panelEngines());
        awaitTask(panel.load());
        const std::optional<MergedContact> shown = listed(panel);
        QVERIFY(shown);
        QCOMPARE(shown->appleContactID, u"u-"_s + local);
        panel.select(shown->id);
        awaitTask(panel.deleteSelected());
        QVERIFY(!listed(panel));
        QCOMPARE(panelEdsCardsFor(email).count(u"BEGIN:VCARD"_s), 0);
        ContactsPanelModel reopened(panelEngines());
        awaitTask(reopened.load());
        QVERIFY(!listed(reopened));
    }

    // One person under two addresses: deleting the contact of one keeps the
    // book entry that still names the other, in the book and in the list.
    void deletingOneOfTwoAddressesKeepsTheSharedEntry()
    {
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
        seed(u"BEGIN:VCARD\nVERSION:3.0\nUID:u-two\nN:Two;Tess;;;\nFN:Tess Two\nEMAIL:tess@work.example\n"
             "EMAIL:tess@home.example\nTEL:+1 555 0199\nEND:VCARD"_s);
        record(u"R-TESS-WORK"_s, u"tess@work.example"_s, std::nullopt, 3);
        record(u"R-TESS-HOME"_s, u"tess@home.example"_s, std::nullopt, 1);
        ContactsPanelModel panel(panelEngines());
        awaitTask(panel.load());
        QVERIFY(byId(panel.contacts(), u"R-TESS-WORK"_s));
        QCOMPARE(byId(panel.contacts(), u"R-TESS-HOME"_s)->appleContactID, u"u-two"_s);

        panel.select(u"R-TESS-WORK"_s);
        awaitTask(panel.deleteSelected());
        QVERIFY(!byId(panel.contacts(), u"R-TESS-WORK"_s));
        QCOMPARE(panelEdsCardsFor(u"tess@home.example"_s).count(u"BEGIN:VCARD"_s), 1);

        ContactsPanelModel reopened(panelEngines());
        awaitTask(reopened.load());
        QVERIFY(!byId(reopened.contacts(), u"R-TESS-WORK"_s));
        const MergedContact *home = byId(reopened.contacts(), u"R-TESS-HOME"_s);
        QVERIFY(home);
        QCOMPARE(home->displayName, u"Tess Two"_s);
        QCOMPARE(home->phone, std::optional(u"+1 555 0199"_s));
        for (const MergedContact &c : reopened.contacts())
            QVERIFY2(c.email != u"tess@work.example"_s, "the deleted address came back from the book");

        // Once no listed contact is merged with it, the entry goes too.
        reopened.select(u"R-TESS-HOME"_s);
        awaitTask(reopened.deleteSelected());
        QCOMPARE(panelEdsCardsFor(u"tess@home.example"_s).count(u"BEGIN:VCARD"_s), 0);
    }
};

ORVANE_TEST_CLASS(ContactsPanelEdsTests)
#include "ContactsPanelEdsTests.moc"
