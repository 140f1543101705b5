#include "ProcessStores.h"
#include "FakeMessageDetailServices.h"
#include "SolidImage.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/MessageHeaderAvatars.h"

#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using test::FakeMessageDetailServices;

Message mail(const QString &id, const QString &fromName, const QString &fromEmail)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromName = fromName;
    m.fromAddress = fromEmail;
    m.subject = u"Subject "_s + id;
    m.bodyHTML = u"<p>hi</p>"_s;
    m.toAddresses = {u"bo@x.example"_s, u"cy@x.example"_s};
    m.date = QDateTime(QDate(2026, 1, 2), QTime(8, 0));
    return m;
}

// The picture the provider answers for an id, after its response finished.
QImage provided(const QString &id)
{
    MessageHeaderAvatarProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize()));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(5000))
        return {};
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    return texture ? texture->image() : QImage();
}

} // namespace

// The reading pane's header and raw-source sheet as the view model gives
// them to the view: chips, sizes, the paperclip, the avatar, the date.
class MessageHeaderTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeMessageDetailServices> services;
    std::unique_ptr<MessageDetailViewModel> vm;

    void show(const Message &message)
    {
        services->messages.insert(message.id, message);
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        vm->setSelectedMessageIDs({message.id});
        QTRY_VERIFY(!loaded.isEmpty() && loaded.constLast().value(0).toString() == message.id);
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<test::TestEnvironment>();
        defaults = std::make_unique<UserDefaults>(u"test.messageHeader"_s);
        defaults->set(u"general.markAsReadDelay"_s, 600);
        services = std::make_shared<FakeMessageDetailServices>();
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
    }
    void cleanup()
    {
        QTRY_COMPARE(runningDetachedTasks(), 0);
        vm.reset();
        env.reset();
    }

    void chipsLeaveOutTheHiddenLabels_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("system and category") << QStringList{u"INBOX"_s, u"CATEGORY_PROMOTIONS"_s, u"Work"_s}
                                             << QStringList{u"Work"_s};
        QTest::newRow("other letter case is the user's")
            << QStringList{u"inbox"_s, u"Category_updates"_s, u"STARRED"_s}
            << QStringList{u"inbox"_s, u"Category_updates"_s};
        QTest::newRow("all hidden") << QStringList{u"UNREAD"_s, u"SENT"_s, u"DRAFT"_s, u"TRASH"_s, u"SPAM"_s,
                                                   u"IMPORTANT"_s, u"CHAT"_s, u"OPENED"_s, u"CATEGORY_"_s}
                                    << QStringList{};
        QTest::newRow("order and duplicates kept") << QStringList{u"b"_s, u"INBOX"_s, u"a"_s, u"b"_s}
                                                   << QStringList{u"b"_s, u"a"_s, u"b"_s};
    }
    void chipsLeaveOutTheHiddenLabels()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, chips);
        Message m = mail(u"L"_s, u"Ann"_s, u"ann@x.example"_s);
        m.labels = labels;
        show(m);
        QCOMPARE(vm->header()->displayLabels(), chips);
        QCOMPARE(vm->header()->labels(), labels);
    }

    // Both entries of a label held twice go with one press, and the store is
    // asked once.
    void removingALabelHeldTwiceTakesBoth()
    {
        Message m = mail(u"R"_s, u"Ann"_s, u"ann@x.example"_s);
        m.labels = {u"Work"_s, u"INBOX"_s, u"Work"_s, u"News"_s};
        show(m);
        QSignalSpy changed(vm.get(), &MessageDetailViewModel::messageChanged);
        vm->header()->removeLabel(u"Work"_s);
        QCOMPARE(vm->header()->labels(), (QStringList{u"INBOX"_s, u"News"_s}));
        QCOMPARE(vm->header()->displayLabels(), QStringList{u"News"_s});
        QVERIFY(!changed.isEmpty());
        QTRY_COMPARE(services->labelRemovals.size(), 1);
        QCOMPARE(services->messages.value(u"R"_s).labels, (QStringList{u"INBOX"_s, u"News"_s}));
    }

    // A label stored from elsewhere (the list's row menu) on the shown
    // message shows in its chips; a change of another message's or of other
    // columns leaves them.
    void chipsFollowALabelStoredElsewhere()
    {
        vm->useServices({.messageChanges = &test::processRepository().changes()});
        Message m = mail(u"S"_s, u"Ann"_s, u"ann@x.example"_s);
        m.labels = {u"INBOX"_s};
        show(m);
        services->messages[u"S"_s].labels = {u"INBOX"_s, u"Work"_s};
        test::processRepository().changes().publish({u"other"_s}, {u"labels"_s});
        test::processRepository().changes().publish({u"S"_s}, {u"isRead"_s});
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(vm->header()->displayLabels(), QStringList{});
        QSignalSpy changed(vm.get(), &MessageDetailViewModel::messageChanged);
        test::processRepository().changes().publish({u"S"_s}, {u"labels"_s, u"isInbox"_s, u"updatedAt"_s});
        QTRY_COMPARE(vm->header()->displayLabels(), QStringList{u"Work"_s});
        QVERIFY(!changed.isEmpty());
    }

    void fontSizesFollowTheTextSize_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<QList<int>>("sizes"); // subject, name, secondary, detail address, chip
        QTest::newRow("default 14") << QVariant() << QList<int>{18, 14, 13, 11, 9};
        QTest::newRow("10: chips keep 9") << QVariant(10) << QList<int>{14, 10, 9, 7, 9};
        QTest::newRow("20") << QVariant(20) << QList<int>{24, 20, 19, 17, 15};
    }
    void fontSizesFollowTheTextSize()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<int>, sizes);
        defaults->remove(u"general.textSize"_s);
        // A pane already open follows a change of the settings file.
        MessageDetailViewModel pane(services, *defaults);
        QSignalSpy settings(&pane, &MessageDetailViewModel::settingsChanged);
        if (stored.isValid()) {
            defaults->set(u"general.textSize"_s, stored);
            QTRY_VERIFY(!settings.isEmpty());
        }
        const QList<int> shown{pane.header()->subjectFontSize(), pane.textSize(), pane.header()->secondaryFontSize(),
                               pane.header()->detailAddressFontSize(), pane.header()->chipFontSize()};
        QCOMPARE(shown, sizes);
        defaults->remove(u"general.textSize"_s);
    }

    // The tooltip counts the attachments and follows the side pane only.
    void paperclipTextsAndItsTwoWays_data()
    {
        QTest::addColumn<int>("attachments");
        QTest::addColumn<double>("width");
        QTest::addColumn<QVariant>("sidePaneSwitch"); // invalid: never set
        QTest::addColumn<bool>("sidePane");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("no width reported yet") << 1 << 0.0 << QVariant() << false << u"Show 1 attachment"_s;
        QTest::newRow("599 wide: popover") << 2 << 599.0 << QVariant() << false << u"Show 2 attachments"_s;
        QTest::newRow("600 wide: side pane") << 2 << 600.0 << QVariant() << true << u"Show 2 attachments"_s;
        QTest::newRow("switch off: popover") << 3 << 900.0 << QVariant(false) << false << u"Show 3 attachments"_s;
        QTest::newRow("switch not Boolean: on") << 1 << 900.0 << QVariant(u"yes"_s) << true << u"Show 1 attachment"_s;
    }
    void paperclipTextsAndItsTwoWays()
    {
        QFETCH(int, attachments);
        QFETCH(double, width);
        QFETCH(QVariant, sidePaneSwitch);
        QFETCH(bool, sidePane);
        QFETCH(QString, tooltip);
        const QString key = u"orvane.feature.attachment_preview_pane"_s;
        if (sidePaneSwitch.isValid())
            defaults->set(key, sidePaneSwitch);
        else
            defaults->remove(key);
        Message m = mail(u"C"_s, u"Ann"_s, u"ann@x.example"_s);
        QList<MessageDetailServices::StoredAttachment> rows;
        for (int n = 0; n < attachments; ++n)
            rows.append({u"a%1"_s.arg(n), u"f%1.txt"_s.arg(n), u"text/plain"_s, 10, {}, false});
        services->attachments.insert(m.id, rows);
        // The view re-reads the texts when the attachments come in.
        QSignalSpy placement(vm->attachments(), &MessageAttachmentsModel::placementChanged);
        show(m);
        QVERIFY(!placement.isEmpty());
        vm->attachments()->setDetailPaneWidth(width);
        QCOMPARE(vm->attachments()->attachmentsToolTip(), tooltip);
        QCOMPARE(vm->attachments()->attachmentsAccessibleName(), u"Show attachments"_s);

        vm->attachments()->toggleAttachments();
        QCOMPARE(vm->attachments()->attachmentsExpanded(), sidePane);
        QCOMPARE(vm->attachments()->showAttachmentPopover(), !sidePane);
        // Open in the popover, the paperclip still offers to show them.
        QCOMPARE(vm->attachments()->attachmentsToolTip(), sidePane ? u"Hide attachments"_s : tooltip);
        QCOMPARE(vm->attachments()->attachmentsAccessibleName(), sidePane ? u"Hide attachments"_s : u"Show attachments"_s);
        vm->attachments()->toggleAttachments();
        QVERIFY(!vm->attachments()->attachmentsExpanded() && !vm->attachments()->showAttachmentPopover());
        defaults->remove(key);
    }

    // The gradient is the address's, whatever the name; the initial is the
    // name's first perceived character in upper case.
    void avatarColourAndInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("plain") << u"anna Berg"_s << u"A"_s;
        QTest::newRow("accented, precomposed") << u"\u00e9mile"_s << u"\u00c9"_s;
        QTest::newRow("accented, combining") << u"e\u0301mile"_s << u"E\u0301"_s;
        QTest::newRow("flag") << u"\U0001F1F8\U0001F1EA team"_s << u"\U0001F1F8\U0001F1EA"_s;
        QTest::newRow("empty: no letter") << QString() << QString();
    }
    void avatarColourAndInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        show(mail(u"N1"_s, u"Someone Else"_s, u"same@x.example"_s));
        const int first = vm->header()->avatarPaletteIndex();
        QVERIFY(first >= 0 && first < 8);
        Message m = mail(u"N2"_s, name, u"same@x.example"_s);
        show(m);
        QCOMPARE(vm->header()->fromName(), name);
        QCOMPARE(vm->header()->avatarInitial(), initial);
        QCOMPARE(vm->header()->avatarPaletteIndex(), first);
        QCOMPARE(MessageHeaderModel::avatarPaletteIndex(u"same@x.example"_s), first);
    }

    // The contact picture when its bytes decode, else the logo of the
    // address's domain; both come through the image provider.
    void avatarPictureThroughTheProvider()
    {
        UserDefaults::standard().set(u"privacy.senderLogosEnabled"_s, false);
        const QByteArray red = test::solidPNG(Qt::red);
        services->pictures.insert(u"ann@x.example"_s, red);
        services->pictures.insert(u"bad@x.example"_s, QByteArray("not an image"));
        show(mail(u"P"_s, u"Ann"_s, u"ann@x.example"_s));
        const QString contact = vm->header()->senderAvatarSource();
        QVERIFY2(contact.startsWith(u"image://messageHeaderAvatar/contact/"_s), qPrintable(contact));
        const QImage picture = provided(contact.mid(QStringLiteral("image://messageHeaderAvatar/").size()));
        QCOMPARE(picture.size(), QSize(40, 40));
        QCOMPARE(picture.pixelColor(20, 20), QColor(Qt::red));

        show(mail(u"B"_s, u"Bad"_s, u"bad@x.example"_s));
        QVERIFY(vm->header()->senderContactPicture().isNull());
        QCOMPARE(vm->header()->senderAvatarSource(), u"image://messageHeaderAvatar/logo/bad%40x.example"_s);
        // No logo either (the switch is off): a transparent pixel, and the
        // header draws the initial.
        const QImage none = provided(u"logo/bad%40x.example"_s);
        QCOMPARE(none.size(), QSize(1, 1));
        QCOMPARE(none.pixelColor(0, 0).alpha(), 0);
        // A pane that went withdrew its picture.
        const QString key = contact.section(u'/', 4, 4);
        vm.reset();
        QVERIFY(!MessageHeaderAvatarProvider::published(key));
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        UserDefaults::standard().remove(u"privacy.senderLogosEnabled"_s);
    }

    void headerDateIsRelativeForTwoDays_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("prefix");
        const QDateTime now(QDate(2026, 3, 10), QTime(15, 30));
        QTest::addColumn<QDateTime>("now");
        QTest::newRow("today") << QDateTime(QDate(2026, 3, 10), QTime(0, 5)) << u"Today, "_s << now;
        QTest::newRow("yesterday") << QDateTime(QDate(2026, 3, 9), QTime(23, 59)) << u"Yesterday, "_s << now;
        QTest::newRow("two days back") << QDateTime(QDate(2026, 3, 8), QTime(9, 41)) << QString() << now;
    }
    void headerDateIsRelativeForTwoDays()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, prefix);
        QFETCH(QDateTime, now);
        const QString text = MessageHeaderModel::headerDateText(date, now);
        const QLocale locale;
        QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
        timeFormat.remove(u":ss"_s);
        const QString time = locale.toString(date.time(), timeFormat);
        if (!prefix.isEmpty()) {
            QCOMPARE(text, prefix + time);
        } else {
            // The medium date: the short month name and the year, no weekday.
            QVERIFY2(text.endsWith(u", "_s + time), qPrintable(text));
            QVERIFY2(text.contains(locale.monthName(3, QLocale::ShortFormat)), qPrintable(text));
            QVERIFY2(text.contains(u"2026"_s), qPrintable(text));
            QVERIFY2(!text.contains(locale.dayName(7, QLocale::LongFormat)), qPrintable(text));
        }
    }

    // Stored recipients are addresses: each is its own name.
    void recipientsAsNameAndAddress()
    {
        Message m = mail(u"T"_s, u"Ann"_s, u"ann@x.example"_s);
        show(m);
        QCOMPARE(vm->header()->recipientSummary(), u"bo@x.example, cy@x.example"_s);
        const QVariantList to = vm->header()->toRecipientEntries();
        QCOMPARE(to.size(), 2);
        QCOMPARE(to.at(1).toMap(), (QVariantMap{{u"name"_s, u"cy@x.example"_s}, {u"email"_s, u"cy@x.example"_s}}));
        QVERIFY(vm->header()->ccRecipientEntries().isEmpty());

        m = mail(u"CC"_s, u"Ann"_s, u"ann@x.example"_s);
        m.toAddresses.clear();
        m.ccAddresses = {u"dee@x.example"_s};
        show(m);
        QCOMPARE(vm->header()->recipientSummary(), QString());
        QCOMPARE(vm->header()->ccRecipientEntries().size(), 1);
    }
};

ORVANE_TEST_CLASS(MessageHeaderTests)
#include "MessageHeaderTests.moc"
