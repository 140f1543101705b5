/*
 * Opens the access dialog over stored answers, checks that its three switches are drawn and show
 * those answers, then clicks one and reads the settings back. The answers go in through
 * PersonalDataAccess before the dialog opens and come out through UserDefaults, so the test covers
 * the way from storage to the screen and back.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/PersonalData/PersonalDataAccessModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;

namespace {

const QByteArray windowWithDialog = R"(
    import QtQuick
    import QtQuick.Controls
    import Orvane.PersonalData
    Rectangle {
        color: "#f4f4f6"
        PersonalDataAccessDialog { anchors.centerIn: parent }
    }
)";

} // namespace

// The settings page of the gate: one readable switch per store, showing the
// stored answers, and a click that changes the answer.
class PersonalDataAccessScreenshotTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;

private slots:
    // Without this, an answer left in the settings could decide what the untouched calendars
    // switch shows.
    void initTestCase() { UserDefaults::resetSharedForTesting(); }

    void oneSwitchPerStore()
    {
        // One store is granted, one refused, and calendars is left without an answer, so both ways
        // of being off are covered.
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, true);
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, false);
        ViewCapture capture(windowWithDialog, QSize(900, 600));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        PersonalDataAccessModel::open();

        QStringList stores = {"contacts", "calendars", "reminders"};
        QList<QQuickItem *> switches;
        for (const QString &store : stores) {
            // The names are built from the store, such as "personalDataAccess.contacts.switch".
            QQuickItem *toggle =
                capture.root()->findChild<QQuickItem *>(QStringLiteral("personalDataAccess.%1.switch").arg(store));
            QVERIFY(toggle);
            switches.append(toggle);
        }
        QTRY_VERIFY(switches.first()->isVisible());
        // Waits for the fade to end, since a frame grabbed earlier would show pale switches. The
        // dialog is looked up as a plain QObject, so it need not be a QQuickItem.
        QTRY_COMPARE(capture.root()->findChild<QObject *>(QStringLiteral("personalDataAccessDialog"))->property("opacity").toDouble(), 1.0);
        const QImage frame = capture.grab(QStringLiteral("personal-data-access-dialog"));
        QString why;
        for (QQuickItem *toggle : std::as_const(switches))
            QVERIFY2(ViewCapture::isShown(toggle, frame, &why), qPrintable(why));
        // The indexes follow the list of stores above. Calendars, at 1, shows as off because no
        // answer counts as not granted.
        QCOMPARE(switches.at(0)->property("checked").toBool(), true);
        QCOMPARE(switches.at(1)->property("checked").toBool(), false);
        QCOMPARE(switches.at(2)->property("checked").toBool(), false);

        QQuickItem *calendars = switches.at(1);
        const QPointF centre = calendars->mapToScene(QPointF(calendars->width() / 2, calendars->height() / 2));
        QTest::mouseClick(&capture.window(), Qt::LeftButton, {}, centre.toPoint());
        // Retried because the click is handled through the event loop. Contacts is compared
        // afterwards to show that one switch leaves another store's answer alone.
        QTRY_COMPARE(UserDefaults::standard().stringValue(QStringLiteral("privacy.personalDataAccess.calendars")),
                     QStringLiteral("authorized"));
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("privacy.personalDataAccess.contacts")),
                 QStringLiteral("authorized"));
    }
};

ORVANE_TEST_CLASS(PersonalDataAccessScreenshotTests)

#include "PersonalDataAccessScreenshotTests.moc"
