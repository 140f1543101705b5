/*
 * Drives the contacts panel with real mouse and key events to make a save fail on a duplicate
 * address, then checks the sheet, the list and the table. The class opens the shared database on a
 * file of its own under the environment's root, and the test stores two contacts before the panel
 * loads them. From there each step waits for the state the next one needs: rows before selection,
 * the filled field before typing, focus before keys. The database must be closed before the
 * environment is released.
 */
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/Contacts/ContactsPanelModel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using orvane::test::ViewCapture;
using namespace Qt::StringLiterals;

namespace {

const QByteArray panelQml = R"(
    import QtQuick
    import Orvane.Contacts
    ContactsPanel {}
)";

// Clicks the item's centre in window coordinates: a 40 by 20 item at (100, 50) is hit at (120,
// 60). The event goes to whatever lies on top there, so the item has to be visible and laid out
// first.
void click(QQuickWindow &window, QQuickItem *item)
{
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace

// The edit sheet over the contacts panel as a person meets it when the
// store refuses the save: the sheet stays open with the store's reason,
// and the list keeps what was stored.
class ContactEditSheetScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_environment;

private slots:
    void initTestCase()
    {
        m_environment = std::make_unique<test::TestEnvironment>();
        auto &database = DatabaseManager::shared();
        // The manager is shared by the process, so whatever it has open is closed before it is
        // pointed at this class's file.
        database.close();
        database.configureForTesting(m_environment->root() + u"/contacts.sqlite"_s,
                                     "x'6A1F0C3B9D2E4F5A6B7C8D9E0F1A2B3C6A1F0C3B9D2E4F5A6B7C8D9E0F1A2B3C'");
        awaitTask(database.initialize());
    }
    void cleanupTestCase()
    {
        // Detached tasks may still use the database, and the database file lies under the
        // environment's root, so the order is tasks, database, environment.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        DatabaseManager::shared().close();
        m_environment.reset();
    }

    // Carol given Bob's address: the table's unique address refuses it, and
    // the sheet says why.
    void takingAnotherContactsAddressSaysWhy()
    {
        const QDateTime seen(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        auto &contacts = test::processRepository().contacts();
        // Both rows are stored before the panel exists, so its first load has to find them. The
        // ids given here are what select and the final query refer to.
        awaitTask(contacts.upsertContact(u"BOB"_s, u"bob@example.com"_s, u"Bob Stone"_s, {}, {}, 4, seen, seen, seen,
                                         seen));
        awaitTask(contacts.upsertContact(u"CAROL"_s, u"carol@example.com"_s, u"Carol Reyes"_s, {}, {}, 7, seen, seen,
                                         seen, seen));

        ViewCapture capture(
            panelQml, QSize(760, 520), {},
            {.repository = &test::processRepository(), .addressBook = std::make_shared<ContactsManager>()});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *panel = qobject_cast<ContactsPanelModel *>(capture.root()->property("model").value<QObject *>());
        QVERIFY(panel);
        // The list fills asynchronously; selecting before both rows are there could miss Carol.
        QTRY_COMPARE(panel->rowCount(), 2);
        panel->select(u"CAROL"_s);
        QQuickWindow &window = capture.window();
        // The sheet draws on the window's overlay, but its items stay the
        // panel's children.
        const auto find = [&](const QString &name) { return capture.root()->findChild<QQuickItem *>(name); };
        QQuickItem *edit = find(u"contactDetail.edit"_s);
        QVERIFY(edit);
        QTRY_VERIFY(edit->isVisible());
        click(window, edit);

        QQuickItem *email = find(u"contactEditSheet.email"_s);
        QVERIFY(email);
        QTRY_VERIFY(email->isVisible());
        // Waits until the sheet has filled the field from the selected contact, since a later fill
        // would overwrite what is typed below.
        QTRY_COMPARE(email->property("text").toString(), u"carol@example.com"_s);
        click(window, email);
        // The keys go to the window, which passes them to the item with focus, so the field must
        // have it before the first key.
        QTRY_VERIFY(email->hasActiveFocus());
        // Selects the old address so that the first typed letter replaces it; otherwise the two
        // addresses would run together.
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        for (const char character : QByteArrayView("bob@example.com"))
            QTest::keyClick(&window, character);
        QCOMPARE(email->property("text").toString(), u"bob@example.com"_s);
        click(window, find(u"contactEditSheet.save"_s));

        QQuickItem *error = find(u"contactEditSheet.error"_s);
        QVERIFY(error);
        QTRY_VERIFY(error->isVisible());
        const QString reason = error->property("text").toString();
        // The store's refusal in words a user reads; SQLite's own text
        // stays in the log.
        QCOMPARE(reason, u"Another contact already has this email address."_s);
        QVERIFY2(!reason.contains(u"UNIQUE"_s, Qt::CaseInsensitive) && !reason.contains(u"constraint"_s),
                 qPrintable(reason));
        const QImage frame = capture.grab(u"contact-edit-sheet-error"_s);
        QString why;
        QVERIFY2(capture.allShown(frame, {u"contactEditSheet.email"_s, u"contactEditSheet.error"_s,
                                          u"contactEditSheet.save"_s, u"contactEditSheet.cancel"_s},
                                  &why),
                 qPrintable(why));
        // The text is drawn in the error red and not merely marked visible. The bound is low
        // because letters cover a small part of their item's area.
        QVERIFY(ViewCapture::colourShare(error, frame, QColor(0xd7, 0x00, 0x15), 60) > 0.01);
        // Looked up as a plain QObject because a popup is not a QQuickItem, so the find helper
        // above would not return it.
        auto *sheet = capture.root()->findChild<QObject *>(u"contactEditSheet"_s);
        QVERIFY(sheet);
        QVERIFY(sheet->property("opened").toBool());

        // Nothing was written: Carol keeps her address, in the list and the table.
        QCOMPARE(panel->contacts().size(), 2);
        for (const MergedContact &c : panel->contacts())
            if (c.id == u"CAROL"_s)
                QCOMPARE(c.email, u"carol@example.com"_s);
        // Reads the column straight from the table, so a list that merely kept its old copy could
        // not hide a write.
        const auto stored = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchValue(u"SELECT email FROM contacts WHERE id = 'CAROL'"_s);
        }));
        QVERIFY(stored);
        QCOMPARE(stored->text(), std::optional(u"carol@example.com"_s));

        click(window, find(u"contactEditSheet.cancel"_s));
        // The sheet may take a moment to close, so its visibility is polled. Cancel has to work
        // after a refused save too.
        QTRY_VERIFY(!sheet->property("visible").toBool());
    }
};

ORVANE_TEST_CLASS(ContactEditSheetScreenshotTests)
#include "ContactEditSheetScreenshotTests.moc"
