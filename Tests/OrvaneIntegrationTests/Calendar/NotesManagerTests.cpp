/*
 * Checks the notes manager from both ends: the link builders are compared with literal strings,
 * and the saving calls are followed into the in-memory memo lists, the thrown error or the log. A
 * store that refuses the save surfaces as NotesError, while an app that is not available leaves a
 * critical log line and the call returns normally. None of these tests calls allow(), and the
 * notes are still saved.
 */
#include "CalendarTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneIntegration/System/NotesManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;

class NotesManagerTests : public QObject {
    Q_OBJECT

private slots:
    void theLinksEncodeEveryReservedCharacter_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bear") << NotesManager::bearLink(QStringLiteral("Week 1"), QStringLiteral("a&b=c+d\né"))
                              << QStringLiteral("bear://x-callback-url/create?title=Week%201&text=a%26b%3Dc%2Bd%0A%C3%A9");
        // Hyphen, underscore, dot and tilde are unreserved in a URL and stay as they are; the
        // space in the content becomes %20, not a plus.
        QTest::newRow("obsidian") << NotesManager::obsidianLink(QStringLiteral("Plan-1_v.2~"), QStringLiteral("x y"))
                                  << QStringLiteral("obsidian://new?name=Plan-1_v.2~&content=x%20y");
    }

    void theLinksEncodeEveryReservedCharacter()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        QCOMPARE(link, expected);
    }

    void anEmailIsSavedInTheFolderIgnoringCase()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        NotesManager notes;
        // The list exists beforehand with its name in lower case, so a save that compared names
        // exactly would add a second one and the size check below would see 2.
        calendars.store->addMemoList(QStringLiteral("orvane"));
        LogRecorder log;
        const QDateTime date(QDate(2025, 3, 10), QTime(9, 30));
        // With no app named, the mail lands in the same list as the note saved directly after it.
        // Its empty subject is replaced by "Untitled Email".
        ORV_AWAIT(notes.saveEmailToNotes(QString(), QStringLiteral("Ann"), date, QStringLiteral("Hi")));
        ORV_AWAIT(notes.saveToAppleNotes(QStringLiteral("Week 1"), QStringLiteral("Notes")));

        const auto lists = calendars.store->memoLists();
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.first().second.size(), 2);
        const InMemoryEventStore::Note first = lists.first().second.first();
        QCOMPARE(first.title, QStringLiteral("Untitled Email"));
        QVERIFY2(first.body.startsWith(QStringLiteral("From: Ann\nDate: ")), qPrintable(first.body));
        QVERIFY(first.body.endsWith(QStringLiteral("\n\nHi")));
        // Looking for the year alone leaves the exact form of the date open.
        QVERIFY(first.body.contains(QStringLiteral("2025")));
        // Both titles are the user's: the log has their private form.
        QCOMPARE(log.count(QStringLiteral("Saved note to Apple Notes: <private>")), 2);
        QVERIFY(!log.contains(QStringLiteral("Week 1")));
        QVERIFY(!log.contains(QStringLiteral("Untitled Email")));
    }

    void aStoreFailureIsANotesError()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        NotesManager notes;
        calendars.store->setSaveFailure(QStringLiteral("The memo list is read-only"));
        try {
            ORV_AWAIT(notes.saveToAppleNotes(QStringLiteral("T"), QStringLiteral("B")));
            QFAIL("the refused note was saved");
        } catch (const NotesError &error) {
            // The store's own reason has to survive, placed after the fixed opening words.
            QCOMPARE(error.description(), QStringLiteral("Could not save the note: The memo list is read-only"));
        }
    }

    void anAppWithoutALinuxFormIsNotInstalled()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        NotesManager notes;
        LogRecorder log;
        ORV_AWAIT(notes.saveEmailToNotes(QStringLiteral("S"), QStringLiteral("Ann"), QDateTime::currentDateTime(),
                                         QStringLiteral("Hi"), ExternalNotesApp::notion));
        QCOMPARE(log.count(QStringLiteral("Notion not installed"), QtCriticalMsg), 1);
        QVERIFY(calendars.store->memoLists().isEmpty());
        // Raw values match by exact case and need not equal the enumerator's name: "craft" gives
        // craftDocs, "Craft" gives nothing.
        QCOMPARE(externalnotesapp::fromRawValue(QStringLiteral("craft")), ExternalNotesApp::craftDocs);
        QVERIFY(!externalnotesapp::fromRawValue(QStringLiteral("Craft")));
    }
};

ORVANE_TEST_CLASS(NotesManagerTests)
#include "NotesManagerTests.moc"
