/*
 * Checks the triage panel in two layers: the static helpers that turn values into texts and
 * colours, and the QML view drawn from a view model. The view tests put results and phases into
 * the model through its setters, so no assistant is involved. ViewCapture loads the view with that
 * model, grabs a frame, and finds items by their "aiTriage." names; their properties are read from
 * the live item and their visibility is checked against the frame.
 */
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneUI/Assistant/AITriagePanelModel.h"
#include "OrvaneUI/Assistant/TriageViewModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

// The view model is not set here. Each test passes its own as an initial property when it creates
// the ViewCapture.
const QByteArray panelQml = R"(
    import QtQuick
    import Orvane.Assistant
    AITriagePanelView {
        subject: "Quarterly review"
        fromName: "Anna Berg"
        fromEmail: "anna@example.org"
        bodyText: "Can we move the review to Thursday?"
    }
)";

} // namespace

// The triage panel as a person sees it: which sections show their results,
// their buttons or placeholders, the ring's number and colour, and the
// texts the panel derives.
class AITriagePanelScreenshotTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each value goes through both colour functions, although it is a tier or a tone but not both.
    // The function it does not belong to must fall back to blue, as the "blue" in the other column
    // says.
    void derivedTexts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tierColour");
        QTest::addColumn<QString>("toneColour");
        QTest::newRow("urgent") << u"urgent"_s << u"Urgent"_s << u"red"_s << u"blue"_s;
        QTest::newRow("low") << u"low"_s << u"Low"_s << u"secondary"_s << u"blue"_s;
        // With no tier the value is an empty string: the label stays empty and both colours are
        // the fallback.
        QTest::newRow("no tier") << QString() << QString() << u"blue"_s << u"blue"_s;
        QTest::newRow("detailed") << u"detailed"_s << u"Detailed"_s << u"blue"_s << u"purple"_s;
        QTest::newRow("friendly") << u"friendly"_s << u"Friendly"_s << u"blue"_s << u"green"_s;
    }
    void derivedTexts()
    {
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(QString, tierColour);
        QFETCH(QString, toneColour);
        QCOMPARE(AITriagePanelModel::tierLabel(value), label);
        QCOMPARE(AITriagePanelModel::tierColor(value), tierColour);
        QCOMPARE(AITriagePanelModel::toneColor(value), toneColour);
    }

    void scoreAndActionTexts()
    {
        // The percentage is cut off, not rounded: 0.756 gives 75.6 and shows as 75, where rounding
        // would show 76.
        QCOMPARE(AITriagePanelModel::scoreText(0.756f), u"75"_s);
        QCOMPARE(AITriagePanelModel::scoreText(1.0), u"100"_s);
        // Converting NaN to an integer is undefined in C++, so it has to be caught before the
        // conversion; it shows as 0.
        QCOMPARE(AITriagePanelModel::scoreText(std::numeric_limits<double>::quiet_NaN()), u"0"_s);
        QCOMPARE(AITriagePanelModel::replyAccessibleName(u"detailed"_s, u"Sure."_s), u"Detailed reply: Sure."_s);
        AITriagePanelModel panel;
        const QVariantList actions = panel.quickActions();
        QCOMPARE(actions.size(), 5);
        // The first and last entries pin both ends of the list, and each one pins a different
        // text: the help puts the key in brackets after the name, the hint spells it out.
        QCOMPARE(actions.first().toMap().value(u"help"_s).toString(), u"Archive (e)"_s);
        QCOMPARE(actions.last().toMap().value(u"hint"_s).toString(), u"Keyboard shortcut: l"_s);
    }

    // Every section filled: three of five key points, both action items,
    // the cards in their tones, the ring with "75", the suggestion and Apply.
    void filledPanel()
    {
        TriageViewModel model;
        // Five key points are given on purpose: the model holds them all while the panel draws the
        // first few, as the count of 3 below shows.
        model.setSummary(EmailSummary(u"m1"_s, u"Anna asks to move the quarterly review to Thursday afternoon."_s,
                                      {u"Review moves to Thursday"_s, u"Slides are due Wednesday"_s,
                                       u"Budget figures are final"_s, u"Fourth point"_s, u"Fifth point"_s},
                                      {u"Confirm Thursday"_s, u"Send the slides"_s}, EmailSentiment::neutral,
                                      QDateTime::currentDateTimeUtc()));
        // The detailed reply comes last because the last card's colour is checked below.
        model.setReplies({AIQuickReply(u"Thursday works for me."_s, ReplyTone::professional, 0.85),
                          AIQuickReply(u"Sure, see you Thursday!"_s, ReplyTone::friendly, 0.85),
                          AIQuickReply(u"Yes, here is everything you asked for, in detail."_s, ReplyTone::detailed, 0.85)});
        model.setPriorityTier(TriageScore::PriorityTier::important);
        model.setPriorityScore(0.756f);
        model.setSnoozeSuggestion(SnoozePreset::tomorrow);
        // The view holds a plain pointer to the model. The model is declared first and so outlives
        // the capture.
        ViewCapture capture(panelQml, QSize(900, 300), {{u"viewModel"_s, QVariant::fromValue<QObject *>(&model)}});
        // Without a root item the lookups below would have nothing to search, so loading errors
        // are reported here.
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"ai-triage-panel-filled"_s);

        // Only the services that answer are offered.
        QCOMPARE(capture.item(u"aiTriage.provider"_s)->property("count").toInt(), 2);
        QCOMPARE(capture.item(u"aiTriage.provider"_s)->property("currentText").toString(), u"Claude"_s);
        // Repeated rows share one name, so items() returns them all and its size is the number of
        // rows drawn.
        QCOMPARE(capture.items(u"aiTriage.keyPoint"_s).size(), 3);
        QCOMPARE(capture.items(u"aiTriage.actionItem"_s).size(), 2);
        QCOMPARE(capture.item(u"aiTriage.scoreNumber"_s)->property("text").toString(), u"75"_s);
        QCOMPARE(capture.item(u"aiTriage.tierBadge"_s)->property("text").toString(), u"Important"_s);
        for (const QString &name : {u"aiTriage.summaryText"_s, u"aiTriage.ring"_s, u"aiTriage.tierBadge"_s,
                                    u"aiTriage.snoozeSuggestion"_s, u"aiTriage.apply"_s, u"aiTriage.action.archive"_s})
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame), qPrintable(name));
        // These two buttons stay when their results are there, so a summary or replies can be
        // asked for again.
        for (const QString &name : {u"aiTriage.summarize"_s, u"aiTriage.generate"_s})
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame), qPrintable(name));
        // The score and predict buttons give way to their results. The progress text is hidden
        // because the model is not in a loading phase.
        for (const QString &name : {u"aiTriage.score"_s, u"aiTriage.predict"_s, u"aiTriage.progress"_s})
            QVERIFY2(!capture.item(name)->isVisible(), qPrintable(name));
        const auto cards = capture.items(u"aiTriage.replyCard"_s);
        QCOMPARE(cards.size(), 3);
        // This is the violet drawn for the tone that toneColor calls "purple".
        QCOMPARE(cards.last()->property("tone").value<QColor>(), QColor(u"#8e44ad"_s));
        // The number's text property says nothing about how it is drawn, so the frame is searched
        // for the orange of the "important" tier.
        QVERIFY(ViewCapture::colourShare(capture.item(u"aiTriage.scoreNumber"_s), frame, QColor(u"#ff9500"_s), 60) > 0.02);
    }

    // Nothing known yet: the placeholders and the four buttons; while the
    // score loads only its own button is disabled; a score with no tier is
    // drawn in blue with no badge.
    void buttonsAndPlaceholders()
    {
        TriageViewModel model;
        ViewCapture capture(panelQml, QSize(900, 300), {{u"viewModel"_s, QVariant::fromValue<QObject *>(&model)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        // The phase changes after the view is loaded, so the frame also shows that the view
        // follows the model's change signals.
        model.setPhase(TriagePhase::loading(TriageOperation::score));
        const QImage frame = capture.grab(u"ai-triage-panel-scoring"_s);
        for (const QString &name : {u"aiTriage.summarize"_s, u"aiTriage.generate"_s, u"aiTriage.score"_s,
                                    u"aiTriage.predict"_s, u"aiTriage.progress"_s})
            QVERIFY2(ViewCapture::isShown(capture.item(name), frame), qPrintable(name));
        // The view adds the three dots; the model's own operation text is "Scoring priority".
        QCOMPARE(capture.item(u"aiTriage.progress"_s)->property("text").toString(), u"Scoring priority..."_s);
        QVERIFY(!capture.item(u"aiTriage.score"_s)->isEnabled());
        // The other operations stay available because requests may run side by side.
        for (const QString &name : {u"aiTriage.summarize"_s, u"aiTriage.generate"_s, u"aiTriage.predict"_s})
            QVERIFY2(capture.item(name)->isEnabled(), qPrintable(name));

        model.setPhase(TriagePhase::error(u"Scoring failed: Rate limited. Please wait a moment and try again."_s));
        // The score is set without a tier, which leaves the ring with a number but no tier colour
        // to take.
        model.setPriorityScore(0.42f);
        const QImage scored = capture.grab(u"ai-triage-panel-untiered-score"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"aiTriage.error"_s), scored));
        QVERIFY(!capture.item(u"aiTriage.tierBadge"_s)->isVisible());
        // As a float, 0.42 is slightly below 0.42. Multiplied by 100 in double it is about
        // 41.9999987 and would be cut off to 41; in float the product rounds to exactly 42.
        // Changing the precision of that step can therefore change the text.
        QCOMPARE(capture.item(u"aiTriage.scoreNumber"_s)->property("text").toString(), u"42"_s);
        QVERIFY(ViewCapture::colourShare(capture.item(u"aiTriage.scoreNumber"_s), scored, QColor(u"#007aff"_s), 60) > 0.02);

        // Collapsed: the header alone, its progress line included.
        model.setIsExpanded(false);
        // Loading replaces the error phase set above. It is set after collapsing, so the progress
        // line has to appear in a header that is already collapsed.
        model.setPhase(TriagePhase::loading(TriageOperation::summarize));
        const QImage collapsed = capture.grab(u"ai-triage-panel-collapsed"_s);
        QVERIFY(ViewCapture::isShown(capture.item(u"aiTriage.progress"_s), collapsed));
        QVERIFY(!capture.item(u"aiTriage.summarize"_s)->isVisible());
    }
};

ORVANE_TEST_CLASS(AITriagePanelScreenshotTests)
#include "AITriagePanelScreenshotTests.moc"
