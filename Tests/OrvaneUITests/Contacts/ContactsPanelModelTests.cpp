/*
 * Checks the contacts panel model against in-memory services, with plain lists and small lambdas
 * in place of the table and the address book. A test loads a model or pushes contacts straight
 * into it, drives a search, selection or deletion, then compares what the model exposes. Two
 * orders matter: the one contacts() holds, and the visible rows grouped under initials. Tasks are
 * run to their end by awaitTask before their results are read. Tests that switch the process-wide
 * locale put it back before comparing.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneUI/Compose/ReplyPrefill.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"

#include <QTest>
#include <QTimeZone>

#include <unicode/locid.h>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

MergedContact merged(QString id, QString name, QString email = {})
{
    MergedContact c;
    c.id = std::move(id);
    c.displayName = std::move(name);
    // Built from c.id because id has already been moved from; merged("2", "Bo Lee") gets the
    // address "2@x".
    c.email = email.isEmpty() ? c.id + u"@x"_s : std::move(email);
    return c;
}

Contact panelRecord(QString id, QString name)
{
    Contact c;
    c.id = id;
    c.email = id + u"@x"_s;
    c.name = std::move(name);
    return c;
}

// The closure owns its copy of the records, so repeated loads return the same list. Leaving out
// remove gives an empty deleteContact, which suits tests that delete nothing.
ContactsPanelModel::Services services(QList<Contact> records, std::function<orvane::Task<>(QString)> remove = {})
{
    return ContactsPanelModel::Services{
        .fetchContacts = [records]() -> orvane::Task<QList<Contact>> { co_return records; },
        .fetchAllContacts = []() -> orvane::Task<QList<ContactResult>> { co_return {}; },
        .deleteContact = std::move(remove),
    };
}

QStringList names(const QList<MergedContact> &contacts)
{
    QStringList out;
    for (const MergedContact &c : contacts)
        out << c.displayName;
    return out;
}

// "key:name" of every row the list shows.
QStringList rows(const ContactsPanelModel &model)
{
    // Reads through the model's roles, so search and grouping both show in the result, unlike
    // names(), which takes a list as it stands.
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        out << index.data(ContactsPanelModel::LetterKeyRole).toString() + u':'
                   + index.data(ContactsPanelModel::DisplayNameRole).toString();
    }
    return out;
}

} // namespace

// The contacts panel's list, filter, sections and the detail's actions.
class ContactsPanelModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyTableAndNoBookShowThePlaceholder()
    {
        ContactsPanelModel model(ContactsPanelModel::Services{
            .fetchContacts = []() -> orvane::Task<QList<Contact>> { throw GenericError(u"database not open"_s); },
            .fetchAllContacts = []() -> orvane::Task<QList<ContactResult>> { co_return {}; },
            .deleteContact = {},
        });
        awaitTask(model.load());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.hasSelection());
        QVERIFY(model.selectedMap().isEmpty());
    }

    void filtersByNameThenAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("kept");
        // The filter ignores case but not accents: "ANN" finds "Joanna", while "e" does not find
        // "é". The addresses hold no "e" and no space, so those rows are decided by the names
        // alone.
        QTest::newRow("capitals keep lower case") << u"ANN"_s << QStringList{u"Joanna"_s};
        QTest::newRow("a space") << u" "_s << QStringList{u"Bo Lee"_s};
        QTest::newRow("accents count") << u"e"_s << QStringList{u"Bo Lee"_s};
        QTest::newRow("address only") << u"mail.io"_s << QStringList{u"Joanna"_s};
        QTest::newRow("empty keeps all") << QString() << QStringList{u"Joanna"_s, u"Bo Lee"_s, u"é"_s};
    }
    void filtersByNameThenAddress()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, kept);
        const QList<MergedContact> contacts{merged(u"1"_s, u"Joanna"_s, u"jo@mail.io"_s),
                                            merged(u"2"_s, u"Bo Lee"_s), merged(u"3"_s, u"é"_s)};
        QCOMPARE(names(ContactsPanelModel::filtered(contacts, text)), kept);
    }

    void groupsUnderInitialsByCodePoint()
    {
        // The input mixes a digit, an empty name, a letter whose capital is two letters, and É
        // both as one code point and as E plus a combining accent.
        const QList<MergedContact> contacts{merged(u"1"_s, u"alice"_s),  merged(u"2"_s, u"Émile"_s),
                                            merged(u"3"_s, u"Adam"_s),   merged(u"4"_s, u"7eleven"_s),
                                            merged(u"5"_s, u"Zoe"_s),    merged(u"6"_s, QString()),
                                            merged(u"7"_s, u"ßa"_s),     merged(u"8"_s, u"E\u0301va"_s)};
        QStringList keys;
        for (const MergedContact &c : ContactsPanelModel::grouped(contacts))
            keys << ContactsPanelModel::letterKey(c.displayName) + u':' + c.displayName;
        // Groups follow the code points of their keys, so É (U+00C9) comes after Z (U+005A) and
        // the empty key comes first. Inside a group the input order stays: alice before Adam. Both
        // spellings of É share one key.
        QCOMPARE(keys, (QStringList{u":"_s, u"7:7eleven"_s, u"A:alice"_s, u"A:Adam"_s, u"SS:ßa"_s, u"Z:Zoe"_s,
                                    u"É:Émile"_s, u"É:E\u0301va"_s}));
    }

    void keepsTheListInStepWithEditsAndDeletions()
    {
        ContactsPanelModel model(services({panelRecord(u"b"_s, u"Bob"_s), panelRecord(u"d"_s, u"Dora"_s)},
                                          [](QString) -> orvane::Task<> { co_return; }));
        awaitTask(model.load());
        QCOMPARE(rows(model), (QStringList{u"B:Bob"_s, u"D:Dora"_s}));

        model.contactCreated(merged(u"c"_s, u"carl"_s));
        // The new contact is placed by name regardless of case, between Bob and Dora, and creating
        // it selects nothing.
        QCOMPARE(rows(model), (QStringList{u"B:Bob"_s, u"C:carl"_s, u"D:Dora"_s}));
        QVERIFY(!model.hasSelection());

        // A rename keeps the panel's order but files the row under its new initial.
        model.select(u"b"_s);
        model.contactChanged(merged(u"b"_s, u"Zed"_s));
        QCOMPARE(names(model.contacts()), (QStringList{u"Zed"_s, u"carl"_s, u"Dora"_s}));
        QCOMPARE(rows(model), (QStringList{u"C:carl"_s, u"D:Dora"_s, u"Z:Zed"_s}));
        // The selected row counts visible rows: Zed is at 0 in contacts() but at 2 once grouped
        // under Z.
        QCOMPARE(model.selectedRow(), 2);

        // Hidden by the search, the selection stays.
        model.setSearchText(u"dora"_s);
        QCOMPARE(model.selectedRow(), -1);
        QCOMPARE(model.selectedMap().value(u"displayName"_s), u"Zed"_s);
        model.setSearchText(QString());

        // A changed contact no longer listed is still the one shown.
        model.contactChanged(merged(u"gone"_s, u"Gone"_s));
        QCOMPARE(model.selectedMap().value(u"id"_s), u"gone"_s);
        QCOMPARE(model.contacts().size(), 3);

        // Creating a contact with an id already listed adds a second entry instead of replacing
        // the first. The four then sort as carl, carl again, Dora, Zed, and deleting "c" leaves
        // the last two.
        model.contactCreated(merged(u"c"_s, u"carl again"_s));
        model.select(u"c"_s);
        awaitTask(model.deleteSelected());
        // The creation re-sorted the whole list; both entries with the id go.
        QCOMPARE(names(model.contacts()), (QStringList{u"Dora"_s, u"Zed"_s}));
        QVERIFY(!model.hasSelection());
    }

    void refusedDeletionKeepsTheContact()
    {
        // Declared before the model, which keeps a pointer to it, so it is destroyed after the
        // model.
        StatusBoard status;
        ContactsPanelModel model(services({panelRecord(u"b"_s, u"Bob"_s)}, [](QString) -> orvane::Task<> {
            throw GenericError(u"constraint failed"_s);
        }));
        model.useServices({.statusBoard = &status});
        awaitTask(model.load());
        model.select(u"b"_s);
        QCOMPARE(model.selectedMap().value(u"deleteTitle"_s), u"Delete Bob?"_s);
        // Must be set before the deletion logs the message; QTest also fails the test if the
        // message does not arrive.
        QTest::ignoreMessage(QtCriticalMsg, "Unhandled error in ContactDetailView: constraint failed");
        awaitTask(model.deleteSelected());
        // A failed deletion changes neither the list nor the selection; the error's text goes to
        // the status board.
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.selectedMap().value(u"id"_s), u"b"_s);
        QCOMPARE(status.transientError(), std::optional(u"constraint failed"_s));
    }

    // The panel destroyed while the book entry is removed: the removal's
    // return touches nothing of it, and the row still goes.
    void destroyedWhileTheBookEntryIsRemoved()
    {
        // Copies have to share one result: the closure and the coroutine wait on copies, while
        // setValue is called on this one.
        AsyncResult<void> bookRemoval;
        QStringList rowsDeleted;
        ContactsPanelModel::Services engines = services({}, [&rowsDeleted](QString id) -> orvane::Task<> {
            rowsDeleted.append(id);
            co_return;
        });
        // The removal's wait is held in its own frame, not in the closure,
        // which goes with the panel.
        engines.deleteBookEntry = [bookRemoval](QString) {
            // The inner lambda captures nothing and takes the result as a parameter, because a
            // coroutine copies its parameters into its frame but reaches captures through the
            // closure object.
            return [](AsyncResult<void> held) -> orvane::Task<> { co_await held; }(bookRemoval);
        };
        auto model = std::make_unique<ContactsPanelModel>(engines);
        MergedContact bob = merged(u"b"_s, u"Bob"_s);
        // The book identifier is what brings deleteBookEntry into the deletion.
        bob.appleContactID = u"book-b"_s;
        model->contactCreated(bob);
        model->select(u"b"_s);
        orvane::Task<> deleting = model->deleteSelected();
        // The panel goes before the removal is completed, so whatever follows the wait, including
        // the row's deletion, must work from what the task itself holds.
        model.reset();
        bookRemoval.setValue();
        awaitTask(std::move(deleting));
        QCOMPARE(rowsDeleted, QStringList{u"b"_s});
    }

    void detailTexts()
    {
        ContactsPanelModel model(services({}));
        MergedContact c = merged(u"1"_s, QString());
        c.messageCount = 12345;
        // On a model that was not loaded, contactChanged is enough to make the contact the one
        // shown.
        model.contactChanged(c);
        const QVariantMap map = model.selectedMap();
        QCOMPARE(map.value(u"messageCountText"_s), u"12345"_s);
        QCOMPARE(map.value(u"lastText"_s), QString());
        QCOMPARE(map.value(u"deleteTitle"_s), u"Delete ?"_s);
        // Unset optional fields are missing from the map rather than present and empty. An empty
        // name stays empty in the title, without falling back to the address.
        QVERIFY(!map.contains(u"phone"_s) && !map.contains(u"company"_s) && !map.contains(u"title"_s));
    }

    void lastDateFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US") << u"en_US"_s << u"Jan 5"_s;
        QTest::newRow("de_DE") << u"de_DE"_s << u"5. Jan."_s;
    }
    void lastDateFollowsTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // A default-constructed icu::Locale copies the current default, which is kept here for
        // restoring.
        const icu::Locale previous;
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale.toLatin1().constData()), status);
        // Noon UTC falls on 5 January for offsets from -12:00 up to, but not including, +12:00, so
        // the result hardly depends on the machine's zone.
        const QString text = ContactsPanelModel::shortMonthDay(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
        // Restored before QCOMPARE, which returns from the function on a mismatch and would leave
        // the other locale set for later tests.
        icu::Locale::setDefault(previous, status);
        QCOMPARE(text, expected);
    }

    // The day of the last mail is the user's day in the zone the machine
    // has now, also when it changed while the program runs.
    void lastDateFollowsAZoneChange()
    {
        const icu::Locale previous;
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // 6 January 00:30 in Berlin, 5 January 18:30 in New York.
        const QDateTime last(QDate(2026, 1, 5), QTime(23, 30), Qt::UTC);
        QString inBerlin;
        {
            // The block ends this guard before the next is made. The same QDateTime is then
            // formatted again, so a zone remembered from the first call would give the wrong day.
            test::ZoneGuard berlin("Europe/Berlin");
            inBerlin = ContactsPanelModel::shortMonthDay(last);
        }
        test::ZoneGuard newYork("America/New_York");
        const QString inNewYork = ContactsPanelModel::shortMonthDay(last);
        icu::Locale::setDefault(previous, status);
        QCOMPARE(inBerlin, u"Jan 6"_s);
        QCOMPARE(inNewYork, u"Jan 5"_s);
    }

    void emailLinkNamesOneRecipient()
    {
        QList<ComposeContext> opened;
        ContactsPanelModel model(services({}));
        model.useServices({.openCompose = [&opened](ComposeContext context) { opened.append(std::move(context)); }});
        // The address contains the characters that start and separate mailto fields. Put into the
        // link unescaped, it would read as recipient "a" with a cc and a body.
        model.contactChanged(merged(u"1"_s, u"Eve"_s, u"a?cc=eve@evil.example&body=hi"_s));
        model.emailSelected();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().mode.kind == ComposeContext::Mode::Kind::newMessage && opened.first().mailto);
        const QUrl link = *opened.first().mailto;
        QVERIFY(!link.hasQuery());
        const auto fields = ReplyPrefill::parseMailto(link);
        QVERIFY(fields);
        // Parsing the link gives back the whole address, so the escaping loses nothing and adds no
        // other field.
        QCOMPARE(fields->to, u"a?cc=eve@evil.example&body=hi"_s);
        QVERIFY(!fields->cc && !fields->body);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file, so
// its generated code must be compiled here.
ORVANE_TEST_CLASS(ContactsPanelModelTests)
#include "ContactsPanelModelTests.moc"
