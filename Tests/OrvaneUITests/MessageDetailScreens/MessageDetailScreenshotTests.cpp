#include "AppStateEngines.h"
#include "../MessageDetail/FakeMessageDetailServices.h"
#include "../MessageDetail/ThreadMail.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageDetail/AttachmentListModel.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageBodyText.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/ThreadTreeModel.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

// The engine's schemes exist only when registered before the application
// object, as the program's main does.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

namespace {

using test::threadMail;

void verifyShown(ViewCapture &capture, const QImage &frame, const QString &objectName)
{
    QString why;
    QVERIFY2(ViewCapture::isShown(capture.item(objectName), frame, &why), qPrintable(objectName + u": "_s + why));
}

// A shown item anywhere in the window, popups' overlay included.
QQuickItem *overlayItem(ViewCapture &capture, const QString &objectName)
{
    QList<QQuickItem *> pending{capture.window().contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == objectName && item->isVisible())
            return item;
        // A web view's children are Chromium's, built without type
        // information: calling into them is undefined behaviour.
        if (!item->inherits("QQuickWebEngineView"))
            pending.append(item->childItems());
    }
    return nullptr;
}

void click(ViewCapture &capture, QQuickItem *item)
{
    QVERIFY(item);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(&capture.window(), Qt::LeftButton, {}, centre);
}

// Not a blank window: no one colour covers all of it.
bool drawn(ViewCapture &capture, const QImage &frame)
{
    return ViewCapture::colourShare(capture.root(), frame, frame.pixelColor(0, 0), 0) < 0.999;
}

} // namespace

class MessageDetailScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::shared_ptr<test::FakeMessageDetailServices> services;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MessageDetailViewModel> vm;

    std::unique_ptr<ViewCapture> showPane(test::DesktopState *appState = nullptr, QSize size = QSize(1000, 760))
    {
        auto capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", size,
            QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}},
            appState ? stateViewServices(*appState) : ViewServices{});
        return capture;
    }
    void select(const QStringList &ids)
    {
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        vm->setSelectedMessageIDs(ids);
        QTRY_VERIFY(!loaded.isEmpty());
    }
    // Stores the conversation a, b (a reply to a) and c (to b), c in plain
    // text only, and answers c.
    Message storeConversation(const QString &plainText)
    {
        Message plain = threadMail(u"c"_s, 20, u"b"_s);
        plain.bodyHTML.reset();
        plain.bodyText = plainText;
        for (const Message &m : {threadMail(u"a"_s, 0), threadMail(u"b"_s, 10, u"a"_s), plain})
            services->messages.insert(m.id, m);
        return plain;
    }
    // In a picture saved as `shot`, the pixels from the last line drawn in
    // `body` down to `divider` (very many when nothing is drawn in it).
    static qreal inkToDivider(ViewCapture &capture, const QString &shot, QQuickItem *body, QQuickItem *divider)
    {
        const QImage frame = capture.grab(shot);
        const QRectF box = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
        int lastInk = -1;
        for (int y = int(box.top()); y < int(box.bottom()); ++y) {
            for (int x = int(box.left()); x < int(box.right()); ++x) {
                if (frame.pixelColor(x, y).lightnessF() < 0.5) {
                    lastInk = y;
                    break;
                }
            }
        }
        return lastInk < 0 ? 1e9 : divider->mapToScene(QPointF(0, 0)).y() - lastInk;
    }
    static int builtRenderers(ViewCapture &capture)
    {
        int built = 0;
        for (QQuickItem *loader : capture.items(u"messageDetail.threadRowBody"_s)) {
            if (loader->property("item").value<QQuickItem *>())
                ++built;
        }
        return built;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(engineReady);
        env = std::make_unique<test::TestEnvironment>();
        // The header draws initials; no logo lookup leaves the machine.
        UserDefaults::standard().set(u"privacy.senderLogosEnabled"_s, false);
    }
    void init()
    {
        services = std::make_shared<test::FakeMessageDetailServices>();
        defaults = std::make_unique<UserDefaults>(u"test.messageDetailScreens"_s);
        defaults->set(u"general.markAsReadDelay"_s, 600);
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
    }
    void cleanup()
    {
        QTRY_COMPARE(runningDetachedTasks(), 0);
        HtmlBodyController::setPrintRunner({});
        vm.reset();
    }
    void cleanupTestCase() { env.reset(); }

    void attachmentStripShowsItsTiles()
    {
        Message m = threadMail(u"inv"_s, 0);
        m.threadID.reset();
        m.subject = u"Invoice"_s;
        services->messages.insert(m.id, m);
        services->attachments.insert(
            m.id, {{u"a1"_s, u"invoice-march.pdf"_s, u"application/pdf"_s, 182'400, {}, false},
                   {u"a2"_s, u"photo of the office.jpg"_s, u"image/jpeg"_s, 2'345'678, {}, false},
                   {u"a3"_s, u"<b>not bold</b>.txt"_s, u"text/plain"_s, 0, {}, false},
                   {u"a4"_s, u"README"_s, u"text/plain"_s, 999, {}, false}});
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        vm->attachments()->setAttachmentsExpanded(true);
        QTRY_VERIFY(capture->item(u"messageDetail.attachment.a4"_s));
        const QImage frame = capture->grab(u"attachment-strip"_s);
        QVERIFY(drawn(*capture, frame));
        for (const QString &name : {u"messageDetail.attachmentSidePane"_s, u"messageDetail.downloadAllAttachments"_s,
                                    u"messageDetail.attachment.a1"_s, u"messageDetail.attachment.a2"_s,
                                    u"messageDetail.attachment.a3"_s, u"messageDetail.attachment.a4"_s})
            verifyShown(*capture, frame, name);
        // Names from mail stay text.
        bool plain = false;
        for (QQuickItem *label : capture->items(u"messageDetail.attachmentName"_s))
            plain = plain || label->property("text").toString() == u"<b>not bold</b>.txt"_s;
        QVERIFY(plain);
    }

    // A message of many attachments leaves its body room to be read: the
    // strip takes at most a third of the card and scrolls to its last tile.
    void manyAttachmentsLeaveTheBodyItsRoom()
    {
        Message m = threadMail(u"scans"_s, 0);
        m.threadID.reset();
        m.subject = u"Scans"_s;
        services->messages.insert(m.id, m);
        QList<MessageDetailServices::StoredAttachment> rows;
        for (int i = 0; i < 90; ++i)
            rows.append({u"s%1"_s.arg(i), u"scan %1.pdf"_s.arg(i), u"application/pdf"_s, 1000 + i, {}, false});
        services->attachments.insert(m.id, rows);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        vm->attachments()->setAttachmentsExpanded(true);
        QTRY_VERIFY(capture->item(u"messageDetail.attachment.s0"_s));
        QQuickItem *card = capture->item(u"messageDetail.card"_s);
        QQuickItem *strip = capture->item(u"messageDetail.attachmentSidePane"_s);
        QQuickItem *body = capture->item(u"messageDetail.bodyLoader"_s);
        QQuickItem *grid = capture->item(u"messageDetail.attachmentGrid"_s);
        QVERIFY(card && strip && body && grid);
        // Laid out once the grid has a height of its own.
        QTRY_VERIFY(grid->height() > 0 && body->height() > 0);
        QVERIFY2(strip->height() <= card->height() / 3 + 0.5,
                 qPrintable(u"%1 of %2"_s.arg(strip->height()).arg(card->height())));
        QVERIFY2(body->height() >= strip->height(),
                 qPrintable(u"%1 against %2"_s.arg(body->height()).arg(strip->height())));
        QVERIFY(grid->property("interactive").toBool());
        QVERIFY(QMetaObject::invokeMethod(grid, "positionViewAtEnd"));
        QString why;
        QTRY_VERIFY2(capture->item(u"messageDetail.attachment.s89"_s)
                         && ViewCapture::isShown(capture->item(u"messageDetail.attachment.s89"_s),
                                                 capture->grab(u"attachment-strip-many"_s), &why),
                     qPrintable(why));
    }

    // A message to sixty thousand, its header expanded: the To row shows
    // its first lines and scrolls, making lines only near what it shows
    // (a line each held gigabytes and pushed the body out of the pane).
    void aLongRecipientListScrollsWithinItsRow()
    {
        Message m = threadMail(u"crowd"_s, 0);
        m.threadID.reset();
        m.subject = u"Everyone"_s;
        for (int i = 0; i < 60'000; ++i)
            m.toAddresses.append(u"p%1@list.example"_s.arg(i));
        services->messages.insert(m.id, m);
        auto capture = showPane(nullptr, QSize(599, 760));
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        // Sixty thousand addresses take a while to read on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(vm->header()->subject() == u"Everyone"_s, 60000);
        if (!vm->header()->isHeaderExpanded())
            vm->header()->toggleHeaderExpanded();
        QTRY_VERIFY_WITH_TIMEOUT(capture->item(u"messageDetail.header.toRow"_s)
                                     && capture->item(u"messageDetail.header.toRow"_s)->isVisible(),
                                 30000);
        QQuickItem *toRow = capture->item(u"messageDetail.header.toRow"_s);
        QTRY_VERIFY_WITH_TIMEOUT(toRow->height() > 0, 30000);
        const QList<QQuickItem *> lines = capture->items(u"messageDetail.header.recipientAddress"_s);
        QVERIFY2(!lines.isEmpty() && lines.size() < 200, qPrintable(QString::number(lines.size())));
        // Eight lines, each as high as the row that holds it, two points apart.
        QVERIFY2(toRow->height() <= 8 * (lines.first()->parentItem()->height() + 2), qPrintable(QString::number(toRow->height())));
        QQuickItem *card = capture->item(u"messageDetail.card"_s);
        QQuickItem *body = capture->item(u"messageDetail.bodyLoader"_s);
        QVERIFY(card && body);
        QTRY_VERIFY2(body->height() >= card->height() / 2,
                     qPrintable(u"%1 of %2"_s.arg(body->height()).arg(card->height())));
        const QImage frame = capture->grab(u"message-header-sixty-thousand"_s);
        QString why;
        const auto first = std::find_if(lines.begin(), lines.end(), [](QQuickItem *line) {
            return line->property("text").toString() == u"<p0@list.example>"_s;
        });
        QVERIFY(first != lines.end());
        QVERIFY2(ViewCapture::isShown(*first, frame, &why), qPrintable(why));
    }

    // Opening a script asks first, naming what it is; only the dialog's
    // Open hands it to the desktop.
    void aRunnableAttachmentAsksBeforeItOpens()
    {
        QList<QUrl> opened;
        LinkHandler::setOpener([&opened](const QUrl &url) { opened.append(url); });
        const auto restoreOpener = qScopeGuard([] { LinkHandler::setOpener({}); });
        Message m = threadMail(u"run"_s, 0);
        m.threadID.reset();
        services->messages.insert(m.id, m);
        services->attachments.insert(m.id, {{u"a1"_s, u"setup.sh"_s, u"application/x-sh"_s, 20, {}, false}});
        services->attachmentData.insert(u"a1"_s, "#!/bin/sh\nrm -rf ~\n");
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        vm->attachments()->setAttachmentsExpanded(true);
        QTRY_VERIFY(capture->item(u"messageDetail.attachment.a1"_s));
        auto *attachments = capture->root()->findChild<AttachmentListModel *>();
        QVERIFY(attachments);
        attachments->openAttachment(u"a1"_s);
        QTRY_VERIFY(attachments->openQuestionVisible());
        QTRY_VERIFY(overlayItem(*capture, u"messageDetail.attachmentOpenQuestion.open"_s));
        QQuickItem *text = overlayItem(*capture, u"messageDetail.attachmentOpenQuestionText"_s);
        QVERIFY(text);
        QVERIFY2(text->property("text").toString().startsWith(u"\u201c\u2068setup.sh\u2069\u201d is a shell script"_s),
                 qPrintable(text->property("text").toString()));
        const QImage frame = capture->grab(u"attachment-open-question"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(text, frame, &why), qPrintable(why));
        QVERIFY(opened.isEmpty());
        click(*capture, overlayItem(*capture, u"messageDetail.attachmentOpenQuestion.open"_s));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(QFileInfo(opened.first().toLocalFile()).fileName(), u"setup.sh"_s);
        QTRY_VERIFY(!overlayItem(*capture, u"messageDetail.attachmentOpenQuestion.open"_s));
    }

    // A pane too narrow for the side pane: the header expanded to its From,
    // To and CC rows, the chips without the hidden labels, and the
    // paperclip's popover; a chip's cross takes its label away.
    void headerExpandsWithChipsAndThePopover()
    {
        Message m = threadMail(u"hdr"_s, 0);
        m.threadID.reset();
        m.subject = u"Quarterly figures"_s;
        m.fromName = u"Anna Berg"_s;
        m.fromAddress = u"anna@example.org"_s;
        m.toAddresses = {u"bo@example.org"_s};
        m.ccAddresses = {u"cy@example.org"_s};
        m.labels = {u"INBOX"_s, u"CATEGORY_PROMOTIONS"_s, u"Work"_s, u"inbox"_s};
        services->messages.insert(m.id, m);
        services->attachments.insert(m.id, {{u"a1"_s, u"figures.xlsx"_s, u"application/vnd.ms-excel"_s, 52'000, {}, false},
                                            {u"a2"_s, u"notes.txt"_s, u"text/plain"_s, 900, {}, false}});
        Message plain = m;
        plain.id = u"hdr-plain"_s;
        plain.ccAddresses.clear();
        plain.fromName = QString();
        services->messages.insert(plain.id, plain);
        auto capture = showPane(nullptr, QSize(599, 760));
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});

        QTRY_COMPARE(capture->items(u"messageDetail.labelChipText"_s).size(), 2);
        QStringList chips;
        for (QQuickItem *chip : capture->items(u"messageDetail.labelChipText"_s))
            chips.append(chip->property("text").toString());
        QCOMPARE(chips, (QStringList{u"Work"_s, u"inbox"_s}));
        QVERIFY(capture->item(u"messageDetail.header.recipients"_s)->isVisible());
        // The collapsed header makes none of the detail rows: a message may
        // name tens of thousands of recipients.
        QVERIFY(!capture->item(u"messageDetail.recipientDetails"_s));

        // Laid out and drawn before the press.
        capture->grab(u"message-header-collapsed"_s);
        click(*capture, capture->item(u"messageDetail.header.sender"_s));
        QTRY_VERIFY(vm->header()->isHeaderExpanded());
        for (const QString &row : {u"messageDetail.header.fromRow"_s, u"messageDetail.header.toRow"_s,
                                   u"messageDetail.header.ccRow"_s})
            QTRY_VERIFY2(capture->item(row)->isVisible(), qPrintable(row));
        QVERIFY(!capture->item(u"messageDetail.header.recipients"_s)->isVisible());

        capture->grab(u"message-header-expanded"_s);
        QCOMPARE(vm->attachments()->detailPaneWidth(), 599.0);
        click(*capture, capture->item(u"messageDetail.clipIcon"_s));
        QTRY_VERIFY(vm->attachments()->showAttachmentPopover());
        QVERIFY(!vm->attachments()->attachmentsExpanded());
        QTRY_VERIFY(overlayItem(*capture, u"messageDetail.attachment.a2"_s));
        const QImage frame = capture->grab(u"message-header"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame, {u"messageDetail.subject"_s, u"messageDetail.contactCard"_s,
                                           u"messageDetail.senderAddress"_s, u"messageDetail.header.ccRow"_s,
                                           u"messageDetail.labelRow"_s, u"messageDetail.date"_s,
                                           u"messageDetail.attachmentCount"_s},
                                   &failure),
                 qPrintable(failure));
        QVERIFY2(ViewCapture::isShown(overlayItem(*capture, u"messageDetail.attachment.a2"_s), frame, &failure),
                 qPrintable(failure));
        // Each name shows whole: the tile has room for it.
        for (const QString &id : {u"a1"_s, u"a2"_s}) {
            QQuickItem *tile = overlayItem(*capture, u"messageDetail.attachment."_s + id);
            auto *name = tile->findChild<QQuickItem *>(u"messageDetail.attachmentName"_s);
            QVERIFY(name);
            QVERIFY2(!name->property("truncated").toBool(),
                     qPrintable(name->property("text").toString() + u" cut in "_s + QString::number(name->width())));
        }
        QTest::keyClick(&capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!vm->attachments()->showAttachmentPopover());

        click(*capture, capture->item(u"messageDetail.removeLabel"_s));
        QTRY_COMPARE(vm->header()->labels(), (QStringList{u"INBOX"_s, u"CATEGORY_PROMOTIONS"_s, u"inbox"_s}));
        QTRY_COMPARE(capture->items(u"messageDetail.labelChipText"_s).size(), 1);

        // Without CC recipients the expanded header has no CC row; without
        // a name the avatar is its coloured circle, with no letter.
        select({plain.id});
        QTRY_VERIFY(!capture->item(u"messageDetail.header.ccRow"_s)->isVisible());
        QVERIFY(capture->item(u"messageDetail.header.toRow"_s)->isVisible());
        QCOMPARE(capture->item(u"messageDetail.avatarLetter"_s)->property("text").toString(), QString());
        const QImage nameless = capture->grab(u"message-header-nameless"_s);
        QVERIFY2(ViewCapture::isShown(capture->item(u"messageDetail.avatarInitial"_s), nameless, &failure),
                 qPrintable(failure));
    }

    // A sender may write any address as its name: the collapsed header, which
    // shows the name alone, then shows the address the mail really came from
    // beside it. A name without one, or naming the sender's own, stays alone.
    void aNameWritingAnotherAddressShowsTheRealOne_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("addressShown");
        QTest::newRow("another address") << u"service@paypal.com"_s << true;
        QTest::newRow("another address inside") << u"PayPal <Service@PayPal.com>"_s << true;
        QTest::newRow("a plain name") << u"Anna Berg"_s << false;
        QTest::newRow("its own address") << u"Mallory@Evil.example"_s << false;
        QTest::newRow("another address with a full-width at") << u"service\uFF20paypal.com"_s << true;
        QTest::newRow("another address with a small at") << u"service\uFE6Bpaypal.com"_s << true;
        QTest::newRow("its own address in full-width letters") << u"\uFF2Dallory@evil.example"_s << false;
    }
    void aNameWritingAnotherAddressShowsTheRealOne()
    {
        QFETCH(QString, name);
        QFETCH(bool, addressShown);
        Message m = threadMail(u"spoof"_s, 0);
        m.threadID.reset();
        m.fromName = name;
        m.fromAddress = u"mallory@evil.example"_s;
        services->messages.insert(m.id, m);
        auto capture = showPane(nullptr, QSize(700, 500));
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        QTRY_COMPARE(capture->item(u"messageDetail.senderName"_s)->property("text").toString(), name);
        QVERIFY(!vm->header()->isHeaderExpanded());
        QQuickItem *address = capture->item(u"messageDetail.senderAddress"_s);
        QCOMPARE(address->isVisible(), addressShown);
        if (!addressShown)
            return;
        QCOMPARE(address->property("text").toString(), u"<mallory@evil.example>"_s);
        const QImage frame = capture->grab(u"message-header-name-writing-an-address"_s);
        QString failure;
        QVERIFY2(ViewCapture::isShown(address, frame, &failure), qPrintable(failure));
    }

    // The raw source in its sheet, plain and fixed-width; Escape and Done
    // both close it and leave the flag false.
    void rawSourceSheetClosesOnEscapeAndDone()
    {
        Message m = threadMail(u"raw"_s, 0);
        m.threadID.reset();
        m.subject = u"<b>not bold</b>"_s;
        services->messages.insert(m.id, m);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        QObject *sheet = capture->root()->findChild<QObject *>(u"rawSourceSheet"_s);
        QVERIFY(sheet);
        // Closed, the sheet holds none of the source: every message opened
        // would otherwise have its whole source laid out unseen.
        auto *closedText = sheet->findChild<QQuickItem *>(u"rawSourceSheet.text"_s);
        QVERIFY(closedText);
        QTRY_VERIFY(vm->header()->rawSource().contains(u"<b>not bold</b>"_s));
        QCOMPARE(closedText->property("text").toString(), QString());

        vm->header()->setShowRawSource(true);
        QTRY_VERIFY(overlayItem(*capture, u"rawSourceSheet.text"_s));
        QQuickItem *text = overlayItem(*capture, u"rawSourceSheet.text"_s);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(text->property("text").toString(), vm->header()->rawSource());
        QVERIFY(vm->header()->rawSource().contains(u"<b>not bold</b>"_s));
        QVERIFY(text->property("readOnly").toBool());
        QVERIFY(sheet->property("modal").toBool());
        QVERIFY(sheet->property("width").toDouble() >= 600 && sheet->property("height").toDouble() >= 400);
        const QImage frame = capture->grab(u"raw-source-sheet"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame, {u"rawSourceSheet.text"_s, u"rawSourceSheet.done"_s}, &failure),
                 qPrintable(failure));

        QTest::keyClick(&capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!vm->header()->showRawSource());
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(text->property("text").toString(), QString());

        vm->header()->setShowRawSource(true);
        QTRY_VERIFY(sheet->property("opened").toBool());
        click(*capture, overlayItem(*capture, u"rawSourceSheet.done"_s));
        QTRY_VERIFY(!vm->header()->showRawSource());
        QTRY_VERIFY(!sheet->property("visible").toBool());
    }

    // The five banners above the body, top to bottom: meeting, event,
    // assignment, tracking, mailing list; mail's texts stay text.
    void bannersStackInTheirOrder()
    {
        Message m = threadMail(u"ban"_s, 0);
        m.threadID.reset();
        m.subject = u"Quarterly review"_s;
        m.bodyText = u"Join https://zoom.us/j/123456789 on January 5, 2026 from 9:00 AM - 10:00 AM\n"
                     "Location: <b>Room 4</b>"_s;
        m.bodyHTML = u"<p>Quarterly review.</p><img src=\"https://t.example/open/pixel.gif\" width=\"1\" height=\"1\">"_s;
        m.listUnsubscribeHeader = u"<https://lists.example.com/u?id=1>, <mailto:leave@lists.example.com>"_s;
        services->messages.insert(m.id, m);
        MessageAssignment row;
        row.id = u"as-1"_s;
        row.messageID = m.id;
        row.assigneeID = u"ann@team.example"_s;
        row.status = AssignmentStatus::inProgress;
        row.internalNote = u"Waiting on finance"_s;
        services->assignments.insert(m.id, row);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        const QStringList order{u"messageDetail.meetingBanner"_s, u"messageDetail.calendarBanner"_s,
                                u"messageDetail.assignmentBanner"_s, u"messageDetail.trackingBanner"_s,
                                u"messageDetail.unsubscribeBanner"_s};
        QTRY_VERIFY(capture->item(order.constLast())->isVisible());
        const QImage frame = capture->grab(u"message-banners"_s);
        qreal last = -1;
        for (const QString &name : order) {
            verifyShown(*capture, frame, name);
            QQuickItem *banner = capture->item(name);
            const qreal top = banner->mapToScene(QPointF(0, 0)).y();
            QVERIFY2(top > last, qPrintable(name));
            last = top;
        }
        QCOMPARE(capture->item(u"messageDetail.eventTime"_s)->property("text").toString(),
                 u"9:00 AM \u2013 10:00 AM"_s);
        QCOMPARE(capture->item(u"messageDetail.assignmentStatus"_s)->property("text").toString(),
                 u"In Progress"_s);
        QCOMPARE(capture->item(u"messageDetail.trackingText"_s)->property("text").toString(),
                 u"Email tracking was blocked to preserve privacy."_s);
    }

    // A message naming twenty thousand meeting links: a join button each,
    // but made only near the banner's view, and the last one scrolls into
    // it (a button each held gigabytes, and those past the pane's width
    // could not be reached at all).
    void manyMeetingLinksScrollWithinTheBanner()
    {
        Message m = threadMail(u"links"_s, 0);
        m.threadID.reset();
        m.subject = u"Links"_s;
        QStringList links;
        for (int i = 0; i < 20'000; ++i)
            links.append(u"https://zoom.us/j/%1"_s.arg(1'000'000'000 + i));
        m.bodyText = links.join(u' ');
        services->messages.insert(m.id, m);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({m.id});
        // Twenty thousand links take a while to find on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(vm->banners()->meetingLinks().size(), 20'000, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->item(u"messageDetail.joinMeeting.0"_s), 30000);
        const QList<QQuickItem *> made = capture->items(u"messageDetail.joinMeeting."_s);
        QVERIFY2(made.size() < 100, qPrintable(QString::number(made.size())));
        QQuickItem *buttons = capture->item(u"messageDetail.meetingButtons"_s);
        QVERIFY(buttons->property("interactive").toBool());
        QVERIFY(QMetaObject::invokeMethod(buttons, "positionViewAtEnd"));
        QString why;
        QTRY_VERIFY2(capture->item(u"messageDetail.joinMeeting.19999"_s)
                         && ViewCapture::isShown(capture->item(u"messageDetail.joinMeeting.19999"_s),
                                                 capture->grab(u"meeting-links-many"_s), &why),
                     qPrintable(why));
        QVERIFY(capture->items(u"messageDetail.joinMeeting."_s).size() < 100);
    }

    // A message that fails to load, under the dark theme: its subject and
    // the failure the body shows read in light text on the dark pane.
    void aFailedLoadReadsInTheDarkTheme()
    {
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        const auto lightAgain = qScopeGuard([] { UserDefaults::standard().remove(u"themeMode"_s); });
        services->fetchMessageError = u"database is locked"_s;
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({u"gone"_s});
        QTRY_COMPARE(capture->item(u"messageDetail.subject"_s)->property("text").toString(),
                     u"Error loading message"_s);
        QTRY_VERIFY_WITH_TIMEOUT(capture->root()->property("body").value<QQuickItem *>()
                                     && capture->root()
                                            ->property("body").value<QQuickItem *>()
                                            ->property("controller").value<HtmlBodyController *>()
                                            ->isLoaded(),
                                 60000);
        // Loaded is not yet drawn: the page shows a frame or more later.
        QString why;
        const auto bothReadDark = [&] {
            const QImage frame = capture->grab(u"failed-load-dark"_s);
            for (const QString &name : {u"messageDetail.subject"_s, u"messageDetail.bodyLoader"_s}) {
                if (!ViewCapture::readsDark(capture->item(name), frame, &why)) {
                    why = name + u": "_s + why;
                    return false;
                }
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(bothReadDark(), qPrintable(why), 60000);
    }

    // The newest message, the one that opens, is plain text: it reads as
    // the single-message pane would show it, its address a link.
    void threadTreeOpensTheNewestAndPrintsEachBuiltRow()
    {
        const Message plain =
            storeConversation(u"The agenda is at https://example.org/agenda\n\n> Shall we meet?\nYes, Tuesday."_s);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({u"a"_s});
        QTRY_VERIFY(capture->item(u"messageDetail.threadTree"_s));
        // The tree stands in for the pane's own renderer.
        QVERIFY(!capture->item(u"messageDetail.bodyLoader"_s)->property("item").value<QQuickItem *>());
        QTRY_COMPARE(builtRenderers(*capture), 1);
        // The open row's body has rendered before the picture is taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            capture->item(u"messageDetail.threadRow.c"_s)->property("body").value<QQuickItem *>()
                && capture->item(u"messageDetail.threadRow.c"_s)
                       ->property("body").value<QQuickItem *>()
                       ->property("controller").value<HtmlBodyController *>()
                       ->isLoaded(),
            60000);
        QCOMPARE(capture->item(u"messageDetail.threadRow.a"_s)
                     ->findChild<QQuickItem *>(u"messageDetail.threadRowIndent"_s)
                     ->width(),
                 16.0);
        QCOMPARE(capture->item(u"messageDetail.threadRow.c"_s)
                     ->findChild<QQuickItem *>(u"messageDetail.threadRowIndent"_s)
                     ->width(),
                 64.0);
        auto *openBody = capture->item(u"messageDetail.threadRow.c"_s)->property("body").value<QQuickItem *>();
        const QString shown = openBody->property("controller").value<HtmlBodyController *>()->html();
        QCOMPARE(shown, MessageBodyText::plainTextToHTML(*plain.bodyText));
        QVERIFY(shown.contains(u"<a href=\"https://example.org/agenda\">"_s));
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::isShown(openBody, capture->grab(u"thread-tree"_s)), 60000);
        // Its picture once the row is as tall as its page and the page is
        // drawn at that height, its last line just above the divider.
        QTRY_VERIFY_WITH_TIMEOUT(
            capture->item(u"messageDetail.threadRow.c"_s)->property("pageHeight").toReal() > 0, 60000);
        QQuickItem *openPage = openBody->property("webView").value<QQuickItem *>();
        QQuickItem *divider = capture->item(u"messageDetail.threadRowDivider.c"_s);
        QTRY_VERIFY_WITH_TIMEOUT(inkToDivider(*capture, u"thread-tree"_s, openPage, divider) < 80, 60000);
        // The engine draws the grown page a moment after the view grew; until
        // then the view shows the page's frame at its former height.
        const QRect pageBox = openPage->mapRectToScene(QRectF(0, 0, openPage->width(), openPage->height())).toRect();
        QImage before;
        int unchanged = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage now = capture->grab(u"thread-tree"_s).copy(pageBox);
                unchanged = now == before ? unchanged + 1 : 0;
                before = now;
                return unchanged >= 4;
            }(),
            60000);
        const QImage frame = capture->grab(u"thread-tree"_s);
        QVERIFY(drawn(*capture, frame));
        for (const QString &name : {u"messageDetail.threadExpandAll"_s, u"messageDetail.threadCount"_s,
                                    u"messageDetail.threadRow.a"_s, u"messageDetail.threadRow.b"_s,
                                    u"messageDetail.threadRow.c"_s})
            verifyShown(*capture, frame, name);

        auto *tree = capture->item(u"messageDetail.threadTree"_s)->property("model").value<ThreadTreeModel *>();
        QVERIFY(tree);
        tree->toggleAll();
        QTRY_COMPARE(builtRenderers(*capture), 3);
        QStringList printed;
        HtmlBodyController::setPrintRunner([&printed](QString pdf) -> orvane::Task<> {
            printed.append(pdf);
            co_return;
        });
        NotificationCenter::defaultCenter().post(orvPrintRequested);
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 3, 60000);

        tree->toggleAll();
        QTRY_COMPARE(builtRenderers(*capture), 1);
        printed.clear();
        NotificationCenter::defaultCenter().post(orvPrintRequested);
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 60000);
    }

    // An open row's body is as tall as its page: a short message leaves no
    // empty band above its row's divider, a long one shows whole in the
    // tree's list, not in a scrolling box of its own. The rows and their
    // dividers end where the scroll bar begins.
    void threadRowsAreAsTallAsTheirPages()
    {
        Message longMail = threadMail(u"c"_s, 20, u"b"_s);
        QString paragraphs;
        for (int n = 1; n <= 40; ++n)
            paragraphs += u"<p>Paragraph %1 of the agenda.</p>"_s.arg(n);
        longMail.bodyHTML = paragraphs;
        Message shortMail = threadMail(u"b"_s, 10, u"a"_s);
        shortMail.bodyHTML.reset();
        shortMail.bodyText = u"> Shall we meet on Tuesday?\n\nYes, Tuesday at ten suits me."_s;
        for (const Message &m : {threadMail(u"a"_s, 0), shortMail, longMail})
            services->messages.insert(m.id, m);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({u"a"_s});
        QTRY_VERIFY(capture->item(u"messageDetail.threadTree"_s));
        auto *tree = capture->item(u"messageDetail.threadTree"_s)->property("model").value<ThreadTreeModel *>();
        tree->toggle(u"b"_s);
        QTRY_COMPARE(builtRenderers(*capture), 2);
        // Each open page fits its view, as the engine lays it out: nothing
        // of it is left to scroll inside the row.
        auto webViewOf = [&](const QString &id) {
            auto *body = capture->item(u"messageDetail.threadRow."_s + id)->property("body").value<QQuickItem *>();
            return body ? body->property("webView").value<QQuickItem *>() : nullptr;
        };
        auto fits = [&](const QString &id) {
            QQuickItem *view = webViewOf(id);
            const QSizeF page = view ? view->property("contentsSize").toSizeF() : QSizeF();
            return page.height() > 0 && page.height() <= view->height() + 0.5;
        };
        QTRY_VERIFY_WITH_TIMEOUT(fits(u"b"_s) && fits(u"c"_s), 60000);
        QVERIFY(webViewOf(u"c"_s)->height() > 600);

        // The short page: between its last line and the row's divider lie
        // only the page's padding, its last paragraph's margin and the
        // body's bottom margin, some 50 px.
        QQuickItem *shortBody = webViewOf(u"b"_s);
        QQuickItem *divider = capture->item(u"messageDetail.threadRowDivider.b"_s);
        auto band = [&]() { return inkToDivider(*capture, u"thread-tree-heights"_s, shortBody, divider); };
        qreal gap = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((gap = band()) < 80,
                                  qPrintable(u"%1 px between the body's last line and the divider"_s.arg(gap)),
                                  10000);

        QQuickItem *scrollBar = capture->item(u"messageDetail.threadScrollBar"_s);
        const qreal barLeft = scrollBar->mapToScene(QPointF(0, 0)).x();
        for (QQuickItem *line : capture->items(u"messageDetail.threadRowDivider."_s))
            QVERIFY(line->mapToScene(QPointF(line->width(), 0)).x() <= barLeft);

        // The wheel over the long page (below the list's middle from the
        // first notch to the end) scrolls the list, to its end and no
        // further; back up, it stops at the top.
        QQuickItem *list = capture->item(u"messageDetail.threadList"_s);
        auto wheelOverLongPage = [&](int notches) {
            const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() * 0.75));
            QQuickItem *view = webViewOf(u"c"_s);
            QVERIFY(view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).contains(at));
            QWheelEvent wheel(at, capture->window().mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&capture->window(), &wheel);
        };
        QVERIFY(list->property("atYBeginning").toBool());
        wheelOverLongPage(-2);
        QTRY_VERIFY(!list->property("atYBeginning").toBool());
        wheelOverLongPage(-1000);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        const qreal end = list->property("contentY").toDouble();
        wheelOverLongPage(-1);
        QCOMPARE(list->property("contentY").toDouble(), end);
        wheelOverLongPage(1000);
        QTRY_VERIFY(list->property("atYBeginning").toBool());
        // The first row is back at the top, not scrolled past.
        QQuickItem *first = capture->item(u"messageDetail.threadRow.a"_s);
        QTRY_COMPARE(first->mapToScene(QPointF(0, 0)).y(), list->mapToScene(QPointF(0, 0)).y());
        // Clicks still reach the rows under the wheel's area.
        click(*capture, capture->item(u"messageDetail.threadRowHeader.a"_s));
        QTRY_COMPARE(builtRenderers(*capture), 3);
    }

    // Each time the pane reads the conversation again (another of its
    // messages selected, a row's body fetched) the tree's rows are built
    // again, and the list destroys the rows before while their pages still
    // load or are measured. A page's view lives on for a moment after its
    // row is gone; the engine's answers that reach it then (a navigation, a
    // script's result) must find it whole: a view made in the row's own
    // context took the process down.
    void threadRowsRebuiltWhileTheirPagesLoadLeaveThemWhole()
    {
        storeConversation(u"Yes, Tuesday at ten suits me."_s);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        select({u"a"_s});
        QTRY_VERIFY(capture->item(u"messageDetail.threadTree"_s));
        auto *tree = capture->item(u"messageDetail.threadTree"_s)->property("model").value<ThreadTreeModel *>();
        tree->toggleAll();
        QTRY_COMPARE(builtRenderers(*capture), 3);
        // Rebuilt at once, after a turn of the event loop, and after up to
        // a few milliseconds: each lands at another step of the loads.
        for (int round = 0; round < 120; ++round) {
            tree->setNodes(vm->thread()->threadNodes());
            QTest::qWait(round % 12);
        }
        QTRY_COMPARE(builtRenderers(*capture), 3);
        auto loaded = [&](const QString &id) {
            auto *body = capture->item(u"messageDetail.threadRow."_s + id)->property("body").value<QQuickItem *>();
            return body && body->property("controller").value<HtmlBodyController *>()->isLoaded()
                && capture->item(u"messageDetail.threadRow."_s + id)->property("pageHeight").toReal() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(loaded(u"a"_s) && loaded(u"b"_s) && loaded(u"c"_s), 60000);
        auto *last = capture->item(u"messageDetail.threadRow.c"_s)->property("body").value<QQuickItem *>();
        QTRY_VERIFY_WITH_TIMEOUT(ViewCapture::isShown(last, capture->grab(u"thread-tree-rebuilt"_s)), 60000);
    }

    void multipleSelectionShowsTheCountAndActions()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setSelectedMessageIDs({u"m1"_s, u"m2"_s, u"m3"_s});
        auto capture = showPane(&state);
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        vm->setSelectedMessageIDs({u"m1"_s, u"m2"_s, u"m3"_s});
        QTRY_VERIFY(capture->item(u"messageDetail.multiSelection"_s));
        QCOMPARE(capture->item(u"messageDetail.multiSelection.count"_s)->property("text").toString(), u"3"_s);
        const QImage frame = capture->grab(u"multiple-selection"_s);
        QVERIFY(drawn(*capture, frame));
        for (const QString &name :
             {u"messageDetail.multiSelection.count"_s, u"messageDetail.multiSelection.readUnread"_s,
              u"messageDetail.multiSelection.pin"_s, u"messageDetail.multiSelection.star"_s,
              u"messageDetail.multiSelection.archive"_s, u"messageDetail.multiSelection.move"_s,
              u"messageDetail.multiSelection.delete"_s})
            verifyShown(*capture, frame, name);
        // Move's entries are made as its menu opens, not with the summary.
        QObject *move = capture->root()->findChild<QObject *>(u"messageDetail.multiSelection.moveMenu"_s);
        QVERIFY(move);
        QCOMPARE(move->property("count").toInt(), 0);
        QVERIFY(QMetaObject::invokeMethod(move, "open"));
        QTRY_COMPARE(move->property("count").toInt(), 7);
        QCOMPARE(move->property("visible").toBool(), true);
    }
};

ORVANE_TEST_CLASS(MessageDetailScreenshotTests)
#include "MessageDetailScreenshotTests.moc"
