#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestWaits.h"
#include "ZoneGuard.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Companions/TeamCommentModel.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

QStringList bodies(const TeamCommentModel &model)
{
    QStringList list;
    for (const ThreadComment &comment : model.comments())
        list.append(comment.body);
    return list;
}

} // namespace

// The private notes of a thread as the reading pane shows them, stored in
// and read from the encrypted database through the repository.
class TeamCommentModelTests : public RepositoryTestCase {
    Q_OBJECT

    // A model showing `threadID`, its first load ended.
    std::unique_ptr<TeamCommentModel> shown(const QString &threadID)
    {
        auto model = std::make_unique<TeamCommentModel>();
        model->useServices({.repository = &test::processRepository()});
        QSignalSpy loaded(model.get(), &TeamCommentModel::loaded);
        model->setThreadID(threadID);
        if (!QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kWaitMs))
            return nullptr;
        return model;
    }

    void note(const QString &id, const QString &threadID, const QString &body, const QDateTime &createdAt)
    {
        db->execute(u"INSERT INTO thread_comments (id, threadID, body, createdAt) VALUES (?, ?, ?, ?)"_s,
                    {id, threadID, body, createdAt});
    }

    // The store's single writer, held until `gate` is released: every
    // save started meanwhile waits behind it.
    static std::shared_ptr<orvane::Task<>> heldWriter(QSemaphore &gate)
    {
        return std::make_shared<orvane::Task<>>(
            DatabaseManager::shared().write([&gate](DatabaseConnection &) { gate.acquire(); }));
    }

    // Takes the table away, so that every read and write of notes fails.
    struct TableAway {
        RepositoryDatabase &db;
        explicit TableAway(RepositoryDatabase &database) : db(database)
        {
            db.execute(u"ALTER TABLE thread_comments RENAME TO thread_comments_away"_s);
        }
        ~TableAway() { db.execute(u"ALTER TABLE thread_comments_away RENAME TO thread_comments"_s); }
    };

private Q_SLOTS:
    void addStoresTheTrimmedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks and line breaks around a word") << u" \n word \n "_s << u"word"_s;
        QTest::newRow("a line break inside stays") << u"a\nb"_s << u"a\nb"_s;
        QTest::newRow("tabs and a wide blank around") << u"\t\u3000note\u2028"_s << u"note"_s;
    }
    void addStoresTheTrimmedText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        note(u"old"_s, u"T"_s, u"earlier"_s, QDateTime::currentDateTimeUtc().addDays(-1));
        const auto model = shown(u"T"_s);
        QVERIFY(model);
        QSignalSpy finished(model.get(), &TeamCommentModel::saveFinished);

        // What the button sees at each change of the saving flag.
        QList<std::pair<bool, bool>> savingAndEnabled;
        connect(model.get(), &TeamCommentModel::isSavingChanged, this,
                [&] { savingAndEnabled.append({model->isSaving(), model->canAdd()}); });

        model->setDraft(typed);
        QVERIFY(model->canAdd());
        model->addComment();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(savingAndEnabled, (QList<std::pair<bool, bool>>{{true, false}, {false, false}}));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(bodies(*model), (QStringList{u"earlier"_s, stored}));
        QCOMPARE(model->draft(), QString());
        QVERIFY(!model->isSaving());
        QCOMPARE(db->rows(u"SELECT body FROM thread_comments WHERE threadID = 'T' AND id <> 'old'"_s)
                     .front()
                     .text(u"body"_s),
                 stored);
    }

    void blanksAloneCannotBeAdded_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing") << QString();
        QTest::newRow("blanks") << u"   "_s;
        QTest::newRow("line breaks and tabs") << u" \n\t\r\n "_s;
    }
    void blanksAloneCannotBeAdded()
    {
        QFETCH(QString, typed);
        const auto model = shown(u"T"_s);
        QVERIFY(model);
        model->setDraft(typed);
        QVERIFY(!model->canAdd());
        model->addComment();
        QVERIFY(!model->isSaving());
        QCOMPARE(model->draft(), typed);
        QVERIFY(drainDetachedTasks());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM thread_comments"_s), 0);
    }

    // Opening a thread lists its own notes by creation, whatever order they
    // were stored in; a note just added comes back last.
    void reopeningListsByCreation()
    {
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
        note(u"3"_s, u"T"_s, u"third"_s, base.addSecs(300));
        note(u"1"_s, u"T"_s, u"first"_s, base);
        note(u"x"_s, u"U"_s, u"other thread"_s, base.addSecs(100));
        note(u"2"_s, u"T"_s, u"second"_s, base.addSecs(60));
        auto model = shown(u"T"_s);
        QVERIFY(model);
        QCOMPARE(bodies(*model), (QStringList{u"first"_s, u"second"_s, u"third"_s}));

        QSignalSpy finished(model.get(), &TeamCommentModel::saveFinished);
        model->setDraft(u"fourth"_s);
        model->addComment();
        QTRY_COMPARE(finished.size(), 1);
        model = shown(u"T"_s);
        QVERIFY(model);
        QCOMPARE(bodies(*model), (QStringList{u"first"_s, u"second"_s, u"third"_s, u"fourth"_s}));
    }

    // A refused save leaves the typed text and the button for another try;
    // a refused load shows the empty text and says so in the log.
    void failuresKeepTheTextAndShowNoNotes()
    {
        note(u"1"_s, u"T"_s, u"kept"_s, QDateTime::currentDateTimeUtc());
        const auto model = shown(u"T"_s);
        QVERIFY(model);
        QCOMPARE(bodies(*model), QStringList{u"kept"_s});
        QSignalSpy finished(model.get(), &TeamCommentModel::saveFinished);
        LogRecorder log;
        {
            TableAway away(*db);
            model->setDraft(u"  try again  "_s);
            model->addComment();
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(0).toBool(), false);
            QCOMPARE(model->draft(), u"  try again  "_s);
            QVERIFY(!model->isSaving() && model->canAdd());
            QCOMPARE(bodies(*model), QStringList{u"kept"_s});

            QSignalSpy loaded(model.get(), &TeamCommentModel::loaded);
            model->reload();
            QTRY_COMPARE(loaded.size(), 1);
            QVERIFY(model->comments().isEmpty());
            QCOMPARE(log.countIn(u"com.orvane.app.TeamCommentView"_s, u"Unhandled error in TeamCommentView: "_s), 1);
        }
        model->addComment();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(bodies(*model), QStringList{u"try again"_s});
    }

    // Two notes of one day show one date text, never a time of day.
    void notesShowTheirDayOnly()
    {
        const ZoneGuard zone("Europe/Berlin");
        const QTimeZone berlin("Europe/Berlin");
        note(u"1"_s, u"T"_s, u"morning"_s, QDateTime(QDate(2025, 3, 14), QTime(8, 5), berlin).toUTC());
        note(u"2"_s, u"T"_s, u"night"_s, QDateTime(QDate(2025, 3, 14), QTime(23, 40), berlin).toUTC());
        note(u"3"_s, u"T"_s, u"next day"_s, QDateTime(QDate(2025, 3, 15), QTime(0, 10), berlin).toUTC());
        const auto model = shown(u"T"_s);
        QVERIFY(model);
        const QVariantList shownNotes = model->commentsVariant();
        QCOMPARE(shownNotes.size(), 3);
        const QString first = shownNotes[0].toMap().value(u"dateText"_s).toString();
        QCOMPARE(shownNotes[1].toMap().value(u"dateText"_s).toString(), first);
        QVERIFY(shownNotes[2].toMap().value(u"dateText"_s).toString() != first);
        QCOMPARE(first, QLocale().toString(QDate(2025, 3, 14), QLocale::ShortFormat));
        for (const QVariant &shownNote : shownNotes) {
            const QString text = shownNote.toMap().value(u"dateText"_s).toString();
            QVERIFY2(!text.contains(u"23"_s) && !text.contains(u"40"_s) && !text.contains(u":"_s), qPrintable(text));
        }
    }

    // The field stays editable while a note is stored, and a busy store
    // (the single writer taken by a large sync) can keep it so for a while:
    // what the user typed meanwhile is theirs. Only the text that was
    // stored is cleared; a field changed since keeps its text.
    void textTypedWhileSavingIsKept()
    {
        const auto model = shown(u"A"_s);
        QVERIFY(model);
        QSignalSpy finished(model.get(), &TeamCommentModel::saveFinished);
        QSemaphore gate;
        auto held = heldWriter(gate);
        model->setDraft(u"first note"_s);
        model->addComment();
        model->setDraft(u"first note\nand a second thought"_s);
        gate.release();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(bodies(*model), QStringList{u"first note"_s});
        QCOMPARE(model->draft(), u"first note\nand a second thought"_s);
        awaitTask(std::move(*held));

        // Unchanged, the field empties as before.
        model->setDraft(u"  third note\n"_s);
        model->addComment();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(model->draft(), QString());
        QCOMPARE(bodies(*model), (QStringList{u"first note"_s, u"third note"_s}));
    }

    // A note saved after the pane moved to another thread is listed under
    // its own thread only; the field's text goes along with a change of
    // thread, and the list ends as the thread shown last.
    void aNoteStaysWithItsThread()
    {
        note(u"b"_s, u"B"_s, u"note of B"_s, QDateTime::currentDateTimeUtc());
        const auto model = shown(u"A"_s);
        QVERIFY(model);
        QSignalSpy finished(model.get(), &TeamCommentModel::saveFinished);
        QSignalSpy loaded(model.get(), &TeamCommentModel::loaded);

        // The single writer is held, so the save ends only after B is shown.
        QSemaphore gate;
        auto held = heldWriter(gate);
        model->setDraft(u"about A"_s);
        model->addComment();
        model->setThreadID(u"B"_s);
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), u"B"_s);
        QVERIFY(finished.isEmpty() && model->isSaving());
        gate.release();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(bodies(*model), QStringList{u"note of B"_s});
        QCOMPARE(model->draft(), QString());
        awaitTask(std::move(*held));

        model->setDraft(u"half written"_s);
        model->setThreadID(u"A"_s);
        model->setThreadID(u"B"_s);
        QCOMPARE(model->draft(), u"half written"_s);
        QVERIFY(drainDetachedTasks());
        // Whichever load ends last, the list is the thread shown.
        QCOMPARE(loaded.constLast().at(0).toString(), u"B"_s);
        QCOMPARE(bodies(*model), QStringList{u"note of B"_s});

        const qsizetype before = loaded.size();
        model->setThreadID(u"A"_s);
        QTRY_COMPARE(loaded.size(), before + 1);
        QCOMPARE(bodies(*model), QStringList{u"about A"_s});
    }
};

ORVANE_TEST_CLASS(TeamCommentModelTests)
#include "TeamCommentModelTests.moc"
