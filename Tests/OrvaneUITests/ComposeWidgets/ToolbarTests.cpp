#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/ComposeWidgets/ColorDescription.h"
#include "OrvaneUI/ComposeWidgets/ComposeToolbarState.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane::ui;

class ColorDescriptionTests : public QObject {
    Q_OBJECT

private slots:
    void describe_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("description");
        QTest::newRow("halves away from zero") << QColor::fromRgbF(0.5, 0.5, 0.5) << "gray";
        QTest::newRow("clear") << QColor(255, 0, 0, 0) << "no fill";
        QTest::newRow("alpha just below 0.05") << QColor::fromRgbF(1, 0, 0, 0.049f) << "no fill";
        QTest::newRow("alpha at 0.05") << QColor::fromRgbF(1, 0, 0, 0.05f) << "red";
        QTest::newRow("near red") << QColor(254, 0, 0) << "RGB 254, 0, 0";
        QTest::newRow("dark green") << QColor(0, 128, 0) << "green";
        QTest::newRow("pink") << QColor(255, 192, 203) << "pink";
        QTest::newRow("other numbers") << QColor(12, 34, 56) << "RGB 12, 34, 56";
        QTest::newRow("other colour space") << QColor::fromHsv(0, 255, 255) << "red";
    }

    void describe()
    {
        QFETCH(QColor, color);
        QFETCH(QString, description);
        QCOMPARE(ColorDescription::describe(color), description);
    }
};

class ToolbarStateTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;

private slots:
    void init() { orvane::UserDefaults::resetSharedForTesting(); }

    void theFontSizeIsStoredWithinItsRange()
    {
        ComposeToolbarState state;
        QCOMPARE(state.defaultFontSize(), 14.0);
        QSignalSpy refont(&state, &ComposeToolbarState::composeFontChanged);
        state.setDefaultFontSize(state.defaultFontSize() + 1);
        QCOMPARE(orvane::UserDefaults::standard().doubleValue(QStringLiteral("defaultComposeFontSize")), 15.0);
        state.setDefaultFontSize(40);
        QCOMPARE(state.defaultFontSize(), 24.0);
        state.setDefaultFontSize(2);
        QCOMPARE(state.defaultFontSize(), 10.0);
        QCOMPARE(refont.size(), 3);
        // A later window starts from the stored choice.
        QCOMPARE(ComposeToolbarState().defaultFontSize(), 10.0);
    }

    void fontFamiliesStartWithSystemInCodePointOrder()
    {
        const QStringList families = ComposeToolbarState::fontFamilies();
        QCOMPARE(families.first(), QStringLiteral("System"));
        const QStringList rest = families.mid(1);
        for (qsizetype i = 1; i < rest.size(); ++i)
            QVERIFY(QString::compare(rest[i - 1], rest[i], Qt::CaseSensitive) <= 0);
    }

    void togglesAreReadAgainOnRefresh()
    {
        ComposeToolbarState state;
        QVERIFY(state.readReceiptsEnabled());
        QVERIFY(!state.emailExpiryEnabled());
        QVERIFY(state.aiComposeEnabled());
        orvane::UserDefaults::standard().set(QStringLiteral("orvane.feature.email_expiry"), true);
        orvane::UserDefaults::standard().set(QStringLiteral("orvane.feature.ai_compose"), false);
        QVERIFY(!state.emailExpiryEnabled());
        state.refreshToggles();
        QVERIFY(state.emailExpiryEnabled());
        QVERIFY(!state.aiComposeEnabled());
    }

    void everyPressSendsTheCommandAgain()
    {
        ComposeToolbarState state;
        QSignalSpy sent(&state, &ComposeToolbarState::commandSent);
        state.send(QStringLiteral("bold"));
        state.send(QStringLiteral("bold"));
        state.sendHeading(2);
        QCOMPARE(sent.size(), 3);
        QCOMPARE(state.pendingCommand().value<RichTextCommand>(), RichTextCommand::heading(2));
    }

    void aNewWindowProposesAnExpiryAWeekAhead()
    {
        ComposeToolbarState state;
        const QDateTime expiry = state.property("expiryDate").toDateTime();
        QCOMPARE(expiry.date(), QDate::currentDate().addDays(7));
    }
};

ORVANE_TEST_CLASS(ColorDescriptionTests)
ORVANE_TEST_CLASS(ToolbarStateTests)
#include "ToolbarTests.moc"
