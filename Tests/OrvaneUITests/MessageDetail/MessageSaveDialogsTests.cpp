/*
 * Follows a save request from the toolbar through a QML dialog to a file on disk. A fake service
 * supplies one message, the view model loads it, and two toolbar calls then raise two requests
 * whose dialogs stand open side by side. The test accepts one with a path of its own and cancels
 * the other, then looks at what was written. The message must be loaded before the toolbar is
 * used, because its subject and body feed the proposed names and the saved file.
 */
#include "FakeMessageDetailServices.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/Support/QmlImportPaths.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The pane's save dialogs: one per request, proposing the request's name,
// answering the view model with the request's number and going away after.
class MessageSaveDialogsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachRequestGetsADialogThatAnswersIt()
    {
        UserDefaults defaults(u"test.messageSaveDialogs"_s);
        defaults.set(u"general.markAsReadDelay"_s, 60);
        auto services = std::make_shared<test::FakeMessageDetailServices>();
        Message m;
        m.id = u"S"_s;
        m.accountID = u"acc"_s;
        m.fromAddress = u"a@x"_s;
        m.subject = u"Re: a/b"_s;
        m.bodyHTML = u"<p>shown</p>"_s;
        services->messages.insert(u"S"_s, m);
        MessageDetailViewModel vm(services, defaults);
        QSignalSpy loaded(&vm, &MessageDetailViewModel::selectionLoaded);
        vm.setSelectedMessageIDs({u"S"_s});
        QTRY_COMPARE(loaded.size(), 1);

        QQmlEngine engine;
        ui::addQmlImportPaths(engine);
        QQmlComponent component(&engine);
        component.setData("import Orvane.MessageDetail\nMessageSaveDialogs {}", QUrl(u"file:///dialogs.qml"_s));
        // The view model goes in as an initial property, so the bindings see it while the
        // component is being created. Declared after the engine and the view model, the dialogs
        // are destroyed before both.
        std::unique_ptr<QObject> dialogs(
            component.createWithInitialProperties({{u"viewModel"_s, QVariant::fromValue(&vm)}}));
        QVERIFY2(dialogs, qPrintable(component.errorString()));
        // The property is a script array, hence the way through QJSValue to a list. It is read
        // afresh at each call, so the retries below see dialogs come and go.
        auto open = [&] { return dialogs->property("openDialogs").value<QJSValue>().toVariant().toList(); };

        vm.toolbar()->saveBodyAs();
        vm.toolbar()->exportEML();
        QTRY_COMPARE(open().size(), 2);
        QObject *saveAs = open().at(0).value<QObject *>();
        QObject *exporter = open().at(1).value<QObject *>();
        // The subject "Re: a/b" holds a colon and a slash; each becomes a hyphen and the blank
        // stays, which gives "Re- a-b" plus the request's own extension.
        QVERIFY(saveAs->property("selectedFile").toUrl().fileName() == u"Re- a-b.html"_s);
        QCOMPARE(saveAs->property("nameFilters").toStringList(), QStringList{u"HTML files (*.html *.htm)"_s});
        QCOMPARE(exporter->property("title").toString(), u"Export Email"_s);
        QVERIFY(exporter->property("selectedFile").toUrl().fileName() == u"Re- a-b.eml"_s);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"chosen.html"_s);
        saveAs->setProperty("selectedFile", QUrl::fromLocalFile(path));
        // Without a window the dialogs show nothing; their answers are
        // given as the user's buttons give them.
        QVERIFY(QMetaObject::invokeMethod(saveAs, "accepted"));
        QVERIFY(QMetaObject::invokeMethod(exporter, "rejected"));
        QTRY_COMPARE(open().size(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("<p>shown</p>"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"chosen.html"_s});
    }
};

ORVANE_TEST_CLASS(MessageSaveDialogsTests)
#include "MessageSaveDialogsTests.moc"
