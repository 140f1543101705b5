/*
 * Drives TemplateListModel and its editor against a real database that is opened afresh for each
 * test under that test's own environment. The models write through the process repository and
 * report failures on the status board. Calls that return a task are awaited directly, but a save
 * from the editor closes the editor at once and writes in the background, so tests wait for the
 * list's change signal or the board's error. The database manager is shared by the process, which
 * makes the order of opening and closing matter.
 */
#include "AwaitTask.h"
#include "HeldWriter.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Templates/TemplateListModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

// Keeps the library's own order, so a comparison with a list of names checks the sorting as well.
QStringList names(const TemplateListModel &library)
{
    QStringList list;
    for (const EmailTemplate &t : library.templates())
        list.append(t.name);
    return list;
}

} // namespace

// The library and its editor over the real encrypted store.
class TemplateLibraryTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<StatusBoard> m_status;

    // Also called in the middle of a test to reopen the store after closing it: path and key are
    // the same, so it finds the same file again.
    void openDatabase()
    {
        auto &database = DatabaseManager::shared();
        // The manager is shared and may still be open on another file, so it is closed before it
        // is pointed at this one.
        database.close();
        database.configureForTesting(m_env->root() + u"/templates.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());
    }

    // Save in the editor, then wait for the reload it starts.
    void saveInEditor(TemplateListModel &library, const std::function<void(TemplateEditorModel &)> &edit)
    {
        // The spy has to exist before the commit, or a reload signal sent early would be missed
        // and the wait below would time out.
        QSignalSpy reloaded(&library, &TemplateListModel::templatesChanged);
        edit(*library.editor());
        library.editor()->commitEdits();
        // The editor closes as part of the commit, before the write is known to have succeeded.
        QVERIFY(!library.isEditing());
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() > 0, 20000);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        openDatabase();
        m_status = std::make_unique<StatusBoard>();
    }
    void cleanup()
    {
        // The models hold a plain pointer to this board. They are local to the tests and already
        // gone when cleanup runs.
        m_status.reset();
        // The database file lies under the environment's root, so it is closed before the
        // environment goes.
        DatabaseManager::shared().close();
        m_env.reset();
    }

    void createsEditsAndDuplicates()
    {
        TemplateListModel library;
        library.useServices({.statusBoard = m_status.get(), .repository = &test::processRepository()});
        awaitTask(library.loadTemplates());
        QVERIFY(library.isEmpty());

        library.beginNewTemplate();
        QVERIFY(library.isEditing());
        QCOMPARE(library.editor()->title(), u"New Template"_s);
        QVERIFY(!library.editor()->canSave());
        // A name of blanks alone counts as no name, so saving stays off.
        library.editor()->setName(u" \t "_s);
        QVERIFY(!library.editor()->canSave());
        saveInEditor(library, [](TemplateEditorModel &editor) {
            editor.setName(u"  Welcome  "_s);
            editor.setBodyText(u"Hello {{name}}"_s);
        });
        QCOMPARE(names(library), QStringList{u"Welcome"_s});
        const EmailTemplate stored = library.templates().first();
        // Fields the editor never touched are stored as absent, not as empty strings.
        QVERIFY(!stored.subject);
        QVERIFY(!stored.category);

        // Duplicates are stored at once with no uses, and copy again.
        awaitTask(library.duplicateTemplate(stored));
        // Index 1 is the first copy, because a name sorts before a longer one that starts with it.
        // The suffix is simply added again, with no counting.
        awaitTask(library.duplicateTemplate(library.templates().at(1)));
        QCOMPARE(names(library), (QStringList{u"Welcome"_s, u"Welcome (Copy)"_s, u"Welcome (Copy) (Copy)"_s}));
        QCOMPARE(library.templates().at(1).usageCount, 0);
        QVERIFY(library.templates().at(1).id != stored.id);

        // An edit keeps the row's identity; byte order puts Zeta before alpha.
        library.beginEditing(stored.id);
        QCOMPARE(library.editor()->title(), u"Edit Template"_s);
        QCOMPARE(library.editor()->name(), u"Welcome"_s);
        saveInEditor(library, [](TemplateEditorModel &editor) {
            editor.setName(u"alpha"_s);
            // Only the name is trimmed: a subject of one space is kept as typed and read back that
            // way below.
            editor.setSubject(u" "_s);
            editor.setCategory(u"Sales"_s);
        });
        library.beginNewTemplate();
        saveInEditor(library, [](TemplateEditorModel &editor) { editor.setName(u"Zeta"_s); });
        // W is 0x57, Z is 0x5A and a is 0x61, so the lower-case name comes last; the next line
        // relies on that to pick the edited template.
        QCOMPARE(names(library), (QStringList{u"Welcome (Copy)"_s, u"Welcome (Copy) (Copy)"_s, u"Zeta"_s, u"alpha"_s}));
        const EmailTemplate edited = library.templates().last();
        QCOMPARE(edited.id, stored.id);
        // Saving an edit updates the existing row, so the creation time stays that of the first
        // save.
        QCOMPARE(edited.createdAt, stored.createdAt);
        QCOMPARE(edited.subject, std::optional(u" "_s));
        QCOMPARE(library.templatesVariant().last().toMap().value(u"category"_s).toString(), u"Sales"_s);

        awaitTask(library.removeTemplate(edited));
        QCOMPARE(names(library).size(), 3);
        QVERIFY(!names(library).contains(u"alpha"_s));
    }

    // The library destroyed while a removal is written: the write's return
    // touches nothing of it.
    void destroyedWhileARemovalIsWritten()
    {
        auto library = std::make_unique<TemplateListModel>();
        library->useServices({.statusBoard = m_status.get(), .repository = &test::processRepository()});
        EmailTemplate gone;
        gone.id = u"T-gone"_s;
        gone.name = u"Gone"_s;
        // Holds up database writes until release(), so the removal is certain to be unfinished
        // when the library is destroyed.
        test::HeldWriter writer(DatabaseManager::shared());
        orvane::Task<> removing = library->removeTemplate(gone);
        QVERIFY(!removing.isReady());
        // Must come before the release: the rest of the removal then runs with its library already
        // gone, which is the case under test.
        library.reset();
        writer.release();
        awaitTask(std::move(removing));
    }

    // A save into a closed store is logged and shown; the edits are gone
    // with the closed editor, and the list keeps what it showed.
    void aFailedSaveIsReported()
    {
        TemplateListModel library;
        library.useServices({.statusBoard = m_status.get(), .repository = &test::processRepository()});
        library.beginNewTemplate();
        library.editor()->setName(u"Lost"_s);
        // Closed only once the editor is filled in, so that the save is the step that fails.
        DatabaseManager::shared().close();
        // Starts just before the commit, so the count of one below covers this save only.
        test::LogRecorder log;
        library.editor()->commitEdits();
        QVERIFY(!library.isEditing());
        QTRY_VERIFY(m_status->transientError());
        QCOMPARE(log.count(u"Failed to save template: "_s), 1);
        // The log line ends with the very text the board shows, so a reader can match the two.
        QVERIFY(log.matching(u"Failed to save template: "_s).first().endsWith(*m_status->transientError()));
        QVERIFY(library.isEmpty());
        // An empty list in memory does not prove that nothing was written, so the same file is
        // reopened and read again.
        openDatabase();
        awaitTask(library.loadTemplates());
        QVERIFY(library.isEmpty());
    }
};

ORVANE_TEST_CLASS(TemplateLibraryTests)
#include "TemplateLibraryTests.moc"
