/*
 * Draws the real settings window, scrolls its Advanced tab to one section after another and checks
 * in each grabbed frame that the named items are visible. Each case gets a fresh environment,
 * writes its settings, builds a desktop state and then the capture, because the window is drawn
 * from what it finds at that moment. Models are fetched from the QML items' properties, and the
 * tests drive the window through them. Whatever appears or loads later is waited for with the QTRY
 * macros.
 */
#include "AppStateEngines.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"
#include "../Settings/SettingsEngines.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Settings/AdvancedSettingsModel.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray windowView = R"(
    import QtQuick
    import Orvane.Settings
    SettingsView { }
)";

// Scrolls the tab so that `name` sits near its top.
void scrollTo(ViewCapture &capture, const QString &name)
{
    // The tab's contentItem is the flickable, and the flickable has a contentItem of its own, the
    // surface that moves. Mapping to that surface gives a position that does not change with the
    // current scroll offset.
    auto *flickable = capture.item(u"settings.content.advanced"_s)->property("contentItem").value<QQuickItem *>();
    QQuickItem *target = capture.item(name);
    QVERIFY(flickable && target);
    const double y = target->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
    // Leaves 10 pixels above the target but never scrolls past the end. With content 2000 high in
    // a view of 600, a target at 1900 gives min(1890, 1400), so 1400, and the item then sits lower
    // in the view.
    flickable->setProperty("contentY",
                           std::min(y - 10, flickable->property("contentHeight").toDouble() - flickable->height()));
}

void verifyShown(ViewCapture &capture, const QImage &frame, const QStringList &names)
{
    // Stops at the first item that is not shown and reports its name with the reason isShown()
    // gave.
    for (const QString &name : names) {
        QString why;
        QVERIFY2(ViewCapture::isShown(capture.item(name), frame, &why), qPrintable(name + u": "_s + why));
    }
}

} // namespace

// The Advanced tab as drawn: its first sections filled in, the export rows
// with a warning, the Danger Zone and the export sheet.
class AdvancedSettingsScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;

private Q_SLOTS:
    void init()
    {
        // Comes before the first write to the settings, so the mode set next belongs to this
        // case's environment. Both cases open the Advanced tab in that mode.
        m_environment = std::make_unique<TestEnvironment>();
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
    }
    void cleanup()
    {
        // Done while the environment is still there, since the settings it removes the theme from
        // belong to it.
        UserDefaults::standard().remove(u"themeMode"_s);
        m_environment.reset();
    }

    void advancedTabAndExportSheet()
    {
        // Stored before the tab is drawn, as a user who set them earlier.
        UserDefaults::standard().set(u"orvane.bigquery.enabled"_s, true);
        // A plain http address with the export switched on; the second frame expects the endpoint
        // warning for it.
        UserDefaults::standard().set(u"orvane.bigquery.endpointURL"_s, u"http://stats.example/f"_s);
        // Declared before the capture, whose services come from it, so the window is destroyed
        // first.
        test::DesktopState state(desktopAccountManager(), processStore());
        ViewCapture capture(windowView, QSize(900, 720), {}, test::withSettingsEngines(stateViewServices(state)));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"advanced"_s);
        // The tab's content is not there at once after the selection, so its item is waited for
        // before its model is read.
        QTRY_VERIFY(capture.item(u"settings.content.advanced"_s));
        auto *model = capture.item(u"settings.content.advanced"_s)->property("model").value<AdvancedSettingsModel *>();
        QVERIFY(model);
        // The encryption status is found out in the background. Grabbing earlier could catch the
        // placeholder text in the frame.
        QTRY_VERIFY(model->encryptionStatus() != u"Checking..."_s);
        const QImage top = capture.grab(u"settings-advanced-top"_s);
        verifyShown(capture, top, {u"advanced.databasePath"_s, u"advanced.compactDatabase"_s,
                                   u"advanced.databaseEncryption"_s, u"advanced.clearCache"_s});

        scrollTo(capture, u"advanced.analyticsExport"_s);
        const QImage exportRows = capture.grab(u"settings-advanced-export-rows"_s);
        verifyShown(capture, exportRows,
                    {u"advanced.bigQueryEndpoint"_s, u"advanced.endpointWarning"_s, u"advanced.exportNow"_s});

        scrollTo(capture, u"advanced.dangerZone"_s);
        const QImage danger = capture.grab(u"settings-advanced-danger-zone"_s);
        verifyShown(capture, danger, {u"advanced.exportBundle"_s, u"advanced.resetAllSettings"_s,
                                      u"advanced.exportSettings"_s, u"advanced.systemInfo"_s});
        // Only the enabled state is checked here; the button is not among the items that must be
        // visible in the frame.
        QVERIFY(!capture.item(u"advanced.resetSyncState"_s)->isEnabled());

        model->openBackupExportSheet();
        // The two differ by one trailing blank, so a comparison that trimmed them would wrongly
        // accept the pair.
        model->setBackupPassphrase(u"secret"_s);
        model->setBackupPassphraseConfirmation(u"secret "_s);
        QVERIFY(!model->checkBackupExportPassphrases());
        QCOMPARE(model->transientError(), u"Passphrases do not match."_s);
        // The sheet lies in the window's overlay, outside the view's tree.
        QString failure;
        // The grab is part of the retried expression, so each attempt looks at a new frame while
        // the sheet is still opening. On a timeout, failure holds the reason from the latest
        // attempt.
        QTRY_VERIFY2(capture.allShown(capture.grab(u"settings-advanced-export-sheet"_s),
                                      {u"advanced.backupPassphrase"_s, u"advanced.backupPassphraseConfirmation"_s,
                                       u"advanced.backupSheet.action"_s, u"advanced.backupSheetError"_s},
                                      &failure),
                     qPrintable(failure));
    }

    // Under the dark theme the System Info disclosure reads in the theme's
    // light text on the dark form.
    void systemInfoInTheDarkTheme()
    {
        // Set before the capture builds the window, so the first frame is already drawn in the
        // dark theme.
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        test::DesktopState state(desktopAccountManager(), processStore());
        ViewCapture capture(windowView, QSize(900, 720), {}, test::withSettingsEngines(stateViewServices(state)));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"advanced"_s);
        QTRY_VERIFY(capture.item(u"settings.content.advanced"_s));
        scrollTo(capture, u"advanced.debugInformation"_s);
        const QImage frame = capture.grab(u"settings-advanced-system-info-dark"_s);
        QString why;
        // Judges the pixels of the frame around the item, which a check of the theme setting alone
        // would not cover.
        QVERIFY2(ViewCapture::readsDark(capture.item(u"advanced.systemInfo"_s), frame, &why),
                 qPrintable(why));
    }
};

ORVANE_TEST_CLASS(AdvancedSettingsScreenshotTests)

#include "AdvancedSettingsScreenshotTests.moc"
