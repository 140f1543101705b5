/*
 * Renders the settings window tab by tab, and the shortcut sheet on its own, and checks that named
 * items are really visible in the grabbed frames. A test stores the defaults it needs, builds a
 * ViewCapture, selects a tab through SettingsWindowModel, waits for the tab's item and then grabs.
 * Longer tabs are scrolled by setting contentY and grabbed again, because a frame holds only what
 * is in view. Everything reads the process-wide UserDefaults, so init clears them before each
 * test, and texts checked without a stored value are the built-in defaults.
 */
#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneUI/Settings/NotificationsSettingsModel.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"
#include "OrvaneUI/Settings/ShortcutSheetModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray settingsWindowView = R"(
    import QtQuick
    import Orvane.Settings
    SettingsView { }
)";

const QByteArray sheetView = R"(
    import QtQuick
    import Orvane.Settings
    KeyboardShortcutsSheet { }
)";

// Fills in only the id and the address; the other fields keep their defaults. The id matters to
// the tests because it becomes part of item names such as notifications.account.a1.enabled.
Account account(const QString &id, const QString &email)
{
    Account record;
    record.id = id;
    record.email = email;
    return record;
}

} // namespace

// The settings window in its two modes, and the shortcut sheet, as drawn.
class SettingsScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    // simpleMode depends on this: it stores no settings.mode and expects the simple window, which
    // a leftover "advanced" from another test would change.
    void init() { TestEnvironment::clearStandardSettings(); }

    void simpleMode()
    {
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"settings-simple"_s);
        // All names are looked up against the same frame. The loop stops at the first one not
        // shown, so the message carries its name along with the reason.
        for (const QString &name : {u"settings.mode"_s, u"settings.tab.general"_s, u"settings.tab.accounts"_s,
                                    u"settings.tab.appearance"_s, u"settings.tab.features"_s,
                                    u"settings.tab.privacy"_s, u"settings.tab.notifications"_s,
                                    u"general.defaults.title"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
        }
        // In simple mode the Rules tab is not merely hidden: no item of that name exists.
        QVERIFY(!capture.item(u"settings.tab.rules"_s));
    }

    void advancedNotifications()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        // The mixed case is deliberate test data: the remove button checked below carries the
        // address exactly as stored, capitals included.
        UserDefaults::standard().set(u"notifications.vipSenders"_s, QStringList{u"Alice@Example.com"_s});
        UserDefaults::standard().set(u"quietHoursEnabled"_s, true);
        UserDefaults::standard().set(u"digestSchedule"_s, u"4h"_s);
        UserDefaults::standard().set(u"orvane.feature.smart_notifications"_s, true);
        // Declared before the capture, which receives its address. Locals are destroyed in reverse
        // order, so the window goes first and never outlives the roster.
        AccountRoster roster;
        roster.setAccounts({account(u"a1"_s, u"ana@clinic.example.org"_s), account(u"a2"_s, u"ana@home.example.com"_s)});

        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({.accounts = &roster}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *frameModel = capture.root()->property("model").value<SettingsWindowModel *>();
        QVERIFY(frameModel);
        frameModel->selectTab(u"notifications"_s);
        QTRY_VERIFY(capture.item(u"notificationsSettingsTab"_s));
        auto *tab = capture.item(u"notificationsSettingsTab"_s)->property("model").value<NotificationsSettingsModel *>();
        QVERIFY(tab);
        // A second switch besides settings.mode: the mode belongs to the window, while this one is
        // set on the tab's own model.
        tab->setShowAdvanced(true);
        const QImage frame = capture.grab(u"settings-advanced-notifications"_s);
        for (const QString &name :
             {u"settings.tab.rules"_s, u"settings.tab.advanced"_s, u"notifications.enabled"_s,
              u"notifications.threshold.value"_s, u"notifications.grouping"_s, u"notifications.digestCaption"_s,
              u"notifications.vip.remove.Alice@Example.com"_s, u"notifications.vip.field"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
        }
        // No threshold was stored, so this is the default value, written with two decimals.
        QCOMPARE(capture.item(u"notifications.threshold.value"_s)->property("text").toString(), u"0.60"_s);

        // Scrolled to its end: quiet hours and a block for each account.
        auto *flickable = capture.item(u"notificationsSettingsTab"_s)->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable);
        // The scroll position is computed from contentHeight, so the content must have been laid
        // out taller than the viewport first. With a height of 1500 in a viewport of 650, contentY
        // becomes 850; before layout the difference could be zero or negative, and the frame would
        // not show the end.
        QTRY_VERIFY(flickable->property("contentHeight").toDouble() > flickable->height());
        flickable->setProperty("contentY", flickable->property("contentHeight").toDouble() - flickable->height());
        const QImage end = capture.grab(u"settings-advanced-notifications-end"_s);
        for (const QString &name : {u"notifications.quietHours.start"_s, u"notifications.quietHours.end"_s,
                                    u"notifications.account.a1.enabled"_s, u"notifications.account.a2.sound"_s,
                                    u"notifications.advancedLink"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), end, &why), qPrintable(name + u": "_s + why));
        }
        // Here the item exists but is invisible, because the roster has two accounts to list.
        QVERIFY(!capture.item(u"notifications.perAccount.empty"_s)->isVisible());
    }

    void advancedGeneralWithVacation()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        UserDefaults::standard().set(u"orvane.vacation.enabled"_s, true);
        // Only the switch and the message are stored. No dates are, yet both date buttons are
        // expected in the frame below.
        UserDefaults::standard().set(u"orvane.vacation.message"_s, u"Away until Monday."_s);
        AccountRoster roster;
        roster.setAccounts({account(u"a1"_s, u"ana@clinic.example.org"_s), account(u"a2"_s, u"ana@home.example.com"_s)});
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({.accounts = &roster}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage top = capture.grab(u"settings-advanced-general"_s);
        for (const QString &name : {u"general.defaultAccount.box"_s, u"general.checkFrequency.box"_s,
                                    u"settings.showMenuBarAgent"_s, u"general.textSize.box"_s,
                                    u"general.afterAction.box"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), top, &why), qPrintable(name + u": "_s + why));
        }

        // Scrolled down: the responder with its dates and message, then the
        // sync intervals of both accounts.
        auto *flickable = capture.item(u"settings.content.general"_s)->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable);
        QQuickItem *vacation = capture.item(u"general.vacation"_s);
        QVERIFY(vacation);
        // Mapping into the flickable's content item gives a position within the whole content,
        // whatever the current scroll offset. Subtracting 10 leaves a small gap above the section:
        // an item at 640 puts contentY at 630.
        flickable->setProperty("contentY", vacation->mapToItem(flickable->property("contentItem").value<QQuickItem *>(),
                                                               QPointF(0, 0)).y() - 10);
        const QImage middle = capture.grab(u"settings-advanced-general-vacation"_s);
        for (const QString &name : {u"general.vacationEnabled"_s, u"general.vacationStart.button"_s,
                                    u"general.vacationEnd.button"_s, u"general.vacationMessage"_s,
                                    u"general.syncInterval.a1.box"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), middle, &why), qPrintable(name + u": "_s + why));
        }
        // contentHeight minus the viewport height is the furthest regular scroll position, where
        // the last row touches the bottom edge.
        flickable->setProperty("contentY", flickable->property("contentHeight").toDouble() - flickable->height());
        const QImage end = capture.grab(u"settings-advanced-general-end"_s);
        for (const QString &name : {u"general.markAsReadDelay.value"_s, u"general.emptyTrashOnQuit"_s,
                                    u"general.soundName.box"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), end, &why), qPrintable(name + u": "_s + why));
        }
        // The delay is not stored by the test, so "1.5s" is how its default is displayed.
        QCOMPARE(capture.item(u"general.markAsReadDelay.value"_s)->property("text").toString(), u"1.5s"_s);
        // Opening and scrolling the window while the responder is already on must not write a
        // period id; merely looking at the settings leaves that key unset.
        QVERIFY(!UserDefaults::standard().object(u"orvane.vacation.periodID"_s));
    }

    void featuresWithoutAKey()
    {
        // Left as constructed, with no key reported to it, which is the state the locked AI
        // features are drawn for. It is declared before the capture that takes its address.
        AIKeyPresence keys;
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({.aiKeys = &keys}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // No settings.mode is stored, so this tab is reached in the simple window.
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"features"_s);
        QTRY_VERIFY(capture.item(u"featuresSettingsTab"_s));
        const QImage top = capture.grab(u"settings-features"_s);
        for (const QString &name : {u"settings.features.priority_sender_list"_s, u"settings.features.prioritySenders.field"_s,
                                    u"settings.features.prioritySenders.add"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), top, &why), qPrintable(name + u": "_s + why));
        }
        auto *flickable = capture.item(u"featuresSettingsTab"_s)->property("contentItem").value<QQuickItem *>();
        QQuickItem *ai = capture.item(u"settings.features.section.aiFeatures"_s);
        QVERIFY(flickable && ai);
        // Brings the AI section's heading to 10 below the top edge, so that the badges under it
        // fall into the next frame.
        flickable->setProperty("contentY", ai->mapToItem(flickable->property("contentItem").value<QQuickItem *>(),
                                                         QPointF(0, 0)).y() - 10);
        const QImage locked = capture.grab(u"settings-features-ai-locked"_s);
        for (const QString &name : {u"settings.features.ai_compose.badge"_s, u"settings.features.meeting_notes.badge"_s,
                                    u"settings.features.smime"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), locked, &why), qPrintable(name + u": "_s + why));
        }
        // A locked feature stays on the page with its badge; only its control is disabled.
        QVERIFY(!capture.item(u"settings.features.ai_compose"_s)->isEnabled());
    }

    void junkMailWithFilteringOff()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        // Turns off junk filtering alone. The blocked-sender items are still expected in the
        // frame, so they do not depend on this switch.
        UserDefaults::standard().set(u"orvane.pref.junkFilteringEnabled"_s, false);
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"junkMail"_s);
        QTRY_VERIFY(capture.item(u"junkMailSettingsTab"_s));
        const QImage frame = capture.grab(u"settings-junk-mail-off"_s);
        for (const QString &name : {u"junk.filteringEnabled"_s, u"junk.exemptFullName"_s,
                                    u"junk.blockedFilteringEnabled"_s, u"junk.blockedAction.1"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
        }
        // The item still exists and is only hidden, so the lookup succeeds and its visibility is
        // what counts.
        QVERIFY(!capture.item(u"junk.action"_s)->isVisible());
    }

    void composingAdvanced()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"composing"_s);
        QTRY_VERIFY(capture.item(u"composingSettingsTab"_s));
        // The model is reached as a plain QObject, so the property is set by name. setProperty
        // does not fail the build when a name is unknown: it returns false and adds a dynamic
        // property, so renaming showAdvanced in the model means changing this string too.
        capture.item(u"composingSettingsTab"_s)->property("model").value<QObject *>()->setProperty("showAdvanced", true);
        const QImage frame = capture.grab(u"settings-composing-advanced"_s);
        for (const QString &name : {u"composing.font.box"_s, u"composing.fontSize"_s, u"composing.spellCheck"_s,
                                    u"composing.markdown"_s, u"composing.replyPosition.box"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
        }
        auto *flickable = capture.item(u"composingSettingsTab"_s)->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable);
        // Waits for a layout taller than the viewport, as the end position computed next would
        // otherwise be wrong.
        QTRY_VERIFY(flickable->property("contentHeight").toDouble() > flickable->height());
        flickable->setProperty("contentY", flickable->property("contentHeight").toDouble() - flickable->height());
        const QImage end = capture.grab(u"settings-composing-end"_s);
        // The template section is embedded at the end of the Composing tab, so its item turns up
        // here without another tab being selected.
        for (const QString &name : {u"templatesSettingsTab"_s, u"composing.advancedLink"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), end, &why), qPrintable(name + u": "_s + why));
        }
    }

    // Scrolls the tab's view so that `name` sits near its top.
    static void scrollTo(ViewCapture &capture, const QString &tab, const QString &name)
    {
        // The tab item is a scrolling control whose contentItem is the flickable that actually
        // moves. This helper takes parameters, so Qt Test does not run it as a test although it
        // stands among the slots.
        auto *flickable = capture.item(tab)->property("contentItem").value<QQuickItem *>();
        QQuickItem *target = capture.item(name);
        // A failure here records itself and returns from this helper only; the calling test
        // carries on with its next statement.
        QVERIFY(flickable && target);
        // Measured against the content rather than the window, so the result stays the same when
        // the tab is already scrolled, as in the second call of aiAdvanced.
        const double y = target->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
        // Capped at the end of the content, since a target near the bottom cannot be brought to
        // the top. With y at 900, a content height of 1200 and a viewport of 650, the choice is
        // between 890 and 550, and 550 wins.
        flickable->setProperty("contentY", std::min(y - 10, flickable->property("contentHeight").toDouble() - flickable->height()));
    }

    void aiAdvanced()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"ai"_s);
        QTRY_VERIFY(capture.item(u"aiSettingsTab"_s));
        QObject *model = capture.item(u"aiSettingsTab"_s)->property("model").value<QObject *>();
        model->setProperty("showAdvanced", true);
        // The estimate may settle only after the advanced section is switched on, hence the retry.
        // The test stores no provider or model, so the amount follows from the defaults, and
        // changing a default that enters the estimate means updating this text.
        QTRY_COMPARE(model->property("costEstimate").toString(), u"$9.08/mo (est. ~100 emails/day)"_s);
        const QImage top = capture.grab(u"settings-ai-advanced"_s);
        // The first name is "ai." followed by the defaults key that aiDisabled stores, so the item
        // is named after the setting it edits.
        for (const QString &name : {u"ai.orvane.pref.aiEnabled"_s, u"ai.provider.box"_s, u"ai.model.box"_s,
                                    u"ai.chatModel.box"_s, u"ai.key.claude"_s, u"ai.key.claude.save"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), top, &why), qPrintable(name + u": "_s + why));
        }
        scrollTo(capture, u"aiSettingsTab"_s, u"ai.advanced"_s);
        const QImage middle = capture.grab(u"settings-ai-advanced-features"_s);
        for (const QString &name : {u"ai.triage.box"_s, u"ai.writingStyle"_s, u"ai.analyzeWritingStyle"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), middle, &why), qPrintable(name + u": "_s + why));
        }
        // With the empty set of engines passed in here, the button is drawn but cannot be pressed.
        QVERIFY(!capture.item(u"ai.analyzeWritingStyle"_s)->isEnabled());
        scrollTo(capture, u"aiSettingsTab"_s, u"ai.cost"_s);
        const QImage end = capture.grab(u"settings-ai-cost"_s);
        for (const QString &name : {u"ai.costEstimate"_s, u"ai.advancedLink"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), end, &why), qPrintable(name + u": "_s + why));
        }
    }

    void aiDisabled()
    {
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
        // Written before the window is built, so the tab comes up in its disabled state instead of
        // switching while it is shown.
        UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, false);
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"ai"_s);
        QTRY_VERIFY(capture.item(u"aiSettingsTab"_s));
        const QImage frame = capture.grab(u"settings-ai-disabled"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(capture.item(u"ai.disabledNotice"_s), frame, &why), qPrintable(why));
        // The provider row remains in the item tree but is hidden, and the notice is what the user
        // sees.
        QVERIFY(!capture.item(u"ai.provider"_s)->isVisible());
    }

    void appearanceAdvancedWithDusk()
    {
        // Runs without settings.mode, so it covers the Appearance tab as reached from the simple
        // window.
        ViewCapture capture(settingsWindowView, QSize(900, 720), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"appearance"_s);
        QTRY_VERIFY(capture.item(u"appearanceSettingsTab"_s));
        // The views' accent, as any view of this engine reads it.
        QQmlComponent probe(qmlEngine(capture.root()));
        // The source comes from the string; the URL only serves as its base address and in error
        // messages. The accent property is a binding, so it follows Theme.accent after creation.
        probe.setData("import QtQuick\nimport Orvane.Support\nQtObject { property color accent: Theme.accent }",
                      QUrl(u"file:///capture/Probe.qml"_s));
        // create() hands ownership to the caller and gives null on errors, which the next check
        // reports. Being declared last, the object is destroyed before the component and before
        // the window that owns the engine.
        std::unique_ptr<QObject> accent(probe.create());
        QVERIFY2(accent, qPrintable(probe.errorString()));
        QCOMPARE(accent->property("accent").value<QColor>().name(), u"#0a64d6"_s);
        // Called by name, so choosePalette has to stay invokable from the meta-object system. The
        // model lives in this thread, so the call runs at once and its effects can be compared on
        // the very next lines.
        QMetaObject::invokeMethod(capture.item(u"appearanceSettingsTab"_s)->property("model").value<QObject *>(),
                                  "choosePalette", Q_ARG(QString, u"dusk"_s));
        QCOMPARE(UserDefaults::standard().stringForKey(u"customAccentColorHex"_s), u"#9b8eff"_s);
        // The same probe object now shows the new colour, which proves that existing views are
        // updated and need not be rebuilt.
        QCOMPARE(accent->property("accent").value<QColor>().name(), u"#9b8eff"_s);
        capture.item(u"appearanceSettingsTab"_s)->property("model").value<QObject *>()->setProperty("showAdvanced", true);
        const QImage top = capture.grab(u"settings-appearance-dusk"_s);
        for (const QString &name : {u"appearance.theme"_s, u"appearance.fontSize"_s, u"appearance.fontSize.value"_s,
                                    u"appearance.palette.dusk"_s, u"appearance.palette.slate"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), top, &why), qPrintable(name + u": "_s + why));
        }
        // No size was stored, so 14 pt is the default.
        QCOMPARE(capture.item(u"appearance.fontSize.value"_s)->property("text").toString(), u"14 pt"_s);
        scrollTo(capture, u"appearanceSettingsTab"_s, u"appearance.advanced"_s);
        const QImage end = capture.grab(u"settings-appearance-advanced"_s);
        for (const QString &name : {u"appearance.density.box"_s, u"appearance.previewLines"_s,
                                    u"appearance.dateFormat.box"_s, u"appearance.advancedLink"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), end, &why), qPrintable(name + u": "_s + why));
        }
    }

    void sheetFilteredByReply()
    {
        // The sheet is loaded as a root of its own, without the settings window, so its model
        // comes straight from the root item.
        ViewCapture capture(sheetView, QSize(560, 520), {}, test::withSettingsEngines({}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *sheet = capture.root()->property("model").value<ShortcutSheetModel *>();
        QVERIFY(sheet);
        const QImage all = capture.grab(u"shortcuts-sheet"_s);
        // Establishes that the search row is there without a filter; otherwise its absence below
        // would prove nothing.
        QVERIFY(ViewCapture::isShown(capture.item(u"keyboardShortcutsSheet.row.nav.search.caps"_s), all));
        sheet->setFilterText(u"reply"_s);
        // Filtered rows are removed and not just hidden, so the lookup has to come back empty.
        // That may take a pass of the event loop, hence the retry.
        QTRY_VERIFY(!capture.item(u"keyboardShortcutsSheet.row.nav.search"_s));
        const QImage frame = capture.grab(u"shortcuts-sheet-reply"_s);
        for (const QString &name : {u"keyboardShortcutsSheet.row.msg.reply"_s, u"keyboardShortcutsSheet.row.msg.replyall.caps"_s,
                                    u"keyboardShortcutsSheet.close"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
        }
        // The text has the form of a row's id, like nav.search above, and still matches no
        // shortcut. The empty message repeats it in quotes exactly as typed.
        sheet->setFilterText(u"nav.inbox"_s);
        const QImage empty = capture.grab(u"shortcuts-sheet-empty"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"keyboardShortcutsSheet.emptyText"_s), empty));
        QCOMPARE(capture.item(u"keyboardShortcutsSheet.emptyText"_s)->property("text").toString(),
                 u"No shortcuts match \"nav.inbox\""_s);
    }
};

ORVANE_TEST_CLASS(SettingsScreenshotTests)
#include "SettingsScreenshotTests.moc"
