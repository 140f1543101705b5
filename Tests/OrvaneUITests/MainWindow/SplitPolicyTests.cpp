#include "TestRegistry.h"

#include "OrvaneUI/MainWindow/SplitLayout.h"
#include "OrvaneUI/MainWindow/SplitPolicy.h"
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"

#include <QTest>
#include <QWindow>

using namespace orvane;

Q_DECLARE_METATYPE(orvane::PaneWidths)

class SplitPolicyTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resizeOrder_data()
    {
        QTest::addColumn<PaneWidths>("start");
        QTest::addColumn<double>("total");
        QTest::addColumn<PaneWidths>("expected");
        const PaneWidths wide{250, 400, 600, false};
        QTest::newRow("wider: reading pane grows") << wide << 1350.0 << PaneWidths{250, 400, 700, false};
        QTest::newRow("narrower: reading pane first") << wide << 1150.0 << PaneWidths{250, 400, 500, false};
        QTest::newRow("then the list") << wide << 1000.0 << PaneWidths{250, 350, 400, false};
        QTest::newRow("sidebar last") << wide << 920.0 << PaneWidths{220, 300, 400, false};
        QTest::newRow("below all minimums: sidebar collapses")
            << wide << 800.0 << PaneWidths{200, 300, 500, true};
        QTest::newRow("collapsed sidebar takes nothing")
            << PaneWidths{240, 300, 500, true} << 900.0 << PaneWidths{240, 300, 600, true};
    }
    void resizeOrder()
    {
        QFETCH(PaneWidths, start);
        QFETCH(double, total);
        QFETCH(PaneWidths, expected);
        const PaneWidths fitted = SplitPolicy::fit(start, total);
        QCOMPARE(fitted, expected);
        QCOMPARE(fitted.total(), std::max(total, fitted.list + fitted.detail));
    }

    void sidebarDivider()
    {
        const PaneWidths start{250, 400, 600, false};
        // Dragged wider: the list gives first, then the reading pane.
        QCOMPARE(SplitPolicy::dragSidebarDivider(start, 300), (PaneWidths{300, 350, 600, false}));
        QCOMPARE(SplitPolicy::dragSidebarDivider(start, 500), (PaneWidths{500, 300, 450, false}));
        // Not below its minimum, until far enough to collapse.
        QCOMPARE(SplitPolicy::dragSidebarDivider(start, 150), (PaneWidths{200, 450, 600, false}));
        const PaneWidths collapsed = SplitPolicy::dragSidebarDivider(start, 60);
        QCOMPARE(collapsed, (PaneWidths{250, 400, 850, true}));
        QCOMPARE(collapsed.total(), start.total());
        // Reopened by dragging out again.
        const PaneWidths reopened = SplitPolicy::dragSidebarDivider(collapsed, 220);
        QVERIFY(!reopened.sidebarCollapsed);
        QCOMPARE(reopened.sidebar, 220.0);
        QCOMPARE(reopened.total(), start.total());
        // The list divider keeps both neighbours at their minimums.
        QCOMPARE(SplitPolicy::dragListDivider(start, 300), (PaneWidths{250, 300, 700, false}));
        QCOMPARE(SplitPolicy::dragListDivider(start, 1200), (PaneWidths{250, 600, 400, false}));
    }

    void rememberedState()
    {
        const PaneWidths widths{231, 377, 640, true};
        QCOMPARE(SplitPolicy::restoreState(SplitPolicy::saveState(widths)), std::optional<PaneWidths>(widths));
        QVERIFY(!SplitPolicy::restoreState("not json"));
        QVERIFY(!SplitPolicy::restoreState(R"({"sidebar":-4,"list":300,"detail":400})"));
        QVERIFY(!SplitPolicy::restoreState(R"({"list":300,"detail":400})"));
    }

    // The view's widths: a sidebar that gave way to a narrow window comes
    // back when the window widens; one the user closed stays closed until
    // opened, then at its old width. A saved state is fitted to the window.
    void layoutFollowsWindowAndUser()
    {
        SplitLayout layout;
        layout.setTotalWidth(0);
        layout.setTotalWidth(1280);
        QCOMPARE(layout.widths(), (PaneWidths{240, 380, 660, false}));
        layout.setTotalWidth(800);
        QVERIFY(layout.sidebarCollapsed());
        QCOMPARE(layout.sidebarWidth(), 0.0);
        QCOMPARE(layout.listWidth() + layout.detailWidth(), 800.0);
        layout.setTotalWidth(1000);
        QVERIFY(!layout.sidebarCollapsed());
        QCOMPARE(layout.sidebarWidth() + layout.listWidth() + layout.detailWidth(), 1000.0);

        layout.setSidebarCollapsed(true);
        layout.setTotalWidth(1200);
        QVERIFY(layout.sidebarCollapsed());
        QCOMPARE(layout.listWidth() + layout.detailWidth(), 1200.0);
        // Back at the width it had before the window narrowed.
        layout.setSidebarCollapsed(false);
        QCOMPARE(layout.widths(), (PaneWidths{240, 380, 580, false}));

        QVERIFY(!layout.restoreState("\x00\x01split"));
        QVERIFY(layout.restoreState(SplitPolicy::saveState({260, 500, 700, false})));
        QCOMPARE(layout.widths(), (PaneWidths{260, 500, 440, false}));
    }

    // A window narrowed to its minimum and widened again gives the sidebar
    // and the list back the widths they had, the defaults or the user's.
    void panesWidenAgainWithTheWindow()
    {
        SplitLayout layout;
        layout.setTotalWidth(1280);
        const PaneWidths wide = layout.widths();
        layout.setTotalWidth(SplitPolicy::windowMinimum);
        QCOMPARE(layout.widths(), (PaneWidths{200, 300, 400, false}));
        layout.setTotalWidth(1280);
        QCOMPARE(layout.widths(), wide);

        // A drag made while narrow is the user's choice from then on.
        layout.dragListDivider(240 + 450);
        QCOMPARE(layout.widths(), (PaneWidths{240, 450, 590, false}));
        layout.setTotalWidth(1000);
        layout.setTotalWidth(800);
        QVERIFY(layout.sidebarCollapsed());
        layout.setTotalWidth(1400);
        QCOMPARE(layout.widths(), (PaneWidths{240, 450, 710, false}));
        // What is kept is the choice, not a narrow window's leftovers.
        layout.setTotalWidth(SplitPolicy::windowMinimum);
        SplitLayout restored;
        QVERIFY(restored.restoreState(layout.saveState()));
        restored.setTotalWidth(1400);
        QCOMPARE(restored.widths(), (PaneWidths{240, 450, 710, false}));
    }

    // Announcements go to the active window, else the first; none without a window.
    void announcementWindow()
    {
        QWindow first;
        QWindow second;
        QCOMPARE(AccessibilityAnnouncer::announcementWindow(&second, {&first, &second}), &second);
        QCOMPARE(AccessibilityAnnouncer::announcementWindow(nullptr, {&first, &second}), &first);
        QCOMPARE(AccessibilityAnnouncer::announcementWindow(nullptr, {}), nullptr);
        AccessibilityAnnouncer announcer;
        announcer.announce(QStringLiteral("dropped without a window"));
    }
};

ORVANE_TEST_CLASS(SplitPolicyTests)
#include "SplitPolicyTests.moc"
