/*
 * Draws three views, each in its own capture: the Signatures tab of the settings window, the
 * template library and the mail merge wizard at its preview step. Each test moves its view's model
 * through the steps a user would take, checks the grabbed frame, and then checks what was stored
 * or counted. Signatures are kept in the process-wide UserDefaults, which init clears before each
 * test, while templates go through the process repository and are not cleared by init. Loading and
 * saving run as tasks, so results are awaited before they are used.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "SchedulingFixture.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"
#include "../Settings/SettingsEngines.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MailMerge/MailMergeWizardModel.h"
#include "OrvaneUI/Settings/SettingsWindowModel.h"
#include "OrvaneUI/Signatures/SignaturesViewModel.h"
#include "OrvaneUI/Templates/TemplateListModel.h"

#include <QFile>
#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;


// The Signatures tab drawing, the template library and the mail merge's
// preview step as drawn.
class SignaturesTemplatesScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        // Has to run before the mode is set, as it would remove that value as well.
        TestEnvironment::clearStandardSettings();
        UserDefaults::standard().set(u"settings.mode"_s, u"advanced"_s);
    }

    void theSignaturesTabDrawing()
    {
        AccountRoster roster;
        roster.setAccounts({Account{.id = u"A"_s, .email = u"ann@example.com"_s, .displayName = u"Ann Example"_s}});
        ViewCapture capture("import QtQuick\nimport Orvane.Settings\nSettingsView { }\n", QSize(900, 720), {},
                            test::withSettingsEngines({.accounts = &roster}));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        capture.root()->property("model").value<SettingsWindowModel *>()->selectTab(u"signatures"_s);
        QTRY_VERIFY(capture.item(u"settings.content.signatures"_s));
        auto *tab = capture.item(u"settings.content.signatures"_s)->property("model").value<SignaturesViewModel *>();
        QVERIFY(tab);
        // Nothing in the test picks an account: the tab selects the only one in the roster itself.
        // Its id "A" is the suffix of the keys read back at the end.
        QCOMPARE(tab->selectedAccountID(), u"A"_s);
        // The mode is passed as an index, so the enum's numeric values have to agree with the
        // indexes the model uses.
        tab->setModeIndex(int(SignatureEditorMode::drawing));
        for (const QList<QPointF> &stroke : {QList<QPointF>{{40, 60}, {120, 150}, {220, 80}, {300, 160}},
                                             QList<QPointF>{{360, 150}, {420, 60}, {480, 150}}}) {
            for (const QPointF &point : stroke)
                tab->drawing()->appendPoint(point.x(), point.y());
            // Closes the current stroke, so the next point starts a new one. The count of two read
            // back after saving rests on this call: four points make the first stroke and three
            // the second.
            tab->drawing()->endStroke();
        }
        const QImage frame = capture.grab(u"settings-signatures-drawing"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame,
                          {u"signatures.account"_s, u"signatures.format"_s, u"signatures.drawingTool"_s,
                           u"signatures.drawingPad"_s, u"signatures.clear"_s, u"signatures.save"_s},
                          &failure),
                 qPrintable(failure));
        // The strokes are drawn in the text colour over the pad.
        QVERIFY(ViewCapture::colourShare(capture.item(u"signatures.drawingPad"_s), frame, QColor(u"#1d1d1f"_s), 40)
                > 0.002);
        tab->saveSignature();
        // Read back from the defaults under the account's id, not from the model, so it proves
        // that the drawing was really stored.
        QCOMPARE(SignatureStore::loadDrawing(u"A"_s, UserDefaults::standard()).size(), 2);

        // The rich editor shows the tab's rich text, and what is typed there
        // is what Save stores.
        tab->setPlainText(u"Ann Example"_s);
        tab->setModeIndex(int(SignatureEditorMode::rich));
        tab->usePlainTextInRichEditor();
        QQuickItem *editor = capture.item(u"signatures.richText"_s);
        QVERIFY(editor);
        auto *area = editor->property("textArea").value<QQuickItem *>();
        // The text reaches the editor through QML, so it is awaited. Inserting at position 0
        // afterwards puts the dash in front of the name.
        QTRY_VERIFY(area->property("text").toString().contains(u"Ann Example"_s));
        // Changes the text area itself and not the model, the way typing does. The saved value can
        // contain the dash only if the editor passes its changes back to the model.
        QMetaObject::invokeMethod(area, "insert", Q_ARG(int, 0), Q_ARG(QString, u"— "_s));
        const QImage rich = capture.grab(u"settings-signatures-rich"_s);
        QVERIFY2(capture.allShown(rich, {u"signatures.richText"_s, u"signatures.usePlainText"_s}, &failure),
                 qPrintable(failure));
        tab->saveSignature();
        // One save writes two entries: the plain text, compared in full, and the HTML, checked
        // only for the name because markup surrounds it.
        QCOMPARE(UserDefaults::standard().stringValue(u"signature.A"_s), std::optional(u"— Ann Example"_s));
        QVERIFY(UserDefaults::standard().stringValue(u"signature.html.A"_s)->contains(u"Ann Example"_s));
    }

    void theTemplateLibrary()
    {
        // The table is not emptied between tests by init, and the exact count of two templates
        // below needs it to start without rows.
        db->execute(u"DELETE FROM email_templates"_s);
        CompositionStore &store = test::processRepository().composition();
        awaitTask(store.saveTemplate(EmailTemplate{.name = u"Welcome"_s, .subject = u"Welcome aboard"_s,
                                                   .bodyText = u"Hello {{name}},\nglad to have you."_s,
                                                   .category = u"Onboarding"_s, .usageCount = 3}));
        // Has neither subject nor category, so the library is also shown a template with just a
        // name and a body.
        awaitTask(store.saveTemplate(EmailTemplate{.name = u"Follow-up"_s, .bodyText = u"Any news?"_s}));
        ViewCapture capture("import QtQuick\nimport Orvane.Templates\nTemplatesView { }\n", QSize(600, 400), {},
                            {.repository = &test::processRepository()});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *library = capture.root()->property("model").value<TemplateListModel *>();
        QTRY_COMPARE(library->templates().size(), 2);
        // Follow-up leads the list although it was saved second and Welcome is the one with a use
        // count.
        QCOMPARE(library->templates().first().name, u"Follow-up"_s);
        const QImage frame = capture.grab(u"templates-library"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame, {u"templates.new"_s, u"templates.list"_s}, &failure), qPrintable(failure));
        // The button exists but is hidden, since the library is not empty.
        QVERIFY(!capture.item(u"templates.create"_s)->isVisible());

        // The editor opens for each new template, also after it closed itself.
        for (int opening = 0; opening < 2; ++opening) {
            library->beginNewTemplate();
            // The grab is inside the retried condition so that each attempt looks at a new frame;
            // a single image taken while the popup is still opening would never pass.
            QTRY_VERIFY(capture.allShown(capture.grab(u"templates-editor"_s),
                                         {u"templateEditor.name"_s, u"templateEditor.save"_s}, &failure));
            // What Escape does: the popup closes itself.
            QObject *sheet = capture.root()->findChild<QObject *>(u"templateEditorSheet"_s);
            QVERIFY(sheet);
            QMetaObject::invokeMethod(sheet, "close");
            // The popup was closed directly, without telling the model. The model has to notice
            // and leave its editing state, or the second round's beginNewTemplate would have no
            // change to open the popup with.
            QTRY_VERIFY(!library->isEditing());
        }
        // Closing the editor twice without saving has added no template.
        QCOMPARE(library->templates().size(), 2);
    }

    void theMailMergePreview()
    {
        // Declared before the capture whose services are made from it, so it is destroyed after
        // the window.
        test::DesktopState state(desktopAccountManager(), processStore());
        ViewCapture capture("import QtQuick\nimport Orvane.MailMerge\nMailMergeWizardView { }\n", QSize(560, 480), {},
                            stateViewServices(state));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        auto *wizard = capture.root()->property("model").value<MailMergeWizardModel *>();
        wizard->setSubject(u"Hello {{first_name}}"_s);
        wizard->setBodyText(u"Dear {{first_name}},\nyour order from {{company}} has shipped."_s);
        // The wizard is advanced strictly in order: template, recipients, mapping, preview. The
        // subject and body are filled in before the first step is left.
        wizard->nextFromTemplate();
        const QString csv = db->environment().root() + u"/three.csv"_s;
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The headers "First Name" and "Company" differ from the placeholders first_name and
        // company in case and spacing, and the test sets no mapping by hand. Despite the file's
        // name there are four recipients, one more than the previews shown.
        file.write("email,First Name,Company\nann@example.org,Ann,Acme\nbob@example.org,Bob,Globex\n"
                   "cy@example.org,Cy,Initech\nd@example.org,Di,Umbrella\n");
        // Closing writes out the buffered text, so the import that follows reads the complete
        // file.
        file.close();
        awaitTask(wizard->importCSVFile(csv));
        wizard->nextFromRecipients();
        wizard->nextFromMapping();
        // Four rows were imported but three previews are made: the preview is a sample, not the
        // full mailing.
        QCOMPARE(wizard->previews().size(), 3);
        const QImage frame = capture.grab(u"mailmerge-preview"_s);
        QString failure;
        QVERIFY2(capture.allShown(frame,
                          {u"mailMerge.previewCaption"_s, u"mailMerge.saveDrafts"_s, u"mailMerge.sendAll"_s,
                           u"mailMerge.back"_s, u"mailMerge.cancel"_s},
                          &failure),
                 qPrintable(failure));
        // The button counts all four recipients, so the limit on previews does not reduce what
        // would be sent.
        QCOMPARE(capture.item(u"mailMerge.sendAll"_s)->property("text").toString(), u"Send All (4)"_s);
    }
};

ORVANE_TEST_CLASS(SignaturesTemplatesScreenshotTests)
#include "SignaturesTemplatesScreenshotTests.moc"
