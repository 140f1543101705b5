/*
 * Checks ComposingSettingsModel against the standard settings store, which all tests in the
 * process share, so init() empties it before each one. The installed font families are passed to
 * the constructor, which lets a test fix the list instead of depending on the machine. Several
 * tests write a key after the model exists and expect the next getter to show it, so the model has
 * to read the store when asked and not keep a copy.
 */
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Settings/ComposingSettingsModel.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The Composing tab over the real settings file.
class ComposingSettingsTests : public QObject {
    Q_OBJECT

    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    void init()
    {
        // Without this, a key left by an earlier test would break the checks for defaults and for
        // an empty store.
        for (const QString &key : defaults().storedKeys())
            defaults().remove(key);
    }

    void freshStore()
    {
        // No installed families are passed, so the fixed "System" row is the only one.
        ComposingSettingsModel tab(defaults(), {});
        QCOMPARE(tab.fontNames(), QStringList{u"System"_s});
        QCOMPARE(tab.fontIndex(), 0);
        QCOMPARE(tab.fontSizeText(), u"14 pt"_s);
        QVERIFY(tab.isOn(u"spellCheck"_s) && tab.isOn(u"autoSaveDrafts"_s));
        QVERIFY(tab.isOn(u"includeOriginal"_s) && tab.isOn(u"forwardAttachments"_s));
        QVERIFY(!tab.isOn(u"markdown"_s) && !tab.isOn(u"smartSendTime"_s) && !tab.isOn(u"tracking"_s));
        QCOMPARE(tab.replyPositionLabels().value(tab.replyPositionIndex()), u"Above quoted text"_s);
        QCOMPARE(tab.undoSendText(), u"30 seconds"_s);
        QCOMPARE(tab.trackingBaseURL(), AppConstants::URLs::trackingBaseURL());
        QVERIFY(tab.showsTemplates() && !tab.showsShortcuts() && !tab.showAdvanced());
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    // Sorting by code point puts "Zapf" (Z is U+005A) before "noto Sans" (n is U+006E) and "Émoji"
    // (É is U+00C9) last. An installed family named "System" keeps its sorted place besides the
    // fixed first row.
    void fontList()
    {
        // Code points, not collation; "System" first even when installed.
        QCOMPARE(ComposingSettingsModel::fontList({u"noto Sans"_s, u"Zapf"_s, u"System"_s, u"Émoji"_s, u"Arial"_s}),
                 (QStringList{u"System"_s, u"Arial"_s, u"System"_s, u"Zapf"_s, u"noto Sans"_s, u"Émoji"_s}));
        // A stored font that isn't installed selects no row, and its name stays stored.
        defaults().set(u"defaultComposeFontName"_s, u"Missing Sans"_s);
        ComposingSettingsModel tab(defaults(), {u"Zapf"_s, u"Arial"_s});
        QCOMPARE(tab.fontIndex(), -1);
        QCOMPARE(defaults().stringValue(u"defaultComposeFontName"_s).value(), u"Missing Sans"_s);
        // The rows are System, Arial, Zapf, so row 2 stores "Zapf".
        tab.chooseFont(2);
        QCOMPARE(defaults().stringValue(u"defaultComposeFontName"_s).value(), u"Zapf"_s);
    }

    // The stepper and the slider, each held to its own range.
    void stepperAndSlider()
    {
        ComposingSettingsModel tab(defaults(), {});
        // The text shows 14.7 as 14, and one step up gives a whole 15.0, not 15.7.
        defaults().set(u"defaultComposeFontSize"_s, 14.7);
        QCOMPARE(tab.fontSizeText(), u"14 pt"_s);
        tab.stepFontSize(1);
        QCOMPARE(defaults().doubleValue(u"defaultComposeFontSize"_s).value(), 15.0);
        // Twenty steps from 15 would reach 35 and stop at 24; the single step of -30 would then
        // give -6 and stops at 10.
        for (int i = 0; i < 20; ++i)
            tab.stepFontSize(1);
        QCOMPARE(defaults().doubleValue(u"defaultComposeFontSize"_s).value(), 24.0);
        tab.stepFontSize(-30);
        QCOMPARE(tab.fontSizeText(), u"10 pt"_s);

        // Values snap to the nearest multiple of 5 between 5 and 30: 7.4 falls to 5, 8 rises to
        // 10, and the midpoint 12.5 goes up to 15. 0 and 31 are held to the ends.
        const QList<QPair<double, double>> moves{{0, 5}, {7.4, 5}, {8, 10}, {22, 20}, {31, 30}, {12.5, 15}};
        for (const auto &[to, stored] : moves) {
            tab.moveUndoSendWindow(to);
            QCOMPARE(defaults().doubleValue(u"orvane.pref.undoSendDelay"_s).value(), stored);
        }
        // The last move was 12.5, stored as 15.
        QCOMPARE(tab.undoSendText(), u"15 seconds"_s);
    }

    void storedChoices()
    {
        ComposingSettingsModel tab(defaults(), {});
        // An unknown position shows row 0; choosing row 1 then replaces the stored text with
        // "bottom".
        defaults().set(u"defaultReplyPosition"_s, u"middle"_s);
        QCOMPARE(tab.replyPositionIndex(), 0);
        tab.chooseReplyPosition(1);
        QCOMPARE(defaults().stringValue(u"defaultReplyPosition"_s).value(), u"bottom"_s);
        tab.setOn(u"tracking"_s, true);
        QCOMPARE(defaults().object(u"composing.trackingEnabledByDefault"_s).value(), QVariant(true));
        // Clearing the address stores an empty text; the key is not removed, and the default
        // address isn't written in its place.
        tab.setTrackingBaseURL(QString());
        QCOMPARE(defaults().stringValue(u"composing.trackingBaseURL"_s).value(), QString());
        // Written behind the model's back, so the section can only disappear if the flag is read
        // again on each call.
        defaults().set(u"orvane.feature.message_templates"_s, false);
        QVERIFY(!tab.showsTemplates());
    }
};

ORVANE_TEST_CLASS(ComposingSettingsTests)
#include "ComposingSettingsTests.moc"
