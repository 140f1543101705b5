/*
 * Runs a MessageDetailViewModel over in-memory services and checks what its body, header, thread,
 * banners and toolbar models show. A test fills the fake's maps, builds the view model on the
 * shared settings, changes the selection and waits, since loading runs in detached tasks on the
 * event loop. The selectionLoaded signal marks the end of a load. Gates and numbered releases hold
 * a read or fetch open, so a test can change the selection or destroy the view model in between.
 * To prove that something did not happen, tests first wait for the count of running detached tasks
 * to fall, and only then look.
 */
#include "AppStateEngines.h"
#include "FakeMessageDetailServices.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"

#include "TestEnvironment.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/ThreadTreeModel.h"
#include "ThreadMail.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using test::FakeMessageDetailServices;

// Builds a stored record with no thread id and no attachments. Passing neither HTML nor text gives
// a message whose body has to be fetched; text alone is enough to count as a stored body.
Message detailMessage(const QString &id, std::optional<QString> html, std::optional<QString> text = std::nullopt)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromAddress = u"news@shop.example"_s;
    m.subject = u"Subject "_s + id;
    m.bodyHTML = html;
    m.bodyText = text;
    m.labels = {u"INBOX"_s};
    return m;
}

// The services of a pane over two stored messages, A and B.
std::shared_ptr<FakeMessageDetailServices> twoMessages()
{
    auto services = std::make_shared<FakeMessageDetailServices>();
    services->messages.insert(u"A"_s, detailMessage(u"A"_s, u"<p>a</p>"_s));
    services->messages.insert(u"B"_s, detailMessage(u"B"_s, u"<p>b</p>"_s));
    return services;
}

// Every thread of the process on the first processor it may use, for as
// long as it lives; threads made meanwhile inherit it.
class OneProcessor {
public:
    // Saves the calling thread's mask, then narrows it to its lowest processor. With a mask of
    // processors 2 and 3, the loop stops at 2. Processor 0 can't be assumed, because a container
    // or a parent process may have excluded it.
    OneProcessor()
    {
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &one);
                // Without the break the set would gather the whole saved mask and nothing would be
                // pinned.
                break;
            }
        }
        apply(one);
    }
    // Gives the saved mask to the threads alive at this point, including those started during the
    // object's life, which inherited the narrow one.
    ~OneProcessor() { apply(m_saved); }
    // A copy would put the saved mask back when it was destroyed, while the first object still
    // counts on the single processor.
    OneProcessor(const OneProcessor &) = delete;
    OneProcessor &operator=(const OneProcessor &) = delete;

private:
    static void apply(const cpu_set_t &set)
    {
        // The Linux call sets the mask of one thread, not of the process, so the threads are
        // listed from /proc, where each has a directory named by its thread id. A thread that ends
        // between the listing and the call merely makes that call fail.
        for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(pid_t(task.toInt()), sizeof set, &set);
    }
    // The mask of the thread that constructed the object, later given to all threads alike.
    cpu_set_t m_saved;
};

// A pane over `services` in a desktop state of its own, shown, with the
// save requests it makes and the selections it loads.
struct SavingPane {
    // The order of the members matters twice. The spies are initialised from vm and so must come
    // after it, and they are destroyed before it, as vm is before the state it follows. The tests
    // also unpack the struct by position with a structured binding, so a member added or moved
    // here changes what their names refer to.
    test::TestEnvironment env;
    test::DesktopState state{test::desktopAccountManager(), test::processStore()};
    MessageDetailViewModel vm;
    QSignalSpy asked;
    QSignalSpy loaded;

    SavingPane(std::shared_ptr<FakeMessageDetailServices> services, UserDefaults &defaults)
        : vm(std::move(services), defaults), asked(vm.toolbar(), &MessageToolbarModel::saveFileRequested),
          loaded(&vm, &MessageDetailViewModel::selectionLoaded)
    {
        // Comes last, when both spies are connected, so nothing the pane signals on taking the
        // state is missed.
        vm.useServices(stateViewServices(state));
    }
};

// Its banner scans take about a tenth of a second of a processor.
constexpr qsizetype scannedBodySize = 100 * 1024;

} // namespace

// Qt Test runs the private slots as tests, calling init before each one and again before each data
// row. A slot whose name ends in _data supplies the rows of the test it is named after.
class MessageDetailViewModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> defaults;

private Q_SLOTS:
    // The settings have the same name in each test, so the keys that these tests depend on are
    // cleared first and no value carries over from an earlier one.
    void init()
    {
        defaults = std::make_unique<UserDefaults>(u"test.messageDetail"_s);
        for (const QString &key : {u"privacy.blockRemoteImages"_s, u"privacy.trustedImageDomains"_s,
                                   u"general.markAsReadDelay"_s})
            defaults->remove(key);
        // With no delay, a test can wait for the read mark right after a load. Tests that don't
        // want it set 60 instead, before they build the view model.
        defaults->set(u"general.markAsReadDelay"_s, 0);
    }

    // The blocked-images banner speaks only of images the body names and
    // "Load Images" would show; images over plain http get their own word.
    void remoteImageNoticesFollowTheBody_data()
    {
        // Rows must match the column types exactly, since QTest checks the type of each value
        // streamed in. That is why the strings are wrapped in std::optional and the empty case is
        // a typed variable, not std::nullopt.
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("insecure");
        const std::optional<QString> none;
        QTest::newRow("plain text mail") << none << std::optional(u"See https://shop.example/a.png"_s) << false
                                         << false;
        QTest::newRow("https image") << std::optional(u"<img src=\"https://cdn.example/a.png\">"_s) << none << true
                                     << false;
        // An image over plain http raises only the insecure notice, because the banner's button
        // would not show it. The upper-case tag and single quotes check that matching depends on
        // neither.
        QTest::newRow("http image only") << std::optional(u"<IMG SRC='http://cdn.example/a.png'>"_s) << none << false
                                         << true;
        // One srcset names an http and an https candidate, so both notices are due from a single
        // attribute.
        QTest::newRow("both") << std::optional(u"<img srcset=\"http://a.example/1.png 1x, https://a.example/2.png 2x\">"_s)
                              << none << true << true;
        QTest::newRow("css background") << std::optional(u"<td style=\"background:url('https://a.example/b.png')\">x</td>"_s)
                                        << none << true << false;
        // An image address in a link's text, or an https link target, loads nothing by itself and
        // must not raise the banner.
        QTest::newRow("links and text only")
            << std::optional(u"<a href=\"https://shop.example/\">https://shop.example/x.png</a>"_s) << none << false
            << false;
        // A one by one pixel image is taken out of the body, so nothing is left for the button to
        // load.
        QTest::newRow("tracking pixel only, removed")
            << std::optional(u"<p>Hi</p><img src=\"https://t.example/p.gif\" width=\"1\" height=\"1\">"_s) << none
            << false << false;
        // A cid: address names a part of the same mail, so it is not remote.
        QTest::newRow("inline part") << std::optional(u"<img src=\"cid:logo@shop.example\">"_s) << none << false
                                     << false;
        // The https poster accounts for the banner and the unquoted http background for the
        // insecure notice, so both attributes have to be recognised for the row to pass.
        QTest::newRow("poster and background, any case")
            << std::optional(u"<p>a</p><VIDEO POSTER=\"https://v.example/p.jpg\"></video><TABLE Background=http://b.example/t.png>"_s)
            << none << true << true;
    }
    void remoteImageNoticesFollowTheBody()
    {
        QFETCH(std::optional<QString>, html);
        QFETCH(std::optional<QString>, text);
        QFETCH(bool, banner);
        QFETCH(bool, insecure);
        auto services = std::make_shared<FakeMessageDetailServices>();
        services->messages.insert(u"R"_s, detailMessage(u"R"_s, html, text));
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        // The folder is set before the selection, so the load already knows whether it is in an
        // unsafe folder.
        vm.setSelectedFolderPath(u"acc/INBOX"_s);
        vm.setSelectedMessageIDs({u"R"_s});
        QTRY_COMPARE(loaded.size(), 1);
        // The key was removed in init, so this also fixes the default: remote images are blocked
        // while the setting holds nothing.
        QVERIFY(vm.body()->blockRemoteImages());
        QCOMPARE(vm.body()->showsRemoteImagesBanner(), banner);
        QCOMPARE(vm.body()->hasInsecureImages(), insecure);
        // Loading the images answers the banner but doesn't alter the body, so the insecure notice
        // has to stay as it was. In the "both" row the banner goes from true to false while the
        // other stays true.
        vm.body()->loadImagesOnce();
        QVERIFY(!vm.body()->showsRemoteImagesBanner());
        QCOMPARE(vm.body()->hasInsecureImages(), insecure);
    }

    void loadsStoredBodiesAndDecidesImages()
    {
        // H has both bodies and T only text. T also carries the stored permission to load images.
        auto services = std::make_shared<FakeMessageDetailServices>();
        services->messages.insert(u"H"_s, detailMessage(u"H"_s, u"<b>rich</b>"_s, u"plain"_s));
        services->messages.insert(u"T"_s, detailMessage(u"T"_s, std::nullopt, u"a & b"_s));
        services->imagesAllowed.insert(u"T"_s);
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);

        vm.setSelectedFolderPath(u"acc/INBOX"_s);
        vm.setSelectedMessageIDs({u"H"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(vm.contentState(), u"single"_s);
        // With both bodies stored, the HTML one is shown and the text is left aside.
        QCOMPARE(vm.body()->bodyHTML(), u"<b>rich</b>"_s);
        QCOMPARE(vm.header()->subject(), u"Subject H"_s);
        QVERIFY(vm.body()->blockRemoteImages());
        // A stored body must not cause a trip to the server.
        QVERIFY(services->fetchRequests.isEmpty());
        // Waited for rather than compared at once, because the read mark may be written after
        // selectionLoaded.
        QTRY_COMPARE(services->markedRead, QStringList{u"H"_s});

        vm.setSelectedMessageIDs({u"T"_s});
        QTRY_COMPARE(loaded.size(), 2);
        // Plain text is escaped before it is wrapped in a paragraph, so the ampersand becomes an
        // entity and text can't turn into markup.
        QCOMPARE(vm.body()->bodyHTML(), u"<p>a &amp; b</p>"_s);
        QVERIFY(vm.body()->imagesLoadedForCurrentMessage()); // the stored flag

        // In an unsafe folder the stored flag does not count.
        vm.setSelectedMessageIDs({});
        vm.setSelectedFolderPath(u"acc/Junk"_s);
        vm.setSelectedMessageIDs({u"T"_s});
        // Two more than the 2 counted before: the emptied selection ends as a load too, and T in
        // the new folder is the other. Waiting for 3 could stop before T is read again.
        QTRY_COMPARE(loaded.size(), 4);
        QVERIFY(!vm.body()->imagesLoadedForCurrentMessage());
        QVERIFY(vm.body()->isUnsafeFolder() && vm.body()->blockRemoteImages());
        vm.body()->loadImagesOnce();
        QVERIFY(!vm.body()->blockRemoteImages());
        // Exactly one entry: the user's action writes the permission, while the earlier load,
        // which only applied the stored flag, wrote nothing.
        QTRY_COMPARE(services->persistedImages, QStringList{u"T"_s});

        // A star change elsewhere reaches the shown message only.
        vm.setStarUpdateToken({{u"H"_s, true}});
        QVERIFY(!vm.header()->isStarred());
        // The update covers several messages, and the shown one takes its own value. T is starred
        // although H is cleared in the same map.
        vm.setStarUpdateToken({{u"T"_s, true}, {u"H"_s, false}});
        QVERIFY(vm.header()->isStarred());

        vm.setSelectedMessageIDs({u"H"_s, u"T"_s});
        QCOMPARE(vm.contentState(), u"multiple"_s);
        QCOMPARE(vm.header()->subject(), u"Subject T"_s); // fields stay from the last load
    }

    // The pane's view model destroyed while the shown message's account is
    // read: the read's return touches nothing of it.
    void destroyedWhileTheAccountIsRead()
    {
        // There is no spy here, as the view model is gone before its load could end.
        auto services = std::make_shared<FakeMessageDetailServices>();
        services->messages.insert(u"A"_s, detailMessage(u"A"_s, u"<p>a</p>"_s));
        AsyncResult<void> accountRead;
        services->accountGate = accountRead;
        auto vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        vm->setSelectedMessageIDs({u"A"_s});
        // Wait until the load is really suspended in the account read. Destroying the view model
        // earlier would test a different moment.
        QTRY_COMPARE(services->accountReads, 1);
        vm.reset();
        // Opening the gate resumes the read with its view model gone. The drain that follows lets
        // the resumed task run to its end inside this test, so that a touch of the destroyed
        // object would happen here.
        accountRead.setValue();
        QVERIFY(test::drainDetachedTasks());
    }

    // The comments show below the body only while the pane's toggle, the
    // user's switch and a thread all hold; every message shown starts with
    // the toggle off.
    void commentsNeedTheToggleTheSwitchAndAThread()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        Message threaded = detailMessage(u"A"_s, u"<p>a</p>"_s);
        threaded.threadID = u"thread-1"_s;
        services->messages.insert(u"A"_s, threaded);
        services->messages.insert(u"B"_s, detailMessage(u"B"_s, u"<p>b</p>"_s));
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        const QString flagKey = u"orvane.feature.team_comments"_s;
        defaults->remove(flagKey);

        // The toggle is on and the switch is on by default, so the missing thread alone keeps the
        // comments hidden.
        vm.thread()->setShowComments(true);
        QVERIFY(vm.thread()->teamCommentsEnabled()); // on while the key holds nothing
        QVERIFY(!vm.thread()->showsComments());      // no thread yet

        vm.setSelectedMessageIDs({u"A"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(vm.thread()->currentThreadID(), u"thread-1"_s);
        // The toggle set before the selection is off again, because loading a message resets it.
        QVERIFY(!vm.thread()->showComments());
        vm.thread()->setShowComments(true);
        QVERIFY(vm.thread()->showsComments());
        // The switch is read from the settings as they stand, without a reload. Turning it off
        // hides the comments but leaves the toggle on, so turning it back on is enough to show
        // them again.
        defaults->set(flagKey, false);
        QVERIFY(!vm.thread()->teamCommentsEnabled() && !vm.thread()->showsComments());
        defaults->set(flagKey, true);
        QVERIFY(vm.thread()->showsComments());

        // A message outside a thread keys its comments by its own id.
        vm.setSelectedMessageIDs({u"B"_s});
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(vm.thread()->currentThreadID(), u"B"_s);
        QVERIFY(!vm.thread()->showComments() && !vm.thread()->showsComments());
        // The init slot does not clear this key, so the test removes it itself.
        defaults->remove(flagKey);
    }

    void findsTheMeetingLinksOfBothBodies()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        // The two bodies name different meetings, so finding both proves that neither body hides
        // the other.
        services->messages.insert(u"M"_s, detailMessage(u"M"_s, u"<a href=\"https://meet.google.com/abc\">Join</a>"_s,
                                                  u"Zoom: https://zoom.us/j/42 passcode 123456"_s));
        services->messages.insert(u"N"_s, detailMessage(u"N"_s, u"<p>none</p>"_s));
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);

        vm.setSelectedMessageIDs({u"M"_s});
        QTRY_COMPARE(loaded.size(), 1);
        // Read once through the meta-object property and, below, through the C++ accessor, so both
        // ways in are covered. The link from the plain text comes first, then the one from the
        // HTML.
        const QVariantList links = vm.banners()->property("meetingLinks").toList();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links[0].toMap().value(u"displayName"_s), u"Zoom"_s);
        QCOMPARE(vm.banners()->meetingLinks()[0].passcode, u"123456"_s);
        QCOMPARE(links[1].toMap().value(u"url"_s), u"https://meet.google.com/abc"_s);

        vm.setSelectedMessageIDs({u"N"_s});
        QTRY_COMPARE(loaded.size(), 2);
        // A message without links must clear those of the message before it.
        QVERIFY(vm.banners()->meetingLinks().isEmpty());
    }

    void missingBodyIsFetchedOnceAndOvertakenFetchesWriteNothing()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        Message first = detailMessage(u"A"_s, std::nullopt);
        // This snippet is raw MIME structure, unfit as a preview, so the pane shows its loading
        // text for A. B's snippet is readable and is shown instead while the fetch runs.
        first.snippet = u"--b\nContent-Type: text/plain\nshort"_s;
        services->messages.insert(u"A"_s, first);
        Message second = detailMessage(u"B"_s, std::nullopt);
        second.snippet = u"A readable preview of B"_s;
        services->messages.insert(u"B"_s, second);
        services->fetchOutcome.insert(u"A"_s, u"Body of A"_s);
        services->fetchOutcome.insert(u"B"_s, u"Body of B"_s);
        MessageDetailViewModel vm(services, *defaults);
        // Taken before any selection, so the later counts mean tasks started by this view model,
        // whatever was running already.
        const int before = orvane::runningDetachedTasks();

        vm.setSelectedMessageIDs({u"A"_s});
        QTRY_COMPARE(services->fetchRequests, QStringList{u"A"_s});
        QCOMPARE(vm.body()->bodyHTML(), u"<p>Loading\u2026</p>"_s);
        QVERIFY(vm.body()->isLoadingBody());

        vm.setSelectedMessageIDs({u"B"_s});
        QTRY_COMPARE(services->fetchRequests, (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(vm.body()->bodyHTML(), u"<p>A readable preview of B</p>"_s);
        // Both selections end (their banner scans come back from the pool)
        // while the two fetches are held.
        QTRY_COMPARE(orvane::runningDetachedTasks(), before + 2);
        // The first answer arrives late; its fetch runs to its end.
        services->release(0);
        // The count falling from before + 2 to before + 1 shows that A's fetch has run to its end.
        // Only then does an unchanged body prove that its answer was dropped and not merely late.
        QTRY_COMPARE(orvane::runningDetachedTasks(), before + 1);
        QCOMPARE(vm.body()->bodyHTML(), u"<p>A readable preview of B</p>"_s);
        // The end of the overtaken fetch must not clear the loading state that belongs to B.
        QVERIFY(vm.body()->isLoadingBody());
        services->release(1);
        QTRY_COMPARE(vm.body()->bodyHTML(), u"<p>Body of B</p>"_s);
        QVERIFY(!vm.body()->isLoadingBody());
        QVERIFY(!vm.body()->showBodyLoadError());
        // What "Show Original", translation, notes and reading aloud take is
        // the fetched body, not the preview.
        QCOMPARE(vm.body()->originalBodyHTML(), u"<p>Body of B</p>"_s);
        QCOMPARE(vm.body()->currentMessageBodyText(), u"Body of B"_s);
    }

    // In a conversation the tree stands in for the pane's renderer: the
    // body fetched for the shown message reaches the tree's row too.
    void aBodyFetchedInAConversationReachesTheTree()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        Message first = test::threadMail(u"a"_s, 0);
        Message shown = test::threadMail(u"b"_s, 10, u"a"_s);
        // Without its stored body, b has to be fetched when it is selected.
        shown.bodyHTML.reset();
        services->messages.insert(first.id, first);
        services->messages.insert(shown.id, shown);
        services->fetchOutcome.insert(u"b"_s, u"Tuesday at ten."_s);
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.setSelectedMessageIDs({u"b"_s});
        QTRY_COMPARE(loaded.size(), 1);
        ThreadTreeModel tree;
        // The tree is attached while the fetch is still held, so the body can only reach it as a
        // later change, not as part of what it reads at the start.
        tree.setSource(&vm);
        QCOMPARE(tree.rowCount(), 2);
        // Row 1 is the shown message, still without a body.
        QVERIFY(!tree.data(tree.index(1), ThreadTreeModel::HasBodyRole).toBool());

        services->release(0);
        QTRY_VERIFY(tree.data(tree.index(1), ThreadTreeModel::HasBodyRole).toBool());
        QCOMPARE(tree.data(tree.index(1), ThreadTreeModel::BodyHTMLRole).toString(), u"<p>Tuesday at ten.</p>"_s);
    }

    void failedFetchOffersRetryAndOnlyTheLastRetryCounts()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        services->messages.insert(u"C"_s, detailMessage(u"C"_s, std::nullopt));
        const QString sentence = u"Could not connect to account. Please check your network and try again."_s;
        // The fake treats an outcome starting with "ERR:" as a failure, and the rest of it is the
        // error text the pane should show.
        services->fetchOutcome.insert(u"C"_s, u"ERR:"_s + sentence);
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);

        vm.setSelectedMessageIDs({u"C"_s});
        QTRY_COMPARE(services->fetchRequests.size(), 1);
        // The selection itself ends (its banner scans come back from the
        // pool); only the fetches are counted below.
        QTRY_COMPARE(loaded.size(), 1);
        services->release(0);
        QTRY_VERIFY(vm.body()->showBodyLoadError());
        QCOMPARE(vm.body()->bodyLoadErrorText(), sentence);
        QCOMPARE(vm.body()->bodyHTML(), u"<p>(Message could not be loaded)</p>"_s);

        services->fetchOutcome.insert(u"C"_s, u"Now stored"_s);
        // A retry puts the pane back to loading at once, so the old error is gone before the new
        // request is answered.
        vm.body()->retryBodyLoad();
        QCOMPARE(vm.body()->bodyHTML(), u"<p>Loading\u2026</p>"_s);
        QVERIFY(!vm.body()->showBodyLoadError());
        // The second retry starts while the first is unanswered, which makes the first one stale.
        vm.body()->retryBodyLoad();
        // One request from the selection and two from the retries. Both retries must be registered
        // before they can be released by number.
        QTRY_COMPARE(services->fetchRequests.size(), 3);
        // Answers the first retry, overtaken by the second; that fetch ends.
        const int running = orvane::runningDetachedTasks();
        services->release(1);
        QTRY_COMPARE(orvane::runningDetachedTasks(), running - 1);
        // The first retry carried a good body, yet the pane still waits: only the answer to the
        // latest request may end the loading.
        QVERIFY(vm.body()->isLoadingBody());
        services->release(2);
        QTRY_COMPARE(vm.body()->bodyHTML(), u"<p>Now stored</p>"_s);
        QVERIFY(!vm.body()->isLoadingBody() && !vm.body()->showBodyLoadError());
        QCOMPARE(vm.body()->originalBodyHTML(), u"<p>Now stored</p>"_s);
        QCOMPARE(vm.body()->currentMessageBodyText(), u"Now stored"_s);
    }

    // Other work that keeps the processor busy slows the banners' scans of a
    // long body, but the pane's load (and its mark-as-read) still ends: the
    // scans run at a low priority, never one that waits for an idle
    // processor.
    void aBusyProcessorStillLetsTheLoadEnd()
    {
        QString html;
        // Whole paragraphs are added until the length reaches 102400 characters, so no tag is cut.
        // Each holds a time and a link, which gives the scans something to find all the way
        // through.
        while (html.size() < scannedBodySize)
            html += u"<p>Lunch on Friday at 12:30 at <a href=\"https://cafe.example/menu\">the cafe</a>.</p>"_s;
        auto services = std::make_shared<FakeMessageDetailServices>();
        services->messages.insert(u"L"_s, detailMessage(u"L"_s, html));
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);

        // Every thread of this process on one processor, two busy beside
        // the pane's.
        const OneProcessor pinned;
        // The threads start after the pinning and inherit it. Declared before the vector, the flag
        // also outlives the threads that read it.
        std::atomic<bool> stop = false;
        std::vector<std::thread> busy;
        for (int i = 0; i < 2; ++i)
            busy.emplace_back([&stop] {
                // Relaxed order is enough, as the flag guards no other data and the threads only
                // have to see it change in the end.
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        // The wait below returns from the function when it fails, so the threads are stopped by a
        // guard. Declared last, it runs first: the threads are joined before the vector goes,
        // since destroying a joinable std::thread ends the process, and before the processors are
        // given back.
        const auto stopBusy = qScopeGuard([&] {
            stop = true;
            for (std::thread &thread : busy)
                thread.join();
        });
        vm.setSelectedMessageIDs({u"L"_s});
        // The wait has a limit, which is what turns a scan that never gets the processor into a
        // failure.
        QTRY_COMPARE(loaded.size(), 1);
    }

    // Given the state, the pane follows its folder, selection and star
    // changes; once let go, none of them any more.
    void followsTheApplicationState()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto services = twoMessages();
        // The seen flag's trip to the server is the Dovecot suite's.
        defaults->set(u"general.markAsReadDelay"_s, 60);
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        // Set before the pane is given the state, so the pane has to take the present value on
        // attaching and not only later changes.
        state.setSelectedFolderPath(u"acc/Junk"_s);
        vm.useServices(stateViewServices(state));
        QCOMPARE(vm.accountManager(), &state.accountManager());
        QCOMPARE(vm.selectedFolderPath(), u"acc/Junk"_s);

        state.setSelectedMessageIDs({u"A"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(vm.header()->subject(), u"Subject A"_s);
        QVERIFY(vm.body()->isUnsafeFolder());
        state.signalStarUpdate({{u"A"_s, true}});
        QVERIFY(vm.header()->isStarred());

        // Empty services let the pane go. The state then moves to B and another folder, and the
        // pane must keep A and acc/Junk.
        vm.useServices({});
        state.setSelectedMessageIDs({u"B"_s});
        state.setSelectedFolderPath(u"acc/INBOX"_s);
        QCOMPARE(vm.selectedMessageIDs(), QStringList{u"A"_s});
        QCOMPARE(vm.selectedFolderPath(), u"acc/Junk"_s);
        // Lets the remaining tasks end while the view model and the state still exist.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // "View Mail Source" of a row's menu: the pane of the window whose
    // selection it made opens the raw-source sheet once that message is read
    // (at once when it is shown already); a request for a message the window
    // does not show, or one overtaken by another selection, opens nothing.
    void viewMailSourceOpensTheSheetOnceRead()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto services = twoMessages();
        defaults->set(u"general.markAsReadDelay"_s, 60);
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.useServices(stateViewServices(state));
        // Posts the request as the menu would, with the message id as the notification's object.
        auto ask = [](const QString &id) { NotificationCenter::defaultCenter().post(QString(orvShowRawSource), id); };
        MessageHeaderModel &header = *vm.header();

        state.setSelectedMessageIDs({u"A"_s});
        QTRY_COMPARE(loaded.size(), 1);
        ask(u"B"_s);
        QVERIFY(!header.showRawSource());

        AsyncResult<void> read;
        // Holds the read of the message itself, so the request below arrives when B is selected
        // but not yet read.
        services->messageGate = read;
        state.setSelectedMessageIDs({u"B"_s});
        ask(u"B"_s);
        QVERIFY(!header.showRawSource());
        read.setValue();
        QTRY_VERIFY(header.showRawSource());
        QVERIFY(header.rawSource().contains(u"Subject: Subject B\n"_s));

        header.setShowRawSource(false);
        ask(u"B"_s);
        // Compared without waiting: B is shown already, so the sheet opens within the post.
        QVERIFY(header.showRawSource());

        header.setShowRawSource(false);
        AsyncResult<void> overtaken;
        // The first gate is already open, so holding another read needs a new one.
        services->messageGate = overtaken;
        state.setSelectedMessageIDs({u"A"_s});
        ask(u"A"_s);
        state.setSelectedMessageIDs({u"B"_s});
        overtaken.setValue();
        // Both loads have to finish first. A check made sooner would pass even if A's request were
        // still going to open the sheet.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(!header.showRawSource());
        QTRY_COMPARE(vm.messageID(), u"B"_s);
    }

    // Export as EML writes the stored record, Save As the pane's HTML, each
    // only to the file the dialog answered for its request; failures reach
    // the state's transient error.
    void exportAndSaveAsWriteTheChosenFile()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        Message stored = detailMessage(u"E"_s, u"<p>stored</p>"_s, u"stored text"_s);
        // The colon and the slash are unfit for a file name. The suggested name has a dash for
        // each, "Re- a-b", while the header in the file keeps the subject as it is.
        stored.subject = u"Re: a/b"_s;
        services->messages.insert(u"E"_s, stored);
        defaults->set(u"general.markAsReadDelay"_s, 60);
        SavingPane pane(services, *defaults);
        // The names bind to the members of SavingPane in the order they are declared.
        auto &[env, state, vm, asked, loaded] = pane;
        QTemporaryDir dir;
        auto read = [](const QString &path) {
            QFile file(path);
            // A file that can't be opened gives a marker text, so a missing file differs from an
            // empty one in the comparisons.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };

        vm.toolbar()->exportEML(); // no selection: no dialog
        // The export runs as a task, so it has to end before the lack of a request means anything.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(asked.size(), 0);

        state.setSelectedMessageIDs({u"E"_s});
        QTRY_COMPARE(loaded.size(), 1);
        vm.toolbar()->exportEML();
        QTRY_COMPARE(asked.size(), 1);
        // The signal's arguments are the request number, the dialog's title, the suggested file
        // name and the name filters.
        QCOMPARE(asked[0][1].toString(), u"Export Email"_s);
        QCOMPARE(asked[0][2].toString(), u"Re- a-b.eml"_s);
        QCOMPARE(asked[0][3].toStringList(), QStringList());
        const QString eml = dir.filePath(u"out.eml"_s);
        vm.toolbar()->chooseSaveFile(asked[0][0].toInt(), QUrl::fromLocalFile(eml));
        const QByteArray written = read(eml);
        // The sender has no display name and the record no recipients, which leaves two spaces
        // after "From:" and an empty "To:". The lines end in CRLF as mail requires.
        QVERIFY(written.startsWith("From:  <news@shop.example>\r\nTo: \r\nSubject: Re: a/b\r\n"));
        QVERIFY(written.contains("\r\n\r\nstored text\r\n") && written.contains("\r\n\r\n<p>stored</p>\r\n"));
        // An answered request is spent.
        QFile::remove(eml);
        vm.toolbar()->chooseSaveFile(asked[0][0].toInt(), QUrl::fromLocalFile(eml));
        QVERIFY(!QFile::exists(eml));

        vm.toolbar()->saveBodyAs();
        // Compared at once, unlike the export: the HTML is already in the pane, so the request is
        // made within the call.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[1][2].toString(), u"Re- a-b.html"_s);
        QVERIFY(asked[1][3].toStringList().constFirst().contains(u"*.html"_s));
        vm.toolbar()->cancelSaveFile(asked[1][0].toInt());
        // A cancelled request is spent like an answered one, so a file chosen for it later is not
        // written.
        vm.toolbar()->chooseSaveFile(asked[1][0].toInt(), QUrl::fromLocalFile(dir.filePath(u"cancelled.html"_s)));
        QVERIFY(!QFile::exists(dir.filePath(u"cancelled.html"_s)));
        vm.toolbar()->saveBodyAs();
        vm.toolbar()->chooseSaveFile(asked[2][0].toInt(), QUrl::fromLocalFile(dir.filePath(u"body.html"_s)));
        QCOMPARE(read(dir.filePath(u"body.html"_s)), QByteArray("<p>stored</p>"));

        // A folder where the file should go is not a folder.
        const QString blocked = dir.filePath(u"body.html/inside.html"_s);
        vm.toolbar()->saveBodyAs();
        vm.toolbar()->chooseSaveFile(asked[3][0].toInt(), QUrl::fromLocalFile(blocked));
        QCOMPARE(state.transientError().value_or(QString()), u"Could not save the message content."_s);
        vm.toolbar()->exportEML();
        // The fifth request: export, cancelled save, written save, blocked save, and now this
        // export, which is number 4 counting from 0.
        QTRY_COMPARE(asked.size(), 5);
        vm.toolbar()->chooseSaveFile(asked[4][0].toInt(), QUrl::fromLocalFile(blocked));
        QVERIFY(state.transientError().value_or(QString()).startsWith(u"Export failed: "_s));
        // The message must go on after the prefix, so the reason for the failure is there,
        // whatever its wording on the system.
        QVERIFY(state.transientError().value_or(QString()).size() > u"Export failed: "_s.size());

        services->fetchMessageError = u"database is locked"_s;
        vm.toolbar()->exportEML();
        QTRY_COMPARE(state.transientError().value_or(QString()), u"Export failed: database is locked"_s);
        // The record couldn't be read, so no dialog was asked for and the count stays at 5.
        QCOMPARE(asked.size(), 5);
        vm.useServices({});
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // A message with attachments goes out as its whole source, attachments
    // and all; without a source to be had (none, or the server failed) as
    // the record's text.
    void exportOfAMessageWithAttachmentsWritesItsSource()
    {
        auto services = std::make_shared<FakeMessageDetailServices>();
        const QByteArray source = "Subject: scans\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                  "Content-Type: text/plain\r\n\r\nstored text\r\n--b\r\n"
                                  "Content-Type: application/pdf; name=\"scan.pdf\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
        // Three records alike but for their source: "kept" has one, "none" has no entry, and
        // "failing" gets an error from the fake.
        for (const QString &id : {u"kept"_s, u"none"_s, u"failing"_s}) {
            Message stored = detailMessage(id, u"<p>stored</p>"_s, u"stored text"_s);
            stored.hasAttachments = true;
            stored.attachmentCount = 1;
            services->messages.insert(id, stored);
        }
        services->sources.insert(u"kept"_s, source);
        services->sources.insert(u"failing"_s, "ERR:server unreachable");
        defaults->set(u"general.markAsReadDelay"_s, 60);
        SavingPane pane(services, *defaults);
        auto &[env, state, vm, asked, loaded] = pane;
        QTemporaryDir dir;
        const QList<QPair<QString, bool>> cases{{u"kept"_s, true}, {u"none"_s, false}, {u"failing"_s, false}};
        for (const auto &[id, asSource] : cases) {
            state.setSelectedMessageIDs({id});
            // Each round adds one load and then one request. In the second round one request
            // exists, so the wait is for 2 loads, and then for 2 requests.
            QTRY_COMPARE(loaded.size(), asked.size() + 1);
            vm.toolbar()->exportEML();
            QTRY_COMPARE(asked.size(), loaded.size());
            const QString path = dir.filePath(id + u".eml"_s);
            vm.toolbar()->chooseSaveFile(asked.last()[0].toInt(), QUrl::fromLocalFile(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray written = file.readAll();
            if (asSource)
                QCOMPARE(written, source);
            else
                QVERIFY2(written.contains("\r\n\r\nstored text\r\n"), written.constData());
        }
        // Falling back to the record's text is no failure to the user, even when the server gave
        // an error.
        QVERIFY(!state.transientError());
        vm.useServices({});
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    void failureTextIsEscaped()
    {
        class Failing final : public FakeMessageDetailServices {
        public:
            orvane::Task<std::optional<Message>> fetchMessage(QString) override
            {
                throw GenericError(u"bad <img src=x> row"_s);
                // Never reached, but it makes the function a coroutine. The exception then comes
                // out where the task is awaited, as with a real failed read, and not from the call
                // itself.
                co_return std::nullopt;
            }
        };
        auto services = std::make_shared<Failing>();
        MessageDetailViewModel vm(services, *defaults);
        vm.setSelectedMessageIDs({u"X"_s});
        QTRY_COMPARE(vm.header()->subject(), u"Error loading message"_s);
        // The error text goes into the body as HTML, so its angle brackets must arrive as entities
        // and not as an image tag.
        QCOMPARE(vm.body()->bodyHTML(), u"<p>Failed to load message: bad &lt;img src=x&gt; row</p>"_s);
    }

    // "View Raw Source" shows whatever the header holds: once a message's
    // header is up, the source is that message's, while the rest of it is
    // still read and when a later read fails.
    void rawSourceFollowsTheShownMessage()
    {
        class FailingAttachments final : public FakeMessageDetailServices {
        public:
            orvane::Task<QList<StoredAttachment>> fetchAttachments(QString messageID) override
            {
                // Only C fails, and only after its message has been read, so its header is known
                // when the load breaks off.
                if (messageID == u"C"_s)
                    throw GenericError(u"attachments unreadable"_s);
                co_return {};
            }
        };
        auto services = std::make_shared<FailingAttachments>();
        for (const QString &id : {u"A"_s, u"B"_s, u"C"_s})
            services->messages.insert(id, detailMessage(id, std::nullopt, u"body of "_s + id));
        MessageDetailViewModel vm(services, *defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.setSelectedMessageIDs({u"A"_s});
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(vm.header()->rawSource().contains(u"body of A"_s));

        AsyncResult<void> accountRead;
        // Holds B's load after its header is set, so the source can be checked halfway through.
        services->accountGate = accountRead;
        vm.setSelectedMessageIDs({u"B"_s});
        QTRY_COMPARE(vm.header()->subject(), u"Subject B"_s);
        QVERIFY2(vm.header()->rawSource().contains(u"body of B"_s), qPrintable(vm.header()->rawSource()));
        accountRead.setValue();
        QTRY_COMPARE(loaded.size(), 2);

        vm.setSelectedMessageIDs({u"C"_s});
        QTRY_COMPARE(vm.header()->subject(), u"Error loading message"_s);
        // The subject now reads as an error, but the source is still that of C, neither empty nor
        // left over from B.
        QVERIFY2(vm.header()->rawSource().contains(u"body of C"_s), qPrintable(vm.header()->rawSource()));
        QVERIFY(test::drainDetachedTasks());
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc is included below,
// after the definition it depends on.
ORVANE_TEST_CLASS(MessageDetailViewModelTests)
#include "MessageDetailViewModelTests.moc"
