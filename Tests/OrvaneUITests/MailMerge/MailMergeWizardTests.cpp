/*
 * Walks the mail merge wizard through its four steps (template, recipients, column mapping,
 * preview and send) and checks what each step keeps, refuses or reports. initTestCase opens a
 * database file of its own in the shared DatabaseManager, stores one account and puts it in a
 * desktop state. Each test makes its own wizard from services(), and reachMapping takes one to
 * step 3 with a given CSV. Only previewsAndFinishes adds accounts and an engine, so it alone
 * queues messages in the process-wide outbox.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneUI/MailMerge/MailMergeWizardModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

// Both fetchers are coroutine lambdas, which read their captures through the closure and not from
// a copy in the coroutine frame. The closure therefore has to live until the fetch has run.
// Accounts and engine are not set here; a test that sends fills them in.
MailMergeWizardModel::Services services(QList<EmailTemplate> templates, QList<Contact> contacts)
{
    return MailMergeWizardModel::Services{
        .fetchEmailTemplates = [templates]() -> orvane::Task<QList<EmailTemplate>> { co_return templates; },
        .fetchContacts = [contacts]() -> orvane::Task<QList<Contact>> { co_return contacts; },
    };
}

} // namespace

// The wizard's steps over its model, with the real engine, outbox and
// encrypted store behind Send All.
class MailMergeWizardTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DesktopState> m_state;

    // QFile's destructor flushes and closes the file on return, so an importer given the path
    // reads the complete content. WriteOnly empties an existing file, so list.csv can be written
    // again by another test.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_env->root() + u'/' + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Through steps 1 and 2 with `csv` as the recipients.
    void reachMapping(MailMergeWizardModel &wizard, const QByteArray &csv)
    {
        // The spaces and capitals in the placeholder matter: it must still match the field
        // first_name, and previewsAndFinishes expects the subject for P0 to come out as Hi P0.
        wizard.setSubject(u"Hi {{ First_Name }}"_s);
        wizard.setBodyText(u"Dear {{first_name}} of {{company}}"_s);
        wizard.nextFromTemplate();
        QCOMPARE(wizard.step(), 2);
        awaitTask(wizard.importCSVFile(writeFile(u"list.csv"_s, csv)));
        QCOMPARE(wizard.csvError(), QString());
        wizard.nextFromRecipients();
        QCOMPARE(wizard.step(), 3);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        auto &database = DatabaseManager::shared();
        // The manager is shared by the process, so a connection left open elsewhere is closed
        // before the new path and key are set; initialize then opens the database with them.
        database.close();
        database.configureForTesting(m_env->root() + u"/wizard.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());
        Account account{.id = u"acct"_s, .email = u"alice@example.com"_s, .displayName = u"Alice"_s,
                        .imapHost = u"127.0.0.1"_s, .imapPort = 993, .smtpHost = u"127.0.0.1"_s, .smtpPort = 25};
        awaitTask(database.write([account](DatabaseConnection &db) { records::insert(db, account); }));
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->setAccounts({account});
        test::resetProcessOutbox();
    }
    void cleanupTestCase()
    {
        test::resetProcessOutbox();
        m_state.reset();
        DatabaseManager::shared().close();
        m_env.reset();
    }

    void stepsKeepTheirStateAsTheyShould()
    {
        MailMergeWizardModel wizard(services({EmailTemplate{.name = u"Saved"_s, .bodyText = u"Body"_s}}, {}));
        QTRY_COMPARE(wizard.templateChoices(), (QStringList{u"— compose inline —"_s, u"Saved"_s}));
        QVERIFY(!wizard.canLeaveTemplate());
        wizard.chooseTemplate(1);
        QCOMPARE(wizard.subject(), QString());
        QCOMPARE(wizard.bodyText(), u"Body"_s);
        wizard.setBodyText(QString());
        reachMapping(wizard, "Email,First Name,company\r\nann@example.org,Ann,Co\r\n");
        QCOMPARE(wizard.columns(), (QStringList{u"Email"_s, u"First Name"_s, u"company"_s}));
        // The header is matched to a field name in lower case with an underscore for the space:
        // First Name becomes first_name, the field the template's placeholders use.
        QCOMPARE(wizard.fieldMap().value(u"First Name"_s), u"first_name"_s);

        // A choice on step 3 survives step 4 and back, not a return to step 2.
        wizard.mapColumn(u"company"_s, QString());
        wizard.nextFromMapping();
        wizard.back();
        QVERIFY(!wizard.fieldMap().contains(u"company"_s));
        wizard.back();
        QCOMPARE(wizard.step(), 2);
        wizard.nextFromRecipients();
        QCOMPARE(wizard.fieldMap().value(u"company"_s), u"company"_s);

        // Back to step 1 shows empty fields; the template stays until Next.
        wizard.back();
        wizard.back();
        QCOMPARE(wizard.step(), 1);
        QCOMPARE(wizard.subject(), QString());
        QCOMPARE(wizard.mergeTemplate().subject, u"Hi {{ First_Name }}"_s);
    }

    void recipientsFromFilesAndContacts()
    {
        Contact ann{.id = u"c1"_s, .email = u"ann@example.org"_s, .name = u"Ann"_s};
        Contact bob{.id = u"c2"_s, .email = u"bob@example.org"_s};
        MailMergeWizardModel wizard(services({}, {ann, bob}));
        wizard.setSubject(u"s"_s);
        wizard.nextFromTemplate();
        QTRY_COMPARE(wizard.contacts().size(), 2);

        awaitTask(wizard.importCSVFile(writeFile(u"bad.csv"_s, "email\nx@y\xff\n")));
        QCOMPARE(wizard.csvError(), u"The file is not valid UTF-8 text."_s);
        // The literal is split after the byte order mark because a hex escape takes every hex
        // digit that follows: \xBF and the e of email would be read as one escape. The mark itself
        // must be dropped on import, or the first header wouldn't equal email.
        awaitTask(wizard.importCSVFile(writeFile(u"bom.csv"_s, "\xEF\xBB\xBF" "email,name\nx@y,X\n")));
        QCOMPARE(wizard.csvError(), QString());
        QCOMPARE(wizard.loadedText(), u"✓ 1 recipient(s) loaded."_s);
        awaitTask(wizard.importCSVFile(writeFile(u"none.csv"_s, "name\nX\n")));
        QCOMPARE(wizard.csvError(), u"CSV must have an 'email' column (case-insensitive)."_s);
        // A refused import leaves the earlier recipients alone: the 1 row is still the one from
        // bom.csv.
        QCOMPARE(wizard.recipients().size(), 1);
        awaitTask(wizard.importCSVFile(m_env->root() + u"/missing.csv"_s));
        QVERIFY(!wizard.csvError().isEmpty());

        // Contacts keep the list's order, with empty names and companies.
        wizard.setSourceIndex(1);
        wizard.setContactSelected(u"c2"_s, true);
        wizard.setContactSelected(u"c1"_s, true);
        wizard.nextFromRecipients();
        QCOMPARE(wizard.recipients().size(), 2);
        QCOMPARE(wizard.recipients().at(1),
                 (RecipientRow{{u"email"_s, u"bob@example.org"_s}, {u"name"_s, QString()}, {u"company"_s, QString()}}));
        QCOMPARE(wizard.columns(), (QStringList{u"email"_s, u"name"_s, u"company"_s}));
    }

    void previewsAndFinishes()
    {
        // Sent from the state's accounts by the program's engine.
        MailMergeWizardModel::Services sending = services({}, {});
        sending.accounts = &m_state->parts().roster;
        MailMergeEngine engine(test::processOutbox(), test::processRepository().composition());
        sending.engine = &engine;
        MailMergeWizardModel wizard(sending);
        QByteArray csv = "Email,First Name\n";
        // Makes rows p0 to p24, 25 recipients against a preview of 3, so that the caption, the
        // button title and the preview list can be told apart.
        for (int n = 0; n < 25; ++n)
            csv += "p" + QByteArray::number(n) + "@example.org,P" + QByteArray::number(n) + "\n";
        reachMapping(wizard, csv);
        wizard.nextFromMapping();
        QCOMPARE(wizard.previewCaption(), u"Previewing 3 of 25 messages:"_s);
        QCOMPARE(wizard.sendAllTitle(), u"Send All (25)"_s);
        QCOMPARE(wizard.previews().size(), 3);
        const QVariantMap first = wizard.previews().first().toMap();
        QCOMPARE(first.value(u"recipient"_s).toString(), u"→ p0@example.org"_s);
        QCOMPARE(first.value(u"subject"_s).toString(), u"Subject: Hi P0"_s);
        // No column fills {{company}}: it stays as written.
        QCOMPARE(first.value(u"body"_s).toString(), u"Dear P0 of {{company}}"_s);

        m_state->setAccounts({});
        // The accounts are looked at when sending starts: emptying them after the previews were
        // made is enough to stop the send.
        awaitTask(wizard.startSendAll(std::nullopt));
        QCOMPARE(wizard.sendError(), u"Choose an account before sending a mail merge."_s);
        m_state->setAccounts({*awaitTask(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return records::fetchOne<Account>(db, u"acct"_s); }))});

        // The address column mapped away: nothing is queued.
        wizard.mapColumn(u"Email"_s, u"first_name"_s);
        // All 25 rows now lack an email field, so the send ends with an error instead of a success
        // with 0 messages. canSend stays true, so the wizard can be corrected and used again.
        awaitTask(wizard.startSendAll(std::nullopt));
        QCOMPARE(wizard.sentCount(), 0);
        QCOMPARE(wizard.sendError(), u"No mail merge messages were enqueued."_s);
        QVERIFY(wizard.canSend());

        // Goes from step 4 back to step 2. Leaving step 2 again rebuilds the field map, so the
        // Email to first_name choice is gone and both new rows can be queued.
        wizard.back();
        wizard.back();
        awaitTask(wizard.importCSVFile(writeFile(u"two.csv"_s, "email,first name\na@example.org,A\nb@example.org,B\n")));
        wizard.nextFromRecipients();
        wizard.nextFromMapping();
        awaitTask(wizard.startSendAll(std::nullopt));
        QCOMPARE(wizard.sentCount(), 2);
        QCOMPARE(wizard.sentText(), u"✓ 2 messages enqueued."_s);
        QCOMPARE(wizard.sendError(), QString());
        // A successful send finishes the wizard: sending, saving drafts and going back are all
        // closed, so the same 2 messages can't be offered for sending again.
        QVERIFY(!wizard.canSend());
        QVERIFY(!wizard.canSaveDrafts());
        QVERIFY(!wizard.showsBack());
    }
};

ORVANE_TEST_CLASS(MailMergeWizardTests)
#include "MailMergeWizardTests.moc"
