#include "ProcessEngines.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <functional>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// The first-run sheet's header band where its gradient starts (navy at 95 %
// over the sheet), and the sidebar's flat colour.
const QColor sheetNavy(40, 54, 84);
const QColor sidebarColour = QColor::fromRgbF(0.165, 0.165, 0.169);

double colourShare(const QImage &frame, const QRect &area, const QColor &colour, int tolerance = 14)
{
    const QRect inside = area.intersected(frame.rect());
    if (inside.isEmpty())
        return 0;
    qint64 matching = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = frame.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance && qAbs(pixel.green() - colour.green()) <= tolerance
                && qAbs(pixel.blue() - colour.blue()) <= tolerance)
                ++matching;
        }
    }
    return double(matching) / (qint64(inside.width()) * inside.height());
}

bool oneColour(const QImage &frame)
{
    const QRgb first = frame.pixel(0, 0);
    for (int y = 0; y < frame.height(); y += 7) {
        for (int x = 0; x < frame.width(); x += 7) {
            if (frame.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// The program as a person starts it on this display: a private home, the
// file secret store, no test switches.
class ProgramRun {
public:
    ProgramRun()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"ORVANE_TESTING"_s);
        environment.remove(u"ORVANE_HOME"_s);
        environment.insert(u"ORVANE_SECRET_STORE"_s, u"file"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(ORVANE_APP_PATH), {});
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
    }
    bool started()
    {
        m_output += m_process.readAll();
        return m_output.contains(" started");
    }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    // Once the start-up has run to its end (the state's background work is
    // launched), so that it measures the end of a program at rest, asks it
    // to quit as the desktop would and waits for a clean end.
    bool quit()
    {
        if (!QTest::qWaitFor([this] { return output().contains("BOOTSTRAP-TRACE: background work launched"); },
                             60000)) {
            m_ending = "start-up still under way after 60 s";
            return false;
        }
        ::kill(pid_t(m_process.processId()), SIGTERM);
        // A sanitizer build checks the whole heap on the way out, which
        // takes a while on a busy machine.
        if (!m_process.waitForFinished(60000)) {
            m_ending = "still running 60 s after SIGTERM";
            return false;
        }
        m_ending = m_process.exitStatus() == QProcess::NormalExit
            ? "exit code " + QByteArray::number(m_process.exitCode())
            : "crashed";
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // How the last quit ended; the end of the program's output (where a
    // sanitizer's report is) goes to the test's log whole, since a failure's
    // own text is cut short.
    QByteArray ending()
    {
        std::fprintf(stderr, "--- the program's output ---\n%s\n---\n", output().right(40000).constData());
        return m_ending;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_ending;
};

// Grabs the screen until `shows` holds for a frame (at most 20 s) and
// returns the last frame, kept as <name>.png.
QImage waitForScreen(const QString &name, const std::function<bool(const QImage &)> &shows, bool *shown)
{
    QImage frame;
    *shown = QTest::qWaitFor(
        [&] {
            frame = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return shows(frame);
        },
        20000);
    const QString folder = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        frame.save(QDir(folder).filePath(name + u".png"_s));
    return frame;
}

// The program's window, 1280 × 800 at the screen's corner, and the leading
// edge of the 620 × 460 sheet's header band, centred in it: in the area
// below the menu bar, so up to that bar's height lower.
const QRect sheetHeader(640 - 310 + 2, 400 - 230 + 10, 22, 60);
double sheetHeaderShare(const QImage &frame)
{
    double best = 0;
    for (int below = 0; below <= 48; below += 4)
        best = std::max(best, colourShare(frame, sheetHeader.translated(0, below), sheetNavy, 24));
    return best;
}

} // namespace

// The real program started by a new user: first the terms, then (once they
// are accepted) the first-run sheet, and after a skip the window alone.
class NewUserRunTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFirstStartShowsOnlyTheTerms()
    {
        test::TestEnvironment env;
        ProgramRun run;
        QTRY_VERIFY_WITH_TIMEOUT(run.started(), 120000);
        // The consent view alone: the agreement's white box in the middle of
        // the window (its top padding, above the text), no sidebar, no sheet.
        bool shown = false;
        const QImage frame = waitForScreen(
            u"new-user-consent"_s,
            [&](const QImage &f) {
                return colourShare(f, QRect(440, 326, 400, 10), QColor(255, 255, 255), 4) > 0.95;
            },
            &shown);
        QVERIFY2(shown, run.output());
        QVERIFY(!oneColour(frame));
        QVERIFY(colourShare(frame, QRect(0, 100, 180, 600), sidebarColour, 60) < 0.05);
        QCOMPARE(sheetHeaderShare(frame), 0.0);
        QVERIFY2(run.quit(), run.ending().constData());
    }

    void aNewUserSeesTheFirstRunSheet()
    {
        // With the terms accepted, the sheet shows once the program's state
        // has started up.
        test::TestEnvironment env;
        test::processEULA().markAccepted(false);
        {
            ProgramRun run;
            QTRY_VERIFY_WITH_TIMEOUT(run.started(), 120000);
            bool shown = false;
            const QImage frame = waitForScreen(
                u"new-user-onboarding-step-0"_s,
                [&](const QImage &f) { return sheetHeaderShare(f) > 0.6; }, &shown);
            QVERIFY2(shown, run.output());
            QVERIFY(!oneColour(frame));
            // The window behind the sheet is there too: its sidebar, dimmed.
            QVERIFY(colourShare(frame, QRect(0, 100, 180, 600), sidebarColour, 60) > 0.5);
            QVERIFY2(run.quit(), run.ending().constData());
        }
    }

    void aUserWhoSkippedSeesTheWindowWithoutTheSheet()
    {
        test::TestEnvironment env;
        // What Skip writes; a start shows the window without the sheet.
        test::processEULA().markAccepted(false);
        UserDefaults::standard().set(u"onboarding.hasSkipped"_s, true);
        ProgramRun again;
        QTRY_VERIFY_WITH_TIMEOUT(again.started(), 120000);
        bool shown = false;
        const QImage frame = waitForScreen(
            u"returning-user-main-window"_s,
            [&](const QImage &f) { return colourShare(f, QRect(0, 100, 180, 600), sidebarColour) > 0.5; }, &shown);
        QVERIFY2(shown, again.output());
        QCOMPARE(sheetHeaderShare(frame), 0.0);
        QVERIFY2(again.quit(), again.ending().constData());
    }
};

ORVANE_TEST_CLASS(NewUserRunTests)
#include "NewUserRunTests.moc"
