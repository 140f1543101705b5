/*
 * Drives the reading pane's view model against fake services and checks what the header and
 * banners show, what they write and what they log. A typical test stores messages in the fake,
 * calls show() to select one and wait for its load, acts on the header or banners, then compares
 * the visible state with the calls the fake recorded. init() builds fresh fixtures for each run,
 * and cleanup() waits for detached tasks before taking them down. Switches on the fake hold or
 * fail a request, which makes the states in between observable. A test that needs platform hooks
 * must install them before show().
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "FakeMessageDetailServices.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using test::FakeMessageDetailServices;
using test::awaitTask;

// The order of the labels matters: the chip test compares against INBOX, Work, News. The HTML body
// is set even when `html` is a null string, so a test that needs an absent body resets the field
// afterwards.
Message message(const QString &id, const QString &html, std::optional<QString> text = std::nullopt)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromAddress = u"news@shop.example"_s;
    m.subject = u"Subject "_s + id;
    m.bodyHTML = html;
    m.bodyText = std::move(text);
    m.labels = {u"INBOX"_s, u"Work"_s, u"News"_s};
    m.date = QDateTime(QDate(2026, 1, 2), QTime(8, 0));
    return m;
}

// The assignee can be absent or an empty string; the tests use both for a message that nobody
// holds.
MessageAssignment assignment(const QString &id, const QString &messageID, std::optional<QString> assignee,
                             AssignmentStatus status = AssignmentStatus::open)
{
    MessageAssignment a;
    a.id = id;
    a.messageID = messageID;
    a.sharedInboxID = u"inbox-1"_s;
    a.assigneeID = std::move(assignee);
    a.status = status;
    return a;
}

Account account(const QString &id, const QString &email)
{
    Account a;
    a.id = id;
    a.email = email;
    return a;
}

// A multipart/mixed message with `parts` one-line text attachments, each
// `depth` multipart levels down.
QByteArray partsMessage(int parts, int depth)
{
    QByteArray raw = "From: a@example.org\r\nSubject: many\r\nMIME-Version: 1.0\r\n";
    QByteArray closing;
    // Each pass adds the multipart header of one level and opens its first part, so the next
    // Content-Type line written becomes the header of that part. With depth 0 the header for
    // boundary p directly continues the message headers.
    for (int level = 0; level < depth; ++level) {
        const QByteArray boundary = "d" + QByteArray::number(level);
        raw += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
        // Prepending closes the inner levels first: for depth 2 the result closes d1 and then d0.
        closing.prepend("\r\n--" + boundary + "--\r\n");
    }
    raw += "Content-Type: multipart/mixed; boundary=p\r\n\r\n--p\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
    for (int n = 1; n <= parts; ++n)
        raw += "--p\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"f" + QByteArray::number(n)
            + ".txt\"\r\n\r\nline " + QByteArray::number(n) + "\r\n";
    return raw + "--p--\r\n" + closing;
}

} // namespace

// The reading pane's read, pin and label actions and its banners, over the
// in-memory services and a real application state for its hooks, accounts
// and failure line.
class MessageDetailBannersTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<test::DesktopState> state;
    // Shared with the view model, so a test can change answers, hold requests and set failures
    // while the pane is running.
    std::shared_ptr<FakeMessageDetailServices> services;
    std::unique_ptr<MessageDetailViewModel> vm;
    // Records selectionLoaded, whose first argument is the ID of the loaded message; show() relies
    // on it.
    std::unique_ptr<QSignalSpy> loaded;
    // URLs passed to LinkHandler during the test, in order. The opener set in init() collects them
    // here, so no browser or mail program is started.
    QList<QUrl> opened;

    void show(const QString &id)
    {
        // Counting from here makes the wait ask for a new signal; an earlier load of the same
        // message would otherwise satisfy it at once. The ID check skips the late signal of a
        // different message.
        const qsizetype before = loaded->size();
        vm->setSelectedMessageIDs({id});
        QTRY_VERIFY(loaded->size() > before && loaded->constLast().value(0).toString() == id);
    }
    // Waits for the detached tasks to run out. A request that is still held counts as running, so
    // a test has to lift its holds before it calls this.
    void settle() { QTRY_COMPARE(runningDetachedTasks(), 0); }
    // The pane follows a state built with these hooks in place of the first
    // one (a state's hooks are fixed when it is built); before show().
    void useHooks(AppState::PlatformHooks hooks)
    {
        // The new state is built and the pane pointed at it before `state` is assigned, because
        // that assignment destroys the old state the pane was following until then.
        auto next = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(), std::move(hooks));
        vm->useServices(stateViewServices(*next));
        state = std::move(next);
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<test::TestEnvironment>();
        defaults = std::make_unique<UserDefaults>(u"test.messageDetailBanners"_s);
        // Clears the settings that tests in this class change, so that a stored value cannot
        // decide the result of a later one.
        for (const QString &key : {u"general.markAsReadDelay"_s, u"blockTrackingPixels"_s,
                                   u"calendar.preferredApp"_s})
            defaults->remove(key);
        // The tests about marking as read remove or overwrite this value; the others run with it.
        defaults->set(u"general.markAsReadDelay"_s, 60);
        // Built without hooks. The "no hook" calendar row depends on that.
        state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        services = std::make_shared<FakeMessageDetailServices>();
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        // The pane follows the state's selection; the tests select on the
        // pane itself, so the state is only there for its hooks and lines.
        vm->useServices(stateViewServices(*state));
        // Created before the first selection, so no load goes unrecorded.
        loaded = std::make_unique<QSignalSpy>(vm.get(), &MessageDetailViewModel::selectionLoaded);
        opened.clear();
        LinkHandler::setOpener([this](const QUrl &url) { opened.append(url); });
    }
    void cleanup()
    {
        // Must come first: the running tasks may still use the pane, the state and the opener,
        // which the next lines take away.
        settle();
        LinkHandler::setOpener(nullptr);
        loaded.reset();
        // The pane goes before the state whose services it uses. The spy on the pane has already
        // gone by then.
        vm.reset();
        state.reset();
        defaults->remove(u"general.markAsReadDelay"_s);
        defaults->remove(u"blockTrackingPixels"_s);
        defaults->remove(u"calendar.preferredApp"_s);
    }

    // --- Read, pin and labels.

    void markAsReadWaitsForTheDelay_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<bool>("waits");
        // A missing value and one that is not a number both fall back to the default wait, while
        // zero and negative numbers mark the message at once.
        QTest::newRow("unset") << QVariant() << true;
        QTest::newRow("text") << QVariant(u"abc"_s) << true;
        QTest::newRow("zero") << QVariant(0) << false;
        QTest::newRow("negative") << QVariant(-1) << false;
    }
    void markAsReadWaitsForTheDelay()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, waits);
        services->messages.insert(u"A"_s, message(u"A"_s, u"<p>a</p>"_s));
        // The "unset" row has to remove the key, since init() has stored 60 there.
        if (stored.isValid())
            defaults->set(u"general.markAsReadDelay"_s, stored);
        else
            defaults->remove(u"general.markAsReadDelay"_s);
        // Started before the selection, so loading time counts too. That can only help the lower
        // bound of the waiting rows; the rows without a wait need load and marking together to
        // stay under 1450 ms.
        QElapsedTimer clock;
        clock.start();
        show(u"A"_s);
        QTRY_COMPARE(services->markedRead, QStringList{u"A"_s});
        if (waits)
            QVERIFY2(clock.elapsed() >= 1450, qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() < 1450, qPrintable(QString::number(clock.elapsed())));
    }

    void quickSuccessionMarksOnlyTheLast()
    {
        defaults->remove(u"general.markAsReadDelay"_s);
        for (const QString &id : {u"A"_s, u"B"_s, u"C"_s})
            services->messages.insert(id, message(id, u"<p>x</p>"_s));
        // The three selections follow one another without returning to the event loop, so no timer
        // can fire between them and each selection has to cancel or outdate the one before.
        vm->setSelectedMessageIDs({u"A"_s});
        vm->setSelectedMessageIDs({u"B"_s});
        vm->setSelectedMessageIDs({u"C"_s});
        QTRY_COMPARE_WITH_TIMEOUT(services->markedRead, QStringList{u"C"_s}, 10000);
        QTest::qWait(1600); // a stray timer of A or B would have fired by now
        // The whole list is compared, so a second marking of C would fail here as well.
        QCOMPARE(services->markedRead, QStringList{u"C"_s});
    }

    void pinFlipsAtOnceAndBackOnFailure()
    {
        services->messages.insert(u"A"_s, message(u"A"_s, u"<p>a</p>"_s));
        show(u"A"_s);
        // Collects the pin state at every messageChanged signal, so the list shows what a view
        // would have drawn, in order.
        QList<bool> seen;
        connect(vm.get(), &MessageDetailViewModel::messageChanged, this, [&] { seen.append(vm->header()->isPinned()); });

        awaitTask(vm->header()->togglePin());
        // One entry means that the flip was announced once, and that the store's success brought
        // no second change.
        QCOMPARE(seen, QList<bool>{true});
        QVERIFY(services->messages.value(u"A"_s).isPinned);

        seen.clear();
        // The message is pinned by now, so a failing toggle shows false first and then true again.
        services->failPin = true;
        test::LogRecorder log;
        awaitTask(vm->header()->togglePin());
        QCOMPARE(seen, (QList<bool>{false, true})); // flipped, then back
        QVERIFY(vm->header()->isPinned());
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetail"_s, u"Toggle pin failed: database is locked"_s), 1);
        // A failed pin goes to the log alone, unlike a failed label removal, which also sets the
        // state's error line.
        QVERIFY(!state->transientError());

        // Several selected: nothing changes, nothing is asked.
        seen.clear();
        vm->setSelectedMessageIDs({u"A"_s, u"B"_s});
        awaitTask(vm->header()->togglePin());
        QVERIFY(seen.isEmpty());
        // The two toggles made with one message selected; the call with two selected added none.
        QCOMPARE(services->pinToggles.size(), 2);
    }

    void failedLabelRemovalPutsTheChipBackLastOnce()
    {
        services->messages.insert(u"A"_s, message(u"A"_s, u"<p>a</p>"_s));
        show(u"A"_s);
        vm->header()->removeLabel(u"News"_s);
        // Checked before settle(): the chip is gone at once, while the stored message is compared
        // after the task has ended.
        QCOMPARE(vm->header()->labels(), (QStringList{u"INBOX"_s, u"Work"_s}));
        settle();
        QCOMPARE(services->messages.value(u"A"_s).labels, (QStringList{u"INBOX"_s, u"Work"_s}));

        services->failLabelRemoval = true;
        test::LogRecorder log;
        vm->header()->removeLabel(u"INBOX"_s);
        settle();
        // INBOX stood first and comes back at the end: [INBOX, Work] becomes [Work], then [Work,
        // INBOX].
        QCOMPARE(vm->header()->labels(), (QStringList{u"Work"_s, u"INBOX"_s}));
        QCOMPARE(state->transientError(), u"Failed to remove label: disk full"_s);
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetailView+Banners"_s, u"removeLabel failed: disk full"_s), 1);
        // A chip that is still there is not added a second time.
        awaitTask(vm->header()->persistLabelRemoval(u"Work"_s));
        // The call above skips removeLabel(), so the Work chip was still there when the removal
        // failed. Putting it back must check for it first, or Work would be listed twice.
        QCOMPARE(vm->header()->labels(), (QStringList{u"Work"_s, u"INBOX"_s}));
    }

    // --- Meeting and tracking banners.

    void meetingButtonsHandTheirOwnLinks()
    {
        QList<QUrl> handed;
        std::function<void(const OpenableMeetingLink &)> openLink;
        AppState::PlatformHooks hooks;
        // The hook forwards to `openLink`, which is empty at first. The test can therefore change
        // what happens to a link later, although the hooks of a state are fixed.
        hooks.openMeetingLink = [&](const OpenableMeetingLink &link) {
            if (openLink)
                openLink(link);
        };
        useHooks(std::move(hooks));
        // The Zoom link is in the plain text and the Meet link in the HTML, so both bodies have to
        // be searched. The checks below expect Zoom at index 0 and Meet at index 1.
        services->messages.insert(
            u"M"_s, message(u"M"_s, u"<p>Or <a href=\"https://meet.google.com/abc-defg-hij\">Meet</a></p>"_s,
                            u"Join https://zoom.us/j/123456789 now"_s));
        show(u"M"_s);
        const QVariantList links = vm->banners()->meetingLinksVariant();
        QCOMPARE(links.size(), 2);
        QCOMPARE(u"Join "_s + links[0].toMap().value(u"displayName"_s).toString(), u"Join Zoom"_s);
        QCOMPARE(u"Join "_s + links[1].toMap().value(u"displayName"_s).toString(), u"Join Google Meet"_s);

        vm->banners()->joinMeeting(0); // nothing to hand it to: nothing happens
        openLink = [&](const OpenableMeetingLink &link) {
            // A cast to a reference throws std::bad_cast if the link is of another type, so a
            // wrong type cannot pass unnoticed.
            handed.append(dynamic_cast<const DetectedMeetingLink &>(link).url);
        };
        // Joined in reverse, so that the expected list, Meet before Zoom, shows that the index
        // picks the link.
        vm->banners()->joinMeeting(1);
        vm->banners()->joinMeeting(0);
        QCOMPARE(handed, (QList<QUrl>{QUrl(u"https://meet.google.com/abc-defg-hij"_s),
                                      QUrl(u"https://zoom.us/j/123456789"_s)}));
    }

    void trackingBannerFlipsTheSetting()
    {
        // The 1 by 1 image is what makes this message count as tracked; N has no image.
        services->messages.insert(
            u"T"_s, message(u"T"_s, u"<p>Hi</p><img src=\"https://t.example/open/pixel.gif\" width=\"1\" height=\"1\">"_s));
        services->messages.insert(u"N"_s, message(u"N"_s, u"<p>No pixel</p>"_s));
        show(u"T"_s);
        QVERIFY(vm->banners()->hasTrackers());
        // Nothing is stored for blockTrackingPixels here, so an unset value means blocking.
        QCOMPARE(vm->banners()->trackingText(), u"Email tracking was blocked to preserve privacy."_s);
        QCOMPARE(vm->banners()->trackingButtonText(), u"Allow tracking"_s);
        // The texts change with the setting while the same message stays open; no reload is
        // needed. The tracker is still reported, now as detected and not as blocked.
        vm->banners()->toggleBlockTrackingPixels();
        QCOMPARE(defaults->boolValue(u"blockTrackingPixels"_s), false);
        QCOMPARE(vm->banners()->trackingText(), u"Email tracking detected."_s);
        QCOMPARE(vm->banners()->trackingButtonText(), u"Block tracking"_s);

        show(u"N"_s);
        QVERIFY(!vm->banners()->hasTrackers());
    }

    // The parser lists up to its budget of parts and depth; a message past
    // either has the rest among its attachments as one entity, and the pane
    // says so. The attachments stored are those the parser gives.
    void unlistedPartsAreSaid_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("said");
        QTest::newRow("a few attachments") << 3 << 1 << false;
        // Each of these two rows breaks one limit alone: this one has 100 attachments more than
        // maxParts without extra nesting, the next a single attachment nested 4 levels deeper than
        // maxDepth.
        QTest::newRow("past the part budget") << MIMEParser::maxParts + 100 << 0 << true;
        QTest::newRow("past the depth") << 1 << MIMEParser::maxDepth + 4 << true;
    }
    void unlistedPartsAreSaid()
    {
        QFETCH(int, parts);
        QFETCH(int, depth);
        QFETCH(bool, said);
        const MIMEParser::ParsedMessage parsed = MIMEParser::parse(partsMessage(parts, depth));
        // Confirms first that the parser cut the message, so a failure further down points to the
        // pane and not to the input.
        QCOMPARE(parsed.cut, said);
        QList<FakeMessageDetailServices::StoredAttachment> stored;
        // The stored message is a plain one and says nothing about the cut, so the pane has to
        // learn of it from these attachments.
        for (const AttachmentDescriptor &part : parsed.attachments)
            stored.append({part.id, part.filename, part.mimeType, part.size, part.contentID, part.isInline});
        services->messages.insert(u"C"_s, message(u"C"_s, u"<p>Hello.</p>"_s));
        services->attachments.insert(u"C"_s, stored);
        services->messages.insert(u"P"_s, message(u"P"_s, u"<p>Plain</p>"_s));
        show(u"C"_s);
        QCOMPARE(vm->banners()->hasUnlistedParts(), said);
        // The entity that holds the rest is itself an item, so the list is as long as the one the
        // parser gave.
        QCOMPARE(vm->attachments()->items().size(), stored.size());
        QCOMPARE(MessageBannersModel::unlistedPartsText(),
                 u"This message has more parts than Orvane shows; the rest is offered as one attachment."_s);
        // The next message shown has none of it.
        show(u"P"_s);
        QVERIFY(!vm->banners()->hasUnlistedParts());
    }

    // A message opened before its body was fetched: the banners are found
    // again in the body that lands, by the first fetch or by Retry.
    void bannersComeWithTheFetchedBody_data()
    {
        QTest::addColumn<bool>("retried");
        QTest::newRow("first fetch") << false;
        QTest::newRow("retry") << true;
    }
    void bannersComeWithTheFetchedBody()
    {
        QFETCH(bool, retried);
        // The prefix tells the fake how the fetch ends: "HTML:" delivers the markup after it,
        // "ERR:" fails with the text after it. The body contains something for three banners: an
        // event, a meeting link and a tracking pixel.
        const QString body =
            u"HTML:<p>Planning on January 5, 2026 from 9:00 AM - 10:00 AM</p><p>Location: Room 4</p>"
            "<p>Join https://zoom.us/j/123456789</p>"
            "<img src=\"https://t.example/open/pixel.gif\" width=\"1\" height=\"1\">"_s;
        Message bare = message(u"L"_s, QString());
        // The helper stored an empty HTML body. It has to be absent for the pane to treat the
        // message as not fetched yet.
        bare.bodyHTML.reset();
        bare.snippet = u"Planning"_s;
        services->messages.insert(u"L"_s, bare);
        services->fetchOutcome.insert(u"L"_s, retried ? u"ERR:timed out"_s : body);
        show(u"L"_s);
        QVERIFY(!vm->banners()->hasTrackers());
        QVERIFY(vm->banners()->meetingLinksVariant().isEmpty());
        QVERIFY(!vm->banners()->hasExtractedEvent());
        // Index of the fetch to release. Without a retry that is 0; with one, fetch 0 is released
        // to fail and the retry is fetch 1.
        int call = 0;
        if (retried) {
            services->release(call++);
            QTRY_VERIFY(vm->body()->showBodyLoadError());
            // Changed before the retry is started, so that the second fetch finds the real body in
            // place of the error.
            services->fetchOutcome.insert(u"L"_s, body);
            vm->body()->retryBodyLoad();
        }
        services->release(call);
        QTRY_VERIFY(vm->banners()->hasTrackers());
        QTRY_COMPARE(vm->banners()->meetingLinksVariant().size(), 1);
        QVERIFY(vm->banners()->hasExtractedEvent());
        QCOMPARE(vm->banners()->eventLocation(), u"Room 4"_s);
        settle();
        // The placeholder's own scan, however late it ends, does not take them back.
        QVERIFY(vm->banners()->hasTrackers());
        QVERIFY(vm->banners()->hasExtractedEvent());
    }

    // --- Mailing-list banner (the request itself: the integration suite).

    void unsubscribeChoosesItsWay_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("answer"); // 0: the request fails; -1: the host is refused
        QTest::addColumn<bool>("posts");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("opens");
        const QString both = u"<mailto:leave@shop.example>, <https://shop.example/u>"_s;
        // Only the 2xx answer counts as unsubscribed. A 4xx, a redirect and a failed request fall
        // back to opening the web link from the header.
        QTest::newRow("2xx") << both << 204 << true << u"Unsubscribed"_s << QString();
        QTest::newRow("4xx") << both << 400 << true << u"Opened in browser"_s << u"https://shop.example/u"_s;
        QTest::newRow("redirect") << both << 302 << true << u"Opened in browser"_s << u"https://shop.example/u"_s;
        QTest::newRow("failure") << both << 0 << true << u"Opened in browser"_s << u"https://shop.example/u"_s;
        // A refused host must not be opened in the browser either, so the mailto link takes over.
        // In the next row there is none, and nothing is opened.
        QTest::newRow("refused host, mailto") << both << -1 << true << u"Opened in browser"_s
                                              << u"mailto:leave@shop.example"_s;
        QTest::newRow("refused host only") << u"<https://shop.example/u>"_s << -1 << true
                                           << u"No unsubscribe link found"_s << QString();
        QTest::newRow("mailto only") << u"<mailto:leave@shop.example>"_s << 204 << false << u"Opened in browser"_s
                                     << u"mailto:leave@shop.example"_s;
    }
    void unsubscribeChoosesItsWay()
    {
        QFETCH(QString, header);
        QFETCH(int, answer);
        QFETCH(bool, posts);
        QFETCH(QString, result);
        QFETCH(QString, opens);
        Message m = message(u"L"_s, u"<p>News</p>"_s);
        m.listUnsubscribeHeader = header;
        services->messages.insert(u"L"_s, m);
        // The number becomes one of three outcomes: 0 makes the request fail, -1 gives {true,
        // nullopt} for a refused host, and 204 gives {false, 204}.
        if (answer == 0)
            services->oneClickFails = true;
        else
            services->oneClickAnswer = OneClickUnsubscribeAnswer{answer < 0, answer > 0 ? std::optional(answer)
                                                                                        : std::nullopt};
        show(u"L"_s);
        test::LogRecorder log;
        // Holding the request keeps it from ending before the busy state is checked. With a mailto
        // link alone no request is made, so the button is not busy even now.
        services->holdOneClick = true;
        vm->banners()->startUnsubscribe();
        QCOMPARE(vm->banners()->isUnsubscribing(), posts); // a request keeps the button busy
        services->holdOneClick = false;
        QTRY_VERIFY(!vm->banners()->isUnsubscribing());
        QCOMPARE(vm->banners()->unsubscribeResultText(), result);
        // One request at most: the fallbacks do not post a second time.
        QCOMPARE(services->oneClickRequests.size(), posts ? 1 : 0);
        QCOMPARE(opened, opens.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opens)});
        // Only a request that fails outright is logged as an error. A refused host or a 4xx is an
        // ordinary answer and leaves no line.
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetailView+Banners"_s, u"Unhandled error in MessageDetailView+Banners: "_s),
                 answer == 0 ? 1 : 0);

        // The next message shown starts with the button again.
        services->messages.insert(u"M"_s, m);
        // M carries the same unsubscribe header as L, so the result has to be cleared by the
        // change of message and not by a lack of links.
        show(u"M"_s);
        QCOMPARE(vm->banners()->unsubscribeResultKind(), QString());
    }

    void bodyLinkOpensWithoutARequest()
    {
        services->messages.insert(
            u"B"_s, message(u"B"_s, u"<a href=\"https://shop.example/leave?id=7\">Unsubscribe</a>"_s));
        // The fake would answer a request with success, so one sent by mistake would change the
        // result as well as the list of requests.
        services->oneClickAnswer = OneClickUnsubscribeAnswer{false, 204};
        show(u"B"_s);
        awaitTask(vm->banners()->performUnsubscribe());
        QVERIFY(services->oneClickRequests.isEmpty());
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://shop.example/leave?id=7"_s)});
        // The kind is an identifier, separate from the text "Opened in browser" that is shown.
        QCOMPARE(vm->banners()->unsubscribeResultKind(), u"openedInBrowser"_s);
    }

    // --- Calendar-event banner.

    void calendarBannerShowsTheEvent_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("place");
        // Start and end are joined by an en dash in the banner, although the message has a hyphen.
        QTest::newRow("timed") << u"Planning on January 5, 2026 from 9:00 AM - 10:00 AM\nLocation: Room 4"_s
                               << u"9:00 AM \u2013 10:00 AM"_s << u"Room 4"_s;
        QTest::newRow("all day") << u"Picnic on January 5, 2026\nLocation: Riverside Park"_s << u"All day"_s
                                 << u"Riverside Park"_s;
    }
    void calendarBannerShowsTheEvent()
    {
        QFETCH(QString, body);
        QFETCH(QString, time);
        QFETCH(QString, place);
        services->messages.insert(u"E"_s, message(u"E"_s, QString(), body));
        // Leaves the plain text as the sole body, so the event has to be found there.
        services->messages[u"E"_s].bodyHTML.reset();
        show(u"E"_s);
        QVERIFY(vm->banners()->hasExtractedEvent());
        // January 5, 2026 is a Monday; the weekday is worked out from the date, as neither text
        // mentions it.
        QCOMPARE(vm->banners()->eventWeekday(), u"Mon"_s);
        QCOMPARE(vm->banners()->eventDayOfMonth(), u"5"_s);
        QCOMPARE(vm->banners()->eventTimeText(), time);
        QCOMPARE(vm->banners()->eventDayText(), u"Mon, Jan 5"_s);
        QCOMPARE(vm->banners()->eventLocation(), place);
    }

    void allDayWithoutAPlaceShowsNoBanner()
    {
        // A date with neither time nor place is not enough for a banner. The "all day" row above
        // has a place, and the "Call on" messages below have a time; either one suffices.
        services->messages.insert(u"P"_s, message(u"P"_s, u"<p>See you on January 5, 2026.</p>"_s));
        show(u"P"_s);
        QVERIFY(!vm->banners()->hasExtractedEvent());
    }

    void addingMapsTheHooksAnswers_data()
    {
        // The kind travels as an int so that -1 can mean no hook; the hook casts it back to
        // CalendarAddResult::Kind.
        QTest::addColumn<int>("hook"); // -1: none; else a CalendarAddResult::Kind
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("logged");
        // Without a hook the banner supplies its own failure text. Of the three failing rows,
        // "failed" alone is logged; a denied access is shown but not logged.
        QTest::newRow("no hook") << -1 << u"failed"_s << u"Calendar handler not configured"_s << 0;
        QTest::newRow("success") << int(CalendarAddResult::Kind::success) << u"saved"_s << QString() << 0;
        QTest::newRow("failed") << int(CalendarAddResult::Kind::failed) << u"failed"_s << u"Store refused"_s << 1;
        QTest::newRow("denied") << int(CalendarAddResult::Kind::accessDenied) << u"failed"_s << u"Store refused"_s
                                << 0;
    }
    void addingMapsTheHooksAnswers()
    {
        QFETCH(int, hook);
        QFETCH(QString, status);
        QFETCH(QString, failure);
        QFETCH(int, logged);
        services->messages.insert(u"E"_s, message(u"E"_s, u"<p>Call on January 5, 2026 at 9:00 AM</p>"_s));
        QList<ExtractedCalendarEvent> added;
        if (hook >= 0) {
            AppState::PlatformHooks hooks;
            // The coroutine reads its captures again after the sleep, so the hook object kept by
            // the state must outlive it. The settle() below waits for that end.
            hooks.addToCalendar = [&, hook](ExtractedCalendarEvent event) -> Task<CalendarAddResult> {
                added.append(event);
                // The pause makes the call end later than startAddEvent() returns, which leaves
                // time to see the "saving" state.
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                // The text is returned with every kind, success too, and the success row checks
                // that the banner then shows no failure.
                co_return CalendarAddResult{CalendarAddResult::Kind(hook), u"Store refused"_s};
            };
            useHooks(std::move(hooks));
        }
        show(u"E"_s);
        QCOMPARE(vm->banners()->calendarSaveState(), u"idle"_s);
        test::LogRecorder log;
        vm->banners()->startAddEvent();
        if (hook >= 0)
            QCOMPARE(vm->banners()->calendarSaveState(), u"saving"_s);
        settle();
        QCOMPARE(vm->banners()->calendarSaveState(), status);
        QCOMPARE(vm->banners()->calendarSaveFailure(), failure);
        QCOMPARE(added.size(), hook >= 0 ? 1 : 0);
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetailView+Banners"_s, u"Calendar add failed: Store refused"_s), logged);
    }

    void opensThePreferredCalendarApp()
    {
        // No message is shown in this test: the choice of the app depends on the setting alone.
        // Unset gives the Apple calendar, and so does a value that matches no app exactly.
        vm->banners()->openInCalendarApp();
        defaults->set(u"calendar.preferredApp"_s, u"fantastical"_s);
        vm->banners()->openInCalendarApp();
        defaults->set(u"calendar.preferredApp"_s, u"Fantastical"_s); // no such raw value
        vm->banners()->openInCalendarApp();
        QCOMPARE(services->openedCalendarApps,
                 (QList<ExternalCalendarApp>{ExternalCalendarApp::appleCalendar, ExternalCalendarApp::fantastical,
                                             ExternalCalendarApp::appleCalendar}));
    }

    // --- Shared-inbox assignment banner.

    void statusTexts()
    {
        QCOMPARE(MessageBannersModel::statusText(AssignmentStatus::inProgress), u"In Progress"_s);
        QCOMPARE(MessageBannersModel::statusText(AssignmentStatus::open), u"Open"_s);
        QCOMPARE(MessageBannersModel::statusText(AssignmentStatus::resolved), u"Resolved"_s);
    }

    void claimResolveAndRelease()
    {
        services->messages.insert(u"S"_s, message(u"S"_s, u"<p>s</p>"_s));
        // An empty assignee counts as nobody: the banner is there but not held.
        services->assignments.insert(u"S"_s, assignment(u"as-1"_s, u"S"_s, u""_s));
        services->assignments[u"S"_s].internalNote = u"VIP customer"_s;
        // The claim is made in the name of the first account, so the second one must not appear in
        // the texts below.
        state->setAccounts({account(u"a1"_s, u"first@team.example"_s), account(u"a2"_s, u"second@team.example"_s)});
        show(u"S"_s);
        QVERIFY(vm->banners()->hasAssignment() && !vm->banners()->assignmentHeld());
        QCOMPARE(vm->banners()->assignmentText(), u"Unassigned"_s);
        QCOMPARE(vm->banners()->assignmentNote(), u"VIP customer"_s);

        vm->banners()->claim();
        QTRY_VERIFY(vm->banners()->assignmentHeld());
        QCOMPARE(vm->banners()->assignmentText(), u"Assigned to first@team.example"_s);
        QCOMPARE(vm->banners()->assignmentStatusText(), u"Assigned"_s);

        vm->banners()->markResolved();
        QTRY_COMPARE(vm->banners()->assignmentStatusText(), u"Resolved"_s);
        // Resolving changes the status and leaves the assignee, so the message still counts as
        // held.
        QVERIFY(vm->banners()->assignmentHeld()); // the menu stays

        // With the write failing, the banner keeps its old state and the reason appears twice: in
        // the state's error line with a prefix, and in the log.
        services->failAssignmentWrite = true;
        test::LogRecorder log;
        vm->banners()->release();
        settle();
        QCOMPARE(state->transientError(), u"Failed to release message: constraint failed"_s);
        QVERIFY(vm->banners()->assignmentHeld());
        QCOMPARE(log.countIn(u"com.orvane.app.MessageDetailView+Banners"_s,
                             u"Unhandled error in MessageDetailView+Banners: constraint failed"_s),
                 1);

        services->failAssignmentWrite = false;
        vm->banners()->release();
        QTRY_VERIFY(!vm->banners()->assignmentHeld());
        // A release clears the assignee and also takes the status from Resolved back to Open.
        QCOMPARE(vm->banners()->assignmentStatusText(), u"Open"_s);
        // The fake records a write before failing it, which is why the release is listed twice.
        QCOMPARE(services->assignmentWrites,
                 (QStringList{u"claim:as-1:first@team.example"_s, u"status:as-1:resolved"_s, u"release:as-1"_s,
                              u"release:as-1"_s}));

        // A reload that fails takes the banner away.
        services->failAssignmentReload = true;
        // The claim itself succeeds here; it is the reading back afterwards that fails.
        vm->banners()->claim();
        QTRY_VERIFY(!vm->banners()->hasAssignment());
    }

    void claimWithoutAnAccountRecordsMe()
    {
        services->messages.insert(u"S"_s, message(u"S"_s, u"<p>s</p>"_s));
        services->assignments.insert(u"S"_s, assignment(u"as-1"_s, u"S"_s, std::nullopt));
        show(u"S"_s);
        vm->banners()->claim();
        // With no account in the state, the name recorded for the claim is the word "me".
        QTRY_COMPARE(vm->banners()->assignmentText(), u"Assigned to me"_s);
    }

    // An action that ends after the pane shows another message writes
    // nothing into that message's banners.
    void lateAnswersLeaveTheNextMessageAlone()
    {
        Message first = message(u"A"_s, u"<p>Call on January 5, 2026 at 9:00 AM</p>"_s);
        first.listUnsubscribeHeader = u"<https://shop.example/u>"_s;
        services->messages.insert(u"A"_s, first);
        // B is a copy of A under another ID, with the same event and unsubscribe link. A result
        // meant for A would therefore have a matching banner in B to land in.
        Message second = first;
        second.id = u"B"_s;
        services->messages.insert(u"B"_s, second);
        services->assignments.insert(u"A"_s, assignment(u"as-A"_s, u"A"_s, std::nullopt));
        services->assignments.insert(u"B"_s, assignment(u"as-B"_s, u"B"_s, std::nullopt));
        bool holdCalendar = true;
        AppState::PlatformHooks hooks;
        // Runs until the test clears the flag, which it shares by reference, so the test decides
        // when A's calendar answer arrives.
        hooks.addToCalendar = [&](ExtractedCalendarEvent) -> Task<CalendarAddResult> {
            while (holdCalendar)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            co_return CalendarAddResult::success();
        };
        useHooks(std::move(hooks));
        services->oneClickAnswer = OneClickUnsubscribeAnswer{false, 204};
        services->holdOneClick = true;
        services->holdAssignmentWrites = true;
        show(u"A"_s);

        vm->banners()->startUnsubscribe();
        vm->banners()->startAddEvent();
        vm->banners()->claim();
        // Waits until the claim has reached the fake, where it is recorded and then held. Changing
        // the message sooner could leave nothing under way to arrive late.
        QTRY_COMPARE(services->assignmentWrites.size(), 1);
        show(u"B"_s);
        // Checked while A's actions are still held, so B has to start with its own state and not
        // with A's "saving" and busy button.
        QCOMPARE(vm->banners()->calendarSaveState(), u"idle"_s);
        QVERIFY(!vm->banners()->isUnsubscribing());
        // All three holds are lifted before settle(), which could not reach zero tasks otherwise.
        // A's answers arrive now, with B on screen.
        holdCalendar = false;
        services->holdOneClick = false;
        services->holdAssignmentWrites = false;
        settle();
        QCOMPARE(vm->messageID(), u"B"_s);
        QCOMPARE(vm->banners()->calendarSaveState(), u"idle"_s);
        QCOMPARE(vm->banners()->unsubscribeResultKind(), QString());
        QVERIFY(!vm->banners()->isUnsubscribing());
        // A's claim must neither replace B's row with as-A nor mark B as held.
        QCOMPARE(vm->banners()->currentAssignment()->id, u"as-B"_s);
        QVERIFY(!vm->banners()->assignmentHeld());
        // A's claim went to A's row all the same.
        QCOMPARE(services->assignmentWrites, QStringList{u"claim:as-A:me"_s});
    }
};

// Goes with the .moc include after it, which brings in the meta-object code for the Q_OBJECT class
// defined in this source file.
ORVANE_TEST_CLASS(MessageDetailBannersTests)
#include "MessageDetailBannersTests.moc"
