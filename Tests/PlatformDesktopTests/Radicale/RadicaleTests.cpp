/*
 * Saves a contact, an event, a task and a note through the app's stores and checks that they
 * arrive on a real Radicale server. The path runs from the store to Evolution Data Server (EDS)
 * and on to the server over CardDAV or CalDAV. Two side channels watch it: Python scripts ask EDS
 * which UIDs it holds, and curl reads what the server serves. Setup order matters: session,
 * server, source files, default book, then the stores.
 */
#include "AwaitTask.h"
#include "EdsSession.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "TestWaits.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "PlatformDesktop/PersonalData/EdsContactStore.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// GLib's headers name a struct member "signals", which Qt defines away.
#undef signals
#include <gio/gio.h>
#define signals Q_SIGNALS

using namespace orvane;
using namespace orvane::test;

namespace {

// One session for the whole process: GLib keeps its first bus connection.
EdsSession &session()
{
    // Built on first use, in initTestCase(), and kept until the process exits.
    static EdsSession instance;
    return instance;
}

// Describes one EDS source and the server collection behind it.
struct RemoteSource {
    // Names the .source file, and EDS and the stores find the source by it.
    const char *uid;
    const char *displayName;
    const char *kind; // the .source group naming what it holds
    // Key into the "collections" object of the server's info, whose value is the resource path.
    const char *collection;
};

const RemoteSource book{"radicale-book", "Radicale Book", "Address Book", "book"};
const RemoteSource calendar{"radicale-calendar", "Radicale Calendar", "Calendar", "calendar"};
const RemoteSource tasks{"radicale-tasks", "Radicale Tasks", "Task List", "tasks"};
// The display name matters here: the note test finds this list by name, not by uid.
const RemoteSource memos{"radicale-memos", "Radicale Notes", "Memo List", "memos"};

// A CardDAV or CalDAV source as the registry reads it at start. The server
// asks for no login, and the source names none, so EDS connects online and
// writes each change through instead of keeping it in its offline cache.
bool writeSource(const RemoteSource &source, const FixtureServer &server)
{
    QDir().mkpath(session().root() + QStringLiteral("/config/evolution/sources"));
    // EDS takes a source's uid from the file name, so radicale-book.source defines
    // "radicale-book".
    QFile file(session().root() + QStringLiteral("/config/evolution/sources/%1.source").arg(QLatin1String(source.uid)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Only the address book speaks CardDAV; calendar, tasks and memos all use the CalDAV backend
    // and differ by group name.
    const bool addressBook = qstrcmp(source.kind, "Address Book") == 0;
    // The port and path come from the running server, so it must have started before this is
    // called. One arg() call fills all the places together, so a value containing a percent sign
    // and digit is not filled again.
    const QString text =
        QStringLiteral("[Data Source]\nDisplayName=%1\nEnabled=true\nParent=\n\n"
                       "[%2]\nBackendName=%3\n\n"
                       "[Authentication]\nHost=127.0.0.1\nPort=%4\nMethod=none\nUser=\n\n"
                       "[Security]\nMethod=none\n\n"
                       "[Offline]\nStaySynchronized=false\n\n"
                       "[WebDAV Backend]\nResourcePath=%5\n")
            .arg(QLatin1String(source.displayName), QLatin1String(source.kind),
                 addressBook ? QStringLiteral("carddav") : QStringLiteral("caldav"),
                 QString::number(server.info().value(QStringLiteral("port")).toInt()),
                 server.info().value(QStringLiteral("collections")).toObject().value(QLatin1String(source.collection)).toString());
    // Compares bytes with bytes, so a partly written file counts as a failure.
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

QByteArray curl(const QStringList &arguments)
{
    // With --fail an HTTP error gives a non-zero exit code, so errors and timeouts come back as
    // empty output. Polling callers then simply find no match and try again.
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("--silent"), QStringLiteral("--fail")} + arguments);
    if (!process.waitForFinished(kWaitMs) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Every resource of a collection on the server as it serves them: the
// members PROPFIND lists, each fetched with GET, unfolded.
QString remoteText(const FixtureServer &server, const RemoteSource &source)
{
    const QString base = server.info().value(QStringLiteral("url")).toString();
    const QString path = server.info().value(QStringLiteral("collections")).toObject().value(QLatin1String(source.collection)).toString();
    // Depth 1 lists the collection and its direct members.
    const QByteArray listing = curl({QStringLiteral("--request"), QStringLiteral("PROPFIND"), QStringLiteral("--header"),
                                     QStringLiteral("Depth: 1"), base + path});
    // Accepts href with or without a namespace prefix, such as D:href. Requiring .vcf or .ics at
    // the end leaves out the collection's own entry, which PROPFIND lists as well.
    static const QRegularExpression href(QStringLiteral("<[A-Za-z0-9]*:?href>([^<]+\\.(?:vcf|ics))</"));
    QString text;
    for (const QRegularExpressionMatch &match : href.globalMatch(QString::fromUtf8(listing)))
        text += QString::fromUtf8(curl({base + match.captured(1)}));
    // Folded lines are joined before line ends are changed, as the fold is recognised by its CRLF
    // and space. "SUMMARY:Stan\r\n dup\r\n" becomes "SUMMARY:Standup\n".
    return text.remove(QStringLiteral("\r\n ")).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The UIDs EDS holds in the memo list, read by Python's bindings.
QString memoUids()
{
    // The script uses registry without defining it, so it depends on what pythonOutput() sets up
    // beforehand. UIDs are printed with spaces between them, so a result that is not empty and has
    // no space means exactly one memo.
    return QString::fromUtf8(session().pythonOutput(QStringLiteral(
        "gi.require_version('ECal', '2.0')\n"
        "from gi.repository import ECal\n"
        "c = ECal.Client.connect_sync(registry.ref_source('%1'), ECal.ClientSourceType.MEMOS, 0xFFFFFFFF, None)\n"
        "ok, found = c.get_object_list_as_comps_sync('#t', None)\n"
        "print(' '.join(sorted(x.get_uid() for x in found)))\n")
                                                        .arg(QLatin1String(memos.uid))))
        .trimmed();
}

QString bookUids()
{
    // Gives the same space-separated form as memoUids(), for contacts.
    return QString::fromUtf8(session().pythonOutput(QStringLiteral(
        "b = EBook.BookClient.connect_sync(registry.ref_source('%1'), 0xFFFFFFFF, None)\n"
        "ok, found = b.get_contacts_uids_sync(EBookContacts.BookQuery.any_field_contains('').to_string(), None)\n"
        "print(' '.join(sorted(found)))\n")
                                                        .arg(QLatin1String(book.uid))))
        .trimmed();
}

} // namespace

class RadicaleTests : public QObject {
    Q_OBJECT

    FixtureServer m_radicale;

private slots:
    void initTestCase()
    {
        // Comes first because the source files are written below the session's root folder.
        QVERIFY2(session().ok(), qPrintable(session().error()));
        QString error;
        QVERIFY2(m_radicale.start(QStringLiteral("radicale_server.py"), {}, &error), qPrintable(error));
        // Before anything starts the registry, which reads them once.
        for (const RemoteSource *source : {&book, &calendar, &tasks, &memos})
            QVERIFY(writeSource(*source, m_radicale));
        // The store writes to the default address book; this process's
        // settings name it (the services keep settings of their own).
        GSettings *defaults = g_settings_new("org.gnome.Evolution.DefaultSources");
        // Uses the uid, not the display name, to point at the source written above.
        g_settings_set_string(defaults, "default-address-book", book.uid);
        g_object_unref(defaults);

        // Installed process-wide, so ContactsManager and EventStore::shared() reach EDS without
        // being handed a store.
        ContactStore::install(std::make_shared<EdsContactStore>());
        EventStore::install(std::make_shared<EdsEventStore>());
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
    }

    void cleanupTestCase()
    {
        // Released here while the session is still up, since that static goes only at process
        // exit.
        ContactStore::install(nullptr);
        EventStore::install(nullptr);
    }

    void aSyncedSenderReachesTheCardDavBook()
    {
        ContactsManager manager;
        ORV_AWAIT(manager.syncSendersToContacts({{QStringLiteral("Mary Ann Lee"), QStringLiteral("MAL@x.org")}}));
        const QString uid = bookUids();
        // Exactly one contact: neither an empty book nor two UIDs pass.
        QVERIFY2(!uid.isEmpty() && !uid.contains(u' '), qPrintable(uid));

        // The write to the server may finish after the sync call returns, so the server is polled
        // until the UID known to EDS appears there.
        QTRY_VERIFY2(remoteText(m_radicale, book).contains(QStringLiteral("UID:") + uid), qPrintable(remoteText(m_radicale, book)));
        const QString vcard = remoteText(m_radicale, book);
        // The last word becomes the family name and the rest the given names: "Mary Ann Lee" gives
        // "Lee;Mary Ann". The leading newline ties the match to the start of a line.
        QVERIFY2(vcard.contains(QStringLiteral("\nN:Lee;Mary Ann")), qPrintable(vcard));
        QVERIFY2(vcard.contains(QRegularExpression(QStringLiteral("\nEMAIL;TYPE=HOME:MAL@x.org\n"),
                                                   QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(vcard));
        // One sender must make one card, with no duplicate on the server.
        QCOMPARE(vcard.count(QStringLiteral("BEGIN:VCARD")), 1);
    }

    void anEventATaskAndANoteReachTheCalDavCollections()
    {
        EventStore &store = *EventStore::shared();
        NewStoredEvent event;
        event.title = QStringLiteral("Standup");
        event.startDate = QDateTime(QDate(2025, 3, 10), QTime(9, 0), QTimeZone::utc());
        event.endDate = event.startDate.addSecs(3600);
        // The returned UID is what the server copy is searched for below.
        const QString eventUid = store.saveEvent(event, QString::fromLatin1(calendar.uid));

        NewStoredReminder reminder;
        reminder.title = QStringLiteral("Follow up: Invoice");
        // The 45 seconds are there on purpose: the due time is stored to the minute, so the server
        // must show 093000.
        reminder.dueDate = QDateTime(QDate(2025, 3, 10), QTime(9, 30, 45));
        const QString taskUid = store.saveReminder(reminder, QString::fromLatin1(tasks.uid));

        // The memo list is found by its name, whatever its case.
        store.saveNote(QStringLiteral("radicale notes"), QStringLiteral("Week 1"), QStringLiteral("Hi"));
        // The note's UID is read back from EDS, which also shows that the name lookup chose this
        // list.
        const QString noteUid = memoUids();
        QVERIFY2(!noteUid.isEmpty() && !noteUid.contains(u' '), qPrintable(noteUid));

        QTRY_VERIFY2(remoteText(m_radicale, calendar).contains(QStringLiteral("UID:") + eventUid),
                     qPrintable(remoteText(m_radicale, calendar)));
        QVERIFY(remoteText(m_radicale, calendar).contains(QStringLiteral("SUMMARY:Standup")));
        QTRY_VERIFY2(remoteText(m_radicale, tasks).contains(QStringLiteral("UID:") + taskUid),
                     qPrintable(remoteText(m_radicale, tasks)));
        const QString task = remoteText(m_radicale, tasks);
        // The due time carries neither a zone nor a trailing Z, so it is a floating local time.
        QVERIFY2(task.contains(QStringLiteral("BEGIN:VTODO")) && task.contains(QStringLiteral("\nDUE:20250310T093000\n")),
                 qPrintable(task));
        QTRY_VERIFY2(remoteText(m_radicale, memos).contains(QStringLiteral("UID:") + noteUid),
                     qPrintable(remoteText(m_radicale, memos)));
        const QString note = remoteText(m_radicale, memos);
        // iCalendar has no separate note type; a memo is kept as a VJOURNAL with its title as the
        // summary.
        QVERIFY2(note.contains(QStringLiteral("BEGIN:VJOURNAL")) && note.contains(QStringLiteral("SUMMARY:Week 1")), qPrintable(note));
    }
};

ORVANE_TEST_CLASS(RadicaleTests)

#include "RadicaleTests.moc"
