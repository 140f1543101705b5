/*
 * Shows the team comments view against a real test database and checks its list, its empty text
 * and the size of its input field. One database serves the whole class and is not wiped between
 * tests, so the tests stay apart by using different thread IDs. show() builds the view, assigns
 * the thread and waits for the load, so notes have to be inserted before it is called. Drafts are
 * then set on the model, and the effect is read from the QML items.
 */
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ViewCapture.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Companions/TeamCommentModel.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

// The comments view as the reading pane shows it: the notes of a thread from
// the database, the empty text, the field that grows from two lines to five
// and the add button that blanks leave disabled.
class TeamCommentViewScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RepositoryDatabase> db;

    std::unique_ptr<ViewCapture> show(const QString &threadID)
    {
        auto capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.Companions
            // The pane gives the view its width and lets it take its own height.
            Item { TeamCommentView { x: 10; y: 10; width: 520 } }
        )", QSize(540, 420), QVariantMap(), ViewServices{.repository = &test::processRepository()});
        if (!capture->root())
            return capture;
        QQuickItem *view = capture->item(u"teamComments"_s);
        auto *model = view->property("model").value<TeamCommentModel *>();
        // The spy has to exist before threadID is set, since the assignment starts the load and a
        // signal sent before the spy connects would be missed.
        QSignalSpy loaded(model, &TeamCommentModel::loaded);
        view->setProperty("threadID", threadID);
        // A load that never ends shows as the callers' missing notes.
        [[maybe_unused]] const bool ended = QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kWaitMs);
        return capture;
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<RepositoryDatabase>(); }
    void cleanupTestCase() { db.reset(); }

    void showsTheNotesAndTheField()
    {
        // The notes are dated two days back, the second 30 * 60 = 1800 seconds after the first.
        // Its body holds a line break, so a note of more than one line is drawn too.
        const QDateTime day = QDateTime::currentDateTimeUtc().addDays(-2);
        for (const auto &[id, body, minutes] : {std::tuple{u"1"_s, u"Call Anna back about the figures."_s, 0},
                                                std::tuple{u"2"_s, u"Send her the slides\non Friday."_s, 30}})
            db->execute(u"INSERT INTO thread_comments (id, threadID, body, createdAt) VALUES (?, ?, ?, ?)"_s,
                        {id, u"T"_s, body, day.addSecs(minutes * 60)});
        const auto capture = show(u"T"_s);
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        auto *model = capture->item(u"teamComments"_s)->property("model").value<TeamCommentModel *>();
        QCOMPARE(model->comments().size(), 2);
        QQuickItem *add = capture->item(u"teamComments.add"_s);
        QQuickItem *field = capture->item(u"teamComments.field"_s);
        QQuickItem *box = capture->item(u"teamComments.fieldScroll"_s);
        QVERIFY(add && field && box);
        QVERIFY(!capture->item(u"teamComments.empty"_s)->isVisible());
        // The draft is still empty here, so the button starts disabled.
        QVERIFY(!add->isEnabled());

        QImage frame = capture->grab(u"comments-two-notes"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(field, frame, &why), qPrintable(why));
        // Measured with an empty draft, this is the field's smallest height and the base for the
        // comparisons below.
        const qreal twoLines = box->height();

        // Blanks and line breaks alone leave the button off.
        model->setDraft(u"  \n \n  "_s);
        QVERIFY(!add->isEnabled());
        model->setDraft(u"one\ntwo\nthree"_s);
        QVERIFY(add->isEnabled());
        // Layout follows a change of the draft with a delay, so the growth is waited for and not
        // compared at once.
        QTRY_VERIFY(box->height() > twoLines);
        const qreal threeLines = box->height();
        // Eight lines are more than the five the field may show, so the height reached here is
        // taken as the cap.
        model->setDraft(u"1\n2\n3\n4\n5\n6\n7\n8"_s);
        QTRY_VERIFY(box->height() > threeLines);
        const qreal capped = box->height();
        // Waiting for the text's own height proves that the twelve lines were laid out before the
        // box is measured. Twelve lines are 2.4 times five, so the factor 1.5 leaves room for
        // padding.
        model->setDraft(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"_s);
        QTRY_VERIFY(field->property("contentHeight").toReal() > capped * 1.5);
        // A fresh frame lays the row out again: the field stays at five lines and scrolls.
        capture->grab(u"comments-field-five-lines"_s);
        QCOMPARE(box->height(), capped);
        // Five lines are 2.5 times two lines, and padding common to both heights lowers the ratio
        // further, so the cap stays below three times the smallest height.
        QVERIFY(capped < twoLines * 3);
    }

    void aThreadWithoutNotesSaysSo()
    {
        // No test inserts a note under this ID, so the result does not depend on which test ran
        // first.
        const auto capture = show(u"empty-thread"_s);
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        const QImage frame = capture->grab(u"comments-empty"_s);
        QString why;
        QVERIFY2(ViewCapture::isShown(capture->item(u"teamComments.empty"_s), frame, &why), qPrintable(why));
    }
};

ORVANE_TEST_CLASS(TeamCommentViewScreenshotTests)
#include "TeamCommentViewScreenshotTests.moc"
