/*
 * Drives the toolbar's model through a real view model built on fake message services and a
 * settings suite of its own. Settings go in before the view model is built or while it lives, and
 * results are read as item lists, change signals or posted notifications. Tests that need an AI
 * key or a shared selection add a desktop state, which the toolbar knows of only once useServices
 * has handed it over. Qt Test runs init and cleanup around each test function and each data row,
 * so no row sees the stored arrangement or keys of the one before.
 */
#include "AppStateEngines.h"
#include "FakeMessageDetailServices.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/Support/AppPalettes.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The reading pane's toolbar row as its view model offers it: the stored
// arrangement read into items, the identifiers, what decides Translate and
// Meeting Notes, the two requests to the renderer, the rule request and the
// light/dark switch.
class MessageToolbarTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::unique_ptr<UserDefaults> defaults;
    // Shared with the view models, so a test can still add messages after building one, as long as
    // it does so before selecting them.
    std::shared_ptr<test::FakeMessageDetailServices> services;

private Q_SLOTS:
    void init()
    {
        // The environment is set up before the settings object and, in cleanup, dropped after it,
        // so the settings object lives wholly inside it.
        env = std::make_unique<test::TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        defaults = std::make_unique<UserDefaults>(u"test.messageToolbar"_s);
        // The suite's name is fixed, so a value left by an earlier test would be read again.
        // Removing the keys gives the state of nothing stored, which is not the same as an empty
        // text.
        for (const QString &key : {MessageToolbarModel::toolbarItemsKey(), u"orvane.feature.ai_translate"_s,
                                   u"orvane.feature.meeting_notes"_s, u"themeMode"_s})
            defaults->remove(key);
        defaults->set(u"general.markAsReadDelay"_s, 600);
        services = std::make_shared<test::FakeMessageDetailServices>();
    }
    void cleanup()
    {
        // Background tasks may still be running when a test's body returns. Waiting for them here
        // keeps them from running on while the keys, the settings and the environment are taken
        // down.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        KeychainManager::resetFallbackStorageForTesting();
        defaults.reset();
        env.reset();
    }

    void readsTheStoredList_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("shown");
        // An empty stored text gives an empty row. The default arrangement appears when the key is
        // missing, as the test after this one shows.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("only unknown names") << u"foo,Reply,bar"_s << QStringList();
        QTest::newRow("doubled and trailing commas") << u"reply,,star,"_s << QStringList{u"reply"_s, u"star"_s};
        QTest::newRow("a blank before a name drops it") << u"reply, star,pin"_s << QStringList{u"reply"_s, u"pin"_s};
        QTest::newRow("duplicates stay") << u"star,star"_s << QStringList{u"star"_s, u"star"_s};
        // The row knows one kind of gap, so both spacers come out as "separator", while the
        // customization editor keeps the two names apart in its text.
        QTest::newRow("a flexible space is a separator")
            << u"archive,flexibleSpace,delete"_s << QStringList{u"archive"_s, u"separator"_s, u"delete"_s};
        // Of the seven pieces, the empty one, foo, Reply with its capital and pin with its leading
        // blank fall out; star and the two separators remain.
        QTest::newRow("the panel's kind of mess")
            << u"star,,foo,Reply, pin,separator,separator"_s
            << QStringList{u"star"_s, u"separator"_s, u"separator"_s};
    }
    void readsTheStoredList()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, shown);
        // Stored before the view model exists, so this covers the reading at construction; changes
        // to a living view model are tested further down.
        defaults->set(MessageToolbarModel::toolbarItemsKey(), stored);
        MessageDetailViewModel vm(services, *defaults);
        QCOMPARE(vm.toolbar()->toolbarItemValues(), shown);
    }

    // Nothing stored: the 22-entry default. Reset writes exactly that text
    // to the settings file, at once, and the row hears of it.
    void defaultAndResetAreTheTwentyTwoEntries()
    {
        MessageDetailViewModel vm(services, *defaults);
        QCOMPARE(vm.toolbar()->toolbarItemsString(), MessageToolbarItems::defaultItemsValue());
        // The 22 entries are 18 actions and 4 separators. init has removed the stored list, so
        // this is the default and not something read back.
        QCOMPARE(vm.toolbar()->toolbarItems().size(), 22);
        QCOMPARE(vm.toolbar()->toolbarItems(), MessageToolbarItems::defaultItems());

        QSignalSpy changed(vm.toolbar(), &MessageToolbarModel::toolbarItemsStringChanged);
        vm.toolbar()->setToolbarItemsString(u"reply"_s);
        QCOMPARE(vm.toolbar()->toolbarItemValues(), QStringList{u"reply"_s});
        vm.toolbar()->resetToolbarToDefault();
        // One signal for the list set by hand and one for the reset.
        QCOMPARE(changed.size(), 2);
        const QString expected = u"reply,replyAll,forward,separator,star,pin,snooze,markReadUnread,done,setAside,"
                                 u"separator,addToCalendar,translate,meetingNotes,addComment,separator,archive,spam,"
                                 u"delete,separator,savePDF,printMessage"_s;
        // A second object on the same suite reads the text with no turn of the event loop in
        // between, so the reset must have stored it by the time it returns. The text is spelled
        // out here rather than taken from defaultItemsValue, so a change to the default list fails
        // the test.
        QCOMPARE(UserDefaults(u"test.messageToolbar"_s).stringValue(MessageToolbarModel::toolbarItemsKey()),
                 std::optional<QString>(expected));
        QCOMPARE(vm.toolbar()->toolbarItemValues().size(), 22);
    }

    // A list written by someone else (the customization panel, the other
    // program) reaches the row without a new message.
    void followsAListWrittenElsewhere()
    {
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy changed(vm.toolbar(), &MessageToolbarModel::toolbarItemsStringChanged);
        UserDefaults(u"test.messageToolbar"_s).set(MessageToolbarModel::toolbarItemsKey(), u"delete,reply"_s);
        // The change may need the event loop to get here, so the test waits. It asks for at least
        // one signal and leaves open how many a single write causes.
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(vm.toolbar()->toolbarItemValues(), (QStringList{u"delete"_s, u"reply"_s}));
    }

    // The title is lower-cased, each blank or slash in it becomes a hyphen, and a fixed prefix
    // goes in front: "Add to Calendar" ends in "add-to-calendar".
    void identifiersFollowTheTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("blank") << u"Reply All"_s << u"messageDetail.action.reply-all"_s;
        QTest::newRow("slash") << u"Read/Unread"_s << u"messageDetail.action.read-unread"_s;
        // Star and Unstar are titles of the same button, so its identifier changes with its state.
        QTest::newRow("the star's other face") << u"Unstar"_s << u"messageDetail.action.unstar"_s;
        QTest::newRow("several blanks") << u"Add to Calendar"_s << u"messageDetail.action.add-to-calendar"_s;
    }
    void identifiersFollowTheTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, identifier);
        QCOMPARE(MessageToolbarModel::actionIdentifier(title), identifier);
    }

    // Translate and Meeting Notes need their switch and a stored key, the
    // key's presence as the state keeps it; "Lunch?" is no meeting.
    void aiControlsNeedAKeyAndTheirSwitch_data()
    {
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("translateOn");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<bool>("notes");
        QTest::newRow("no key") << false << true << false << false;
        // The Meeting Notes switch is not written in this test and init has removed it, so the
        // true in the last column also shows that a missing switch counts as on.
        QTest::newRow("a key") << true << true << true << true;
        QTest::newRow("a key, translation switched off") << true << false << false << true;
    }
    void aiControlsNeedAKeyAndTheirSwitch()
    {
        QFETCH(bool, key);
        QFETCH(bool, translateOn);
        QFETCH(bool, translate);
        QFETCH(bool, notes);
        // The key has to be stored before the state is built, since the state's own record of it
        // is what the toolbar goes by.
        if (key)
            test::storeSecret(u"ai.gemini.api_key"_s, u"g-key"_s);
        defaults->set(u"orvane.feature.ai_translate"_s, translateOn);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // The state may learn of the key a little later than its construction. Without the wait,
        // the checks below could run while it still reports none.
        QTRY_COMPARE(state.hasAnyAIKey(), key);
        MessageDetailViewModel vm(services, *defaults);
        QVERIFY(!vm.toolbar()->offersTranslation() && !vm.toolbar()->offersMeetingNotes()); // no state, no key
        vm.useServices(stateViewServices(state));
        QCOMPARE(vm.toolbar()->offersTranslation(), translate);
        QCOMPARE(vm.toolbar()->offersMeetingNotes(), notes);

        Message lunch;
        lunch.id = u"L"_s;
        lunch.accountID = u"acc"_s;
        lunch.fromAddress = u"anna@example.org"_s;
        lunch.subject = u"Lunch?"_s;
        lunch.bodyText = u"Are you free for lunch?"_s;
        // A copy keeps account and sender the same, so the subject and the text are what tell the
        // two messages apart.
        Message meeting = lunch;
        meeting.id = u"M"_s;
        meeting.subject = u"Meeting agenda for Tuesday"_s;
        meeting.bodyText = u"Agenda: budget review. Join the call at 10:00."_s;
        services->messages.insert(lunch.id, lunch);
        services->messages.insert(meeting.id, meeting);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.setSelectedMessageIDs({u"L"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(!vm.toolbar()->looksMeetingRelated());
        vm.setSelectedMessageIDs({u"M"_s});
        // The spy keeps counting over both selections, so the second load is the second signal.
        // Reading the answer earlier could still give the one for "Lunch?".
        QTRY_COMPARE(loaded.size(), 2);
        QVERIFY(vm.toolbar()->looksMeetingRelated());
    }

    // Save PDF and Print post one request each, bare, whether or not a
    // state is there; the items with their own controls post nothing.
    void pdfAndPrintPostOneBareRequestEach()
    {
        MessageDetailViewModel vm(services, *defaults);
        QList<Notification> posted;
        QObject context;
        // No name is given here, unlike in the rule test below, so the list is not limited to the
        // two requests expected.
        NotificationCenter::defaultCenter().addObserver(
            {}, &context, [&posted](const Notification &notification) { posted.append(notification); });
        for (const QString &raw : {u"savePDF"_s, u"printMessage"_s, u"pin"_s, u"translate"_s, u"labels"_s,
                                   u"separator"_s, u"nonsense"_s})
            vm.toolbar()->performToolbarAction(raw);
        // Seven raw values go in and two requests come out, in the order of the calls. The count
        // is compared without waiting, so posting has to reach the observer before
        // performToolbarAction returns.
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted.at(0).name, QString(orvSavePDFRequested));
        QCOMPARE(posted.at(1).name, QString(orvPrintRequested));
        for (const Notification &notification : posted) {
            QVERIFY(!notification.object.isValid());
            QVERIFY(notification.userInfo.isEmpty());
        }
    }

    // The rule request carries the sender and the single selection, or an
    // empty id without one (the main window answers it).
    void createRulePostsTheSenderAndSelection()
    {
        Message m;
        m.id = u"R"_s;
        m.accountID = u"acc"_s;
        m.fromAddress = u"news@shop.example"_s;
        m.bodyText = u"Ten percent off."_s;
        services->messages.insert(m.id, m);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        MessageDetailViewModel vm(services, *defaults);
        vm.useServices(stateViewServices(state));
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        // The selection is made on the state and not on the view model; the services built from
        // the state carry it over.
        state.setSelectedMessageIDs({u"R"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(vm.header()->fromEmail(), u"news@shop.example"_s);

        QList<Notification> posted;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            u"CreateRuleFromSender"_s, &context, [&posted](const Notification &n) { posted.append(n); });
        vm.toolbar()->createRuleFromMessage();
        // With two messages selected there is no single one to name. The request is still posted,
        // now with an empty id, and the test does not wait for a load before asking for it.
        state.setSelectedMessageIDs({u"R"_s, u"S"_s});
        vm.toolbar()->createRuleFromMessage();
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted.at(0).userInfo,
                 (QVariantMap{{u"senderEmail"_s, u"news@shop.example"_s}, {u"messageID"_s, u"R"_s}}));
        QVERIFY(!posted.at(0).object.isValid());
        QCOMPARE(posted.at(1).userInfo.value(u"messageID"_s).toString(), QString());
    }

    // Each press lands on the other of the program's two palettes, from the
    // desktop's own too, and the settings file stays as it was.
    void themeSwitchFlipsThePaletteAndStoresNothing()
    {
        MessageDetailViewModel vm(services, *defaults);
        UserDefaults::standard().set(u"themeMode"_s, u"system"_s);
        const QString file = UserDefaults::standard().filePath();
        const QByteArray before = fileBytes(file);
        // The palette belongs to the whole application, so it is kept here and put back at the end
        // for the tests that follow.
        const QPalette original = QGuiApplication::palette();
        // Starting from a known palette makes the first press land on dark, whatever the desktop
        // uses.
        QGuiApplication::setPalette(ui::AppPalettes::light());
        vm.toolbar()->toggleAppearance();
        QVERIFY(ui::AppPalettes::isDark(QGuiApplication::palette()));
        // isDark alone would accept some other dark palette; the window colour ties the result to
        // the program's own.
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), ui::AppPalettes::dark().color(QPalette::Window));
        vm.toolbar()->toggleAppearance();
        QVERIFY(!ui::AppPalettes::isDark(QGuiApplication::palette()));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), ui::AppPalettes::light().color(QPalette::Window));
        // Comparing the bytes of the whole file catches a write under another key too, which the
        // check of themeMode below would miss.
        QCOMPARE(fileBytes(file), before);
        QCOMPARE(UserDefaults::standard().stringForKey(u"themeMode"_s), u"system"_s);
        QGuiApplication::setPalette(original);
    }
};

ORVANE_TEST_CLASS(MessageToolbarTests)
#include "MessageToolbarTests.moc"
