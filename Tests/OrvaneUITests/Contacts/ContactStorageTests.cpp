/*
 * Runs the contact panel and the edit sheet against a real encrypted database file under the test
 * environment's root. initTestCase() opens it through the shared DatabaseManager, and the tests
 * work on that one contacts table, some leaving their rows behind, so each uses ids and addresses
 * of its own. A save travels from ContactEditModel through its services to the row and the address
 * book, and then into the list of ContactsPanelModel. Where a step must be held back or refused, a
 * test swaps that service for a closure or puts a trigger on the table.
 */
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/PersonalData/ContactStore.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/Contacts/ContactEditModel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

// The edit sheet and the detail's deletion against the encrypted store.
class ContactStorageTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

    // Reads the table directly, past the models, so a test can compare what is stored with what is
    // shown. Empty if there is no such row; a column a test wants to check has to be in this list.
    std::optional<Row> row(const QString &id)
    {
        return awaitTask(DatabaseManager::shared().read([id](DatabaseConnection &db) {
            return db.fetchOne(u"SELECT id, email, name, messageCount, firstSeenDate, lastSeenDate, createdAt, "
                               "updatedAt FROM contacts WHERE id = ?"_s,
                               {id});
        }));
    }

    // A panel over the real table and no address book.
    static ContactsPanelModel::Services panelServices()
    {
        ContactsPanelModel::Services services =
            ContactsPanelModel::Services::over(&test::processRepository(), nullptr);
        // Replaces the fetch from the book with an empty list, so that load() shows the rows of
        // the table alone.
        services.fetchAllContacts = []() -> orvane::Task<QList<ContactResult>> { co_return {}; };
        return services;
    }

    // A sheet over the real table and the desktop's address book.
    static ContactEditModel::Services sheetServices()
    {
        return ContactEditModel::Services::over(&test::processRepository(), std::make_shared<ContactsManager>());
    }

    // The stored contact `id` selected in the panel and open in the sheet.
    static void editStored(ContactsPanelModel &panel, ContactEditModel &editor, const QString &id)
    {
        // The order matters: select() needs the contact in the loaded list, and beginEdit() takes
        // no id, it gets the contact from the panel's selection, so the panel has to be set first.
        awaitTask(panel.load());
        panel.select(id);
        editor.setPanel(&panel);
        editor.beginEdit();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        auto &database = DatabaseManager::shared();
        // The manager is shared by the whole process, so whatever it has open is closed before it
        // is pointed at this class's file. Path and key have to be in place before initialize()
        // opens the database.
        database.close();
        database.configureForTesting(m_env->root() + u"/contacts.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());
    }
    void cleanupTestCase()
    {
        // Closed first, because the database file lies under the root of the environment released
        // next.
        DatabaseManager::shared().close();
        m_env.reset();
    }

    void newContactStoresTheTrimmedAddress()
    {
        ContactsPanelModel panel(panelServices());
        ContactEditModel editor(sheetServices());
        editor.setPanel(&panel);
        editor.beginNew();
        QCOMPARE(editor.heading(), u"New Contact"_s);
        // An address of nothing but spaces counts as none, so Save stays off.
        editor.setFields(u"   "_s, {});
        QVERIFY(!editor.canSave());
        editor.setFields(u"  bob@example.com  "_s, {}, u"+1 555"_s);
        QVERIFY(editor.canSave());
        // `saved` is the sign of a finished save: its count tells success from refusal further
        // down.
        QSignalSpy saved(&editor, &ContactEditModel::saved);
        awaitTask(editor.save());
        QCOMPARE(saved.count(), 1);

        // This panel was never loaded, so its one contact is the one the save handed over, not a
        // row read back from the table.
        QCOMPARE(panel.contacts().size(), 1);
        const MergedContact &c = panel.contacts().first();
        QCOMPARE(c.displayName, u"bob@example.com"_s);
        QCOMPARE(c.phone, u"+1 555"_s);
        // A new contact's id is a UUID in upper-case letters, without braces.
        QVERIFY(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(c.id).hasMatch());
        const auto stored = row(c.id);
        QVERIFY(stored);
        QCOMPARE(stored->text(u"email"_s), u"bob@example.com"_s);
        // A name left blank is stored as NULL, not as an empty string. That is what lets the list
        // fall back to the address above; a stored empty name would be shown as empty.
        QCOMPARE(stored->optionalText(u"name"_s), std::nullopt);

        // Another contact taking the same address: a sentence in the sheet,
        // the store's own wording in the log only.
        editor.beginNew();
        editor.setFields(u"bob@example.com"_s, u"Second Bob"_s);
        // Also a check: QtTest fails the test if the announced message does not arrive. It has to
        // be announced before the save that causes it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^The store refused the contact: .*UNIQUE.*INSERT INTO contacts"_s));
        awaitTask(editor.save());
        // Still 1, from the first save: the refused one neither signals success nor adds to the
        // list.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(editor.saveError(), u"Another contact already has this email address."_s);
        QCOMPARE(panel.contacts().size(), 1);
    }

    // Refusals of the store, each as a sentence the user can act on; what
    // SQLite said stays in the log.
    void aRefusedEditShowsASentence_data()
    {
        // `refusal` is the statement run inside a trigger, `shown` the sentence expected in the
        // sheet. RAISE(ABORT) reaches the caller as a constraint error.
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("constraint") << u"SELECT RAISE(ABORT, 'refused by test')"_s
                                    << u"The contact could not be saved: one of its details is not accepted."_s;
        // SQLite does not look the table up when the trigger is created, so the error comes with
        // the update, and as a general one instead of a constraint.
        QTest::newRow("other") << u"SELECT * FROM no_such_table"_s
                               << u"The contact could not be saved. Please try again."_s;
    }
    void aRefusedEditShowsASentence()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, shown);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        awaitTask(test::processRepository().contacts().upsertContact(u"E1"_s, u"eve@example.com"_s, u"Eve"_s, {},
                                                                        {}, 1, now, now, now, now));
        // The trigger acts on this test's row alone. The statement is joined into the SQL because
        // a trigger's body can't hold bound parameters.
        awaitTask(DatabaseManager::shared().write([refusal](DatabaseConnection &db) {
            db.execute(u"CREATE TRIGGER refuse_eve BEFORE UPDATE ON contacts WHEN old.id = 'E1' BEGIN "_s + refusal
                       + u"; END"_s);
        }));
        ContactsPanelModel panel(panelServices());
        ContactEditModel editor(sheetServices());
        editStored(panel, editor, u"E1"_s);
        editor.setFields(u"eve@example.com"_s, u"Eve Adams"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^The store refused the contact: SQLite error"_s));
        awaitTask(editor.save());
        // Cleaned up before the comparisons: a failing QCOMPARE leaves the function at once, and a
        // trigger left behind would make the next data row fail at CREATE TRIGGER.
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"DROP TRIGGER refuse_eve"_s);
            db.execute(u"DELETE FROM contacts WHERE id = 'E1'"_s);
        }));
        QCOMPARE(editor.saveError(), shown);
        // The panel keeps the old name, because a refused save does not reach it.
        QCOMPARE(panel.selectedMap().value(u"displayName"_s), u"Eve"_s);
    }

    // Cancel, then the sheet shown again while the first save still runs:
    // that save ends (a stored row still reaches the list) but neither
    // closes the sheet now on screen nor writes its error into it.
    void anEarlierSaveLeavesTheReopenedSheetAlone_data()
    {
        QTest::addColumn<bool>("stores");
        QTest::newRow("stored") << true;
        QTest::newRow("refused") << false;
    }
    void anEarlierSaveLeavesTheReopenedSheetAlone()
    {
        QFETCH(bool, stores);
        AsyncResult<void> heldWrite;
        // No address-book service is set, so the save has to manage without one.
        ContactEditModel::Services services;
        // The closure holds a copy of `heldWrite` while the test completes its own, which works
        // because copies share one result. Until then the write stays pending.
        services.upsertContact = [heldWrite](QString, QString, std::optional<QString>, std::optional<QString>,
                                             std::optional<QString>, qint64, QDateTime, QDateTime, QDateTime,
                                             QDateTime) -> orvane::Task<> { co_await heldWrite; };
        ContactsPanelModel panel(panelServices());
        ContactEditModel editor(services);
        editor.setPanel(&panel);
        QSignalSpy saved(&editor, &ContactEditModel::saved);
        editor.beginNew();
        editor.setFields(u"first@example.com"_s, u"First"_s);
        // Kept instead of awaited, so that the sheet is opened again while this save is
        // unfinished.
        orvane::Task<> firstSave = editor.save();
        editor.beginNew();
        editor.setFields(u"second@example.com"_s, u"Second"_s);
        if (stores)
            heldWrite.setValue();
        else
            heldWrite.setError(std::make_exception_ptr(GenericError(u"database is locked"_s)));
        awaitTask(std::move(firstSave));
        // Zero even when the row was stored: the signal would close the sheet that now holds the
        // second contact.
        QCOMPARE(saved.count(), 0);
        QCOMPARE(editor.saveError(), QString());
        QCOMPARE(editor.property("email").toString(), u"second@example.com"_s);
        // The stored case lists the first contact although its sheet has gone; the refused one
        // lists nothing.
        QCOMPARE(panel.contacts().size(), stores ? 1 : 0);
    }

    // The address book refusing the contact is no save: its reason stays in
    // the open sheet, and a second Save writes the same row again.
    void aRefusedAddressBookWriteKeepsTheSheetOpen()
    {
        int rowWrites = 0;
        ContactEditModel::Services services;
        services.upsertContact = [&rowWrites](QString, QString, std::optional<QString>, std::optional<QString>,
                                              std::optional<QString>, qint64, QDateTime, QDateTime, QDateTime,
                                              QDateTime) -> orvane::Task<> {
            ++rowWrites;
            co_return;
        };
        services.saveToAddressBook = [](std::optional<QString>, QString, QString, QString, std::optional<QString>,
                                        std::optional<QString>,
                                        std::optional<QString>) -> orvane::Task<std::optional<QString>> {
            throw ContactStoreError(u"The contact could not be saved: the book is read-only"_s);
            // Never reached, but it makes the lambda a coroutine: the exception is kept in the
            // task and raised where that is awaited, instead of at the call.
            co_return std::nullopt;
        };
        ContactsPanelModel panel(panelServices());
        ContactEditModel editor(services);
        editor.setPanel(&panel);
        QSignalSpy saved(&editor, &ContactEditModel::saved);
        editor.beginNew();
        editor.setFields(u"ro@example.com"_s, u"Read Only"_s, u"+1 555 0199"_s);
        awaitTask(editor.save());
        QCOMPARE(saved.count(), 0);
        QCOMPARE(editor.saveError(), u"The contact could not be saved: the book is read-only"_s);
        // The row was written once, yet the list is empty: a contact enters the list only after
        // the address book has accepted it too.
        QCOMPARE(panel.contacts().size(), 0);
        QCOMPARE(rowWrites, 1);
    }

    // The sheet closed, its model destroyed, while the row is written: the
    // write's return touches nothing of the model, and the save still
    // reaches the address book.
    void aSheetClosedDuringTheWriteStillReachesTheBook()
    {
        AsyncResult<void> heldWrite;
        QStringList bookWrites;
        ContactEditModel::Services services;
        // The write's wait is held in its own frame, not in the closure, which
        // goes with the model.
        services.upsertContact = [heldWrite](QString, QString, std::optional<QString>, std::optional<QString>,
                                             std::optional<QString>, qint64, QDateTime, QDateTime, QDateTime,
                                             QDateTime) {
            // The inner lambda captures nothing and takes the result as a parameter, which is
            // copied into the coroutine's frame. The temporary closure may therefore end with this
            // statement.
            return [](AsyncResult<void> held) -> orvane::Task<> { co_await held; }(heldWrite);
        };
        // Called after the editor is gone, so the running save has to keep this service alive by
        // itself and can't reach for it through the model.
        services.saveToAddressBook = [&bookWrites](std::optional<QString>, QString, QString, QString email,
                                                   std::optional<QString>, std::optional<QString>,
                                                   std::optional<QString>) -> orvane::Task<std::optional<QString>> {
            bookWrites.append(email);
            co_return std::nullopt;
        };
        auto editor = std::make_unique<ContactEditModel>(services);
        // No panel is set: opening and saving the sheet has to work without one.
        editor->beginNew();
        editor->setFields(u"late@example.com"_s, u"Late"_s);
        orvane::Task<> save = editor->save();
        // The model goes while the write is pending; only then does the write complete. Awaiting
        // the save afterwards runs the rest of it, which must not touch the destroyed model.
        editor.reset();
        heldWrite.setValue();
        awaitTask(std::move(save));
        QCOMPARE(bookWrites, QStringList{u"late@example.com"_s});
    }

    void editKeepsTheCountsAndDates()
    {
        // Two different dates, so that first and last seen can't be swapped unnoticed. Both lie in
        // the past, so a refreshed updatedAt stands out.
        const QDateTime seen(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        const QDateTime old(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        // After the count of 40 come the four dates: first seen, last seen, created and updated.
        awaitTask(test::processRepository().contacts().upsertContact(u"C40"_s, u"carol@example.com"_s, u"Carol"_s,
                                                                        {}, {}, 40, old, seen, old, old));
        ContactsPanelModel panel(panelServices());
        ContactEditModel editor(sheetServices());
        editStored(panel, editor, u"C40"_s);
        QCOMPARE(editor.heading(), u"Edit Contact"_s);
        editor.setFields(u"carol@example.com"_s, u"Carol Stone"_s);
        awaitTask(editor.save());
        QCOMPARE(editor.saveError(), QString());

        const auto stored = row(u"C40"_s);
        QVERIFY(stored);
        QCOMPARE(stored->text(u"name"_s), u"Carol Stone"_s);
        QCOMPARE(stored->integer(u"messageCount"_s), 40);
        QCOMPARE(stored->date(u"firstSeenDate"_s), old);
        QCOMPARE(stored->date(u"lastSeenDate"_s), seen);
        QCOMPARE(stored->date(u"createdAt"_s), old);
        // The one date an edit may change; the others are compared for equality above.
        QVERIFY(stored->date(u"updatedAt"_s) > old);
        QCOMPARE(panel.selectedMap().value(u"displayName"_s), u"Carol Stone"_s);
    }

    // The user writes an address as people print it, with capitals; the
    // sync counts senders by the lower-case address. The two must be one
    // contact, so the name the user gave stays the one the panel shows.
    void anAddressTypedWithCapitalsIsTheContactTheSyncCounts()
    {
        ContactsPanelModel panel(panelServices());
        // With no address book, the save ends at the table.
        ContactEditModel editor(ContactEditModel::Services::over(&test::processRepository(), nullptr));
        editor.setPanel(&panel);
        editor.beginNew();
        editor.setFields(u" Alice.Smith@Corp.Example "_s, u"Alice Smith"_s, {}, u"Corp"_s);
        awaitTask(editor.save());
        QCOMPARE(editor.saveError(), QString());
        // Rows left by other tests don't show here, since this panel has not been loaded and holds
        // only what was just saved.
        QCOMPARE(panel.contacts().size(), 1);

        MessageEnvelope mail;
        mail.id = u"m-alice"_s;
        // Capitals in other places than the user typed, and a sender name that must not replace
        // the name the user gave.
        mail.fromAddress = u"Alice.Smith@corp.example"_s;
        mail.fromName = u"alice"_s;
        // Built with empty services and an empty host, since only the counting of contacts is
        // called, which works on the database.
        const auto pipeline = std::make_shared<NewMessagePipeline>(
            DatabaseManager::shared(), test::processRepository().changes(), PipelineServices{},
            NewMessagePipeline::Host{});
        awaitTask(pipeline->countContacts({mail}));

        // Asks by LOWER(email) so that a second row in any spelling would be found as well:
        // exactly one row means the sync counted onto the user's contact.
        const auto rows = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchAll(u"SELECT email, name, companyName, messageCount FROM contacts "
                               "WHERE LOWER(email) = 'alice.smith@corp.example'"_s);
        }));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.front().text(u"name"_s), u"Alice Smith"_s);
        QCOMPARE(rows.front().text(u"companyName"_s), u"Corp"_s);
        // One mail makes 1, so entering the contact by hand adds nothing to the count.
        QCOMPARE(rows.front().integer(u"messageCount"_s), 1);

        // A fresh panel reads the table as it is after the sync; the first one still holds what
        // the save gave it.
        ContactsPanelModel reopened(panelServices());
        awaitTask(reopened.load());
        // Looked up by address, because the table may hold contacts of other tests too.
        const auto shown = std::find_if(reopened.contacts().cbegin(), reopened.contacts().cend(),
                                        [](const MergedContact &c) { return c.email.toLower() == u"alice.smith@corp.example"_s; });
        QVERIFY(shown != reopened.contacts().cend());
        QCOMPARE(shown->displayName, u"Alice Smith"_s);
        QCOMPARE(shown->company, u"Corp"_s);
        // The address typed with capitals and spaces around it is kept trimmed and in lower case,
        // the form in which a sender is looked up.
        QCOMPARE(shown->email, u"alice.smith@corp.example"_s);

        // A second contact for the address in other letters is the same
        // address taken twice.
        editor.beginNew();
        editor.setFields(u"ALICE.SMITH@CORP.EXAMPLE"_s, u"Another Alice"_s);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^The store refused the contact: .*UNIQUE"_s));
        awaitTask(editor.save());
        QCOMPARE(editor.saveError(), u"Another contact already has this email address."_s);
    }

    void refusedDeletionKeepsTheRow()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        awaitTask(test::processRepository().contacts().upsertContact(u"D1"_s, u"dora@example.com"_s, u"Dora"_s, {},
                                                                        {}, 1, now, now, now, now));
        // Refuses the deletion of this one row, leaving the rest of the table as it was.
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"CREATE TRIGGER keep_dora BEFORE DELETE ON contacts WHEN old.id = 'D1' "
                       "BEGIN SELECT RAISE(ABORT, 'kept by test'); END"_s);
        }));
        ContactsPanelModel panel(panelServices());
        awaitTask(panel.load());
        panel.select(u"D1"_s);
        // A refused deletion goes to the log as a critical message, and the test fails if that
        // message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"^Unhandled error in ContactDetailView: .*kept by test"_s));
        awaitTask(panel.deleteSelected());
        // Row and selection are checked separately: the panel must not drop a contact the store
        // has kept.
        QVERIFY(row(u"D1"_s));
        QCOMPARE(panel.selectedMap().value(u"id"_s), u"D1"_s);

        awaitTask(DatabaseManager::shared().write(
            [](DatabaseConnection &db) { db.execute(u"DROP TRIGGER keep_dora"_s); }));
        // The same call again without a new select(): the selection kept after the refusal is
        // enough to try once more. This time the row goes, and the selection with it.
        awaitTask(panel.deleteSelected());
        QVERIFY(!row(u"D1"_s));
        QVERIFY(!panel.hasSelection());
    }
};

ORVANE_TEST_CLASS(ContactStorageTests)
#include "ContactStorageTests.moc"
