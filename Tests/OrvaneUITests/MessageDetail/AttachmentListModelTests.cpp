#include "AwaitTask.h"
#include "FakeMessageDetailServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Repository/AttachmentDownload.h"
#include "OrvaneUI/MessageDetail/AttachmentListModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace orvane;
using namespace Qt::StringLiterals;
using orvane::test::awaitTask;

namespace {

// The fake's bytes, with chosen attachments failing and every fetch counted.
class AttachmentServices : public test::FakeMessageDetailServices {
public:
    QStringList fetched;
    QHash<QString, QString> failures; // attachment id to the download error's case

    orvane::Task<QByteArray> fetchAttachmentData(QString, QString attachmentID, Account) override
    {
        fetched.append(attachmentID);
        if (failures.value(attachmentID) == u"oversized"_s)
            throw AttachmentDownloadError::oversized();
        if (failures.contains(attachmentID))
            throw AttachmentDownloadError::network(failures.value(attachmentID));
        co_return attachmentData.value(attachmentID);
    }
};

} // namespace

// What the tiles and "Download All" do with the shown message's attachments.
class AttachmentListModelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<AttachmentServices> services;
    std::unique_ptr<MessageDetailViewModel> vm;
    std::unique_ptr<AttachmentListModel> model;
    QList<QUrl> opened;

    int shown = 0;

    // Shows a new message (a fresh id each time) and waits for its load.
    void showMessage(const QString &subject, const QList<MessageDetailServices::StoredAttachment> &parts)
    {
        Message m;
        m.id = u"m"_s + QString::number(++shown);
        m.accountID = u"acc"_s;
        m.fromAddress = u"anna@example.org"_s;
        m.subject = subject;
        m.bodyText = u"Hello"_s;
        services->messages.insert(m.id, m);
        services->attachments.insert(m.id, parts);
        for (const auto &part : parts)
            services->attachmentData.insert(part.id, "bytes of " + part.fileName.toUtf8());
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        vm->setSelectedMessageIDs({m.id});
        QTRY_VERIFY(!loaded.isEmpty());
        QCOMPARE(model->count(), parts.size());
    }
    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<test::TestEnvironment>();
        env->setEnv("HOME", env->root().toLocal8Bit());
        defaults = std::make_unique<UserDefaults>(u"test.attachments"_s);
        defaults->set(u"general.markAsReadDelay"_s, 600);
        services = std::make_shared<AttachmentServices>();
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        // No session bus: a reveal opens the folder instead.
        model = std::make_unique<AttachmentListModel>(std::make_shared<LocalAttachmentFiles>(), *defaults,
                                                      FileRevealer(QDBusConnection(u"none"_s)));
        model->setSource(vm.get());
        opened.clear();
        LinkHandler::setOpener([this](const QUrl &url) { opened.append(url); });
    }
    void cleanup()
    {
        QTRY_COMPARE(runningDetachedTasks(), 0);
        LinkHandler::setOpener({});
        model.reset();
        vm.reset();
        services.reset();
        defaults.reset();
        env.reset();
    }

    void rowsShowNameSizeAndTexts()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"report.pdf"_s, u"application/pdf"_s, 1'234'567, {}, false},
                                   {u"a2"_s, u"README"_s, u"text/plain"_s, 0, {}, true},
                                   {u"a3"_s, u"invoice\u202Efdp.desktop"_s, u"text/plain"_s, 10, {}, false},
                                   {u"a4"_s, u"invoice.pdf\r\n\u0000.desktop"_s, u"text/plain"_s, 10, {}, false}});
        const QModelIndex first = model->index(0);
        QCOMPARE(first.data(AttachmentListModel::FileNameRole).toString(), u"report.pdf"_s);
        // Inside a sentence the name is isolated, so that a right-to-left
        // name leaves the rest of the sentence in its order.
        QCOMPARE(first.data(AttachmentListModel::ToolTipRole).toString(), u"\u2068report.pdf\u2069 \u2014 1.2 MB"_s);
        QCOMPARE(first.data(AttachmentListModel::AccessibleNameRole).toString(), u"Download report.pdf, 1.2 MB"_s);
        // A name turned around by an override shows what it really ends in.
        const QModelIndex turned = model->index(2);
        QCOMPARE(turned.data(AttachmentListModel::FileNameRole).toString(), u"invoicefdp.desktop"_s);
        QCOMPARE(turned.data(AttachmentListModel::ToolTipRole).toString(),
                 u"\u2068invoicefdp.desktop\u2069 \u2014 10 bytes"_s);
        QCOMPARE(turned.data(AttachmentListModel::AccessibleNameRole).toString(),
                 u"Download invoicefdp.desktop, 10 bytes"_s);
        // A line break would leave the one-line tile showing "invoice.pdf":
        // controls show as the saved file has them.
        const QModelIndex broken = model->index(3);
        QCOMPARE(broken.data(AttachmentListModel::FileNameRole).toString(), u"invoice.pdf___.desktop"_s);
        QCOMPARE(broken.data(AttachmentListModel::ToolTipRole).toString(),
                 u"\u2068invoice.pdf___.desktop\u2069 \u2014 10 bytes"_s);
        QCOMPARE(first.data(AttachmentListModel::SymbolNameRole).toString(), u"doc.richtext.fill"_s);
        // No extension: no type icon, the symbol stands in.
        QCOMPARE(model->index(1).data(AttachmentListModel::TypeIconNameRole).toString(), QString());
        QCOMPARE(model->index(1).data(AttachmentListModel::SizeTextRole).toString(), u"Zero KB"_s);
        QCOMPARE(model->countText(), u"4 Attachments"_s);
    }

    void sidePaneNeedsWidthAndTheToggle()
    {
        QVERIFY(model->usesSidePane(600));
        QVERIFY(!model->usesSidePane(599.5));
        defaults->set(u"orvane.feature.attachment_preview_pane"_s, false);
        QVERIFY(!model->usesSidePane(1200));
        defaults->set(u"orvane.feature.attachment_preview_pane"_s, u"yes"_s);
        QVERIFY(model->usesSidePane(1200));
        defaults->set(u"orvane.feature.attachment_preview_pane"_s, true);
        QVERIFY(model->usesSidePane(600));
        QVERIFY(!model->usesSidePane(599.5));
        QVERIFY(!model->usesSidePane(std::numeric_limits<double>::quiet_NaN()));
    }

    void pressingATileTwiceFetchesAndOpensTwice()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"../../x.pdf"_s, u"application/pdf"_s, 4, {}, false}});
        QSignalSpy spinner(model.get(), &AttachmentListModel::downloadingChanged);
        model->openAttachment(u"a1"_s);
        model->openAttachment(u"a1"_s);
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(services->fetched, (QStringList{u"a1"_s, u"a1"_s}));
        QVERIFY(spinner.size() >= 2);
        QVERIFY(model->downloadingIDs().isEmpty());
        QVERIFY(opened.at(0) != opened.at(1));
        for (const QUrl &url : opened) {
            QCOMPARE(QFileInfo(url.toLocalFile()).fileName(), u"x.pdf"_s);
            QVERIFY(url.toLocalFile().startsWith(env->runtimeDir() + u"/orvane/"_s));
        }
    }

    // The desktop's opener would launch these: the question comes first,
    // naming what the file is, and only "Open" hands it over.
    void filesThatCouldRunAreOpenedOnlyWhenConfirmed_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        const QByteArray elf("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00", 20);
        QTest::newRow("desktop launcher") << u"invoice.desktop"_s
                                          << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c 'id'\n")
                                          << u"is a desktop launcher (application/x-desktop)"_s
                                          << u"invoice.desktop"_s;
        // The override would make the question read "Open “invoice?”potksed.pdf":
        // asked about, the name reads as it is.
        QTest::newRow("launcher named backwards") << u"invoice\u202Efdp.desktop"_s
                                                  << QByteArray("[Desktop Entry]\nType=Application\nExec=id\n")
                                                  << u"is a desktop launcher (application/x-desktop)"_s
                                                  << u"invoicefdp.desktop"_s;
        QTest::newRow("shell script") << u"setup.sh"_s << QByteArray("#!/bin/sh\nid\n")
                                      << u"is a shell script (application/x-shellscript)"_s << u"setup.sh"_s;
        QTest::newRow("script without an extension") << u"setup"_s << QByteArray("#!/bin/sh\nid\n")
                                                     << u"is a shell script (application/x-shellscript)"_s
                                                     << u"setup"_s;
        QTest::newRow("ELF binary without an extension") << u"viewer"_s << elf << u"is a program ("_s << u"viewer"_s;
        QTest::newRow("document") << u"report.pdf"_s << QByteArray("%PDF-1.4\n") << QString() << QString();
        // The desktop opens a text file as text, whatever its first line.
        QTest::newRow("text starting like a script") << u"notes.txt"_s << QByteArray("#!/bin/sh\n") << QString()
                                                     << QString();
    }

    void filesThatCouldRunAreOpenedOnlyWhenConfirmed()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        showMessage(u"Invoice"_s, {{u"a1"_s, fileName, u"application/octet-stream"_s, 4, {}, false}});
        services->attachmentData.insert(u"a1"_s, data);
        QSignalSpy asked(model.get(), &AttachmentListModel::openQuestionChanged);
        model->openAttachment(u"a1"_s);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        if (kind.isEmpty()) {
            QCOMPARE(opened.size(), 1);
            QVERIFY(!model->openQuestionVisible());
            return;
        }
        QVERIFY(opened.isEmpty());
        QVERIFY(model->openQuestionVisible());
        QCOMPARE(asked.size(), 1);
        const QString isolated = u"\u2068"_s + shown + u"\u2069"_s;
        QCOMPARE(model->openQuestionTitle(), u"Open \u201c"_s + isolated + u"\u201d?"_s);
        QVERIFY2(model->openQuestionText().startsWith(u"\u201c"_s + isolated + u"\u201d "_s + kind),
                 qPrintable(model->openQuestionText()));
        QVERIFY(model->downloadingIDs().isEmpty());

        // "Cancel" opens nothing; asked again, "Open" opens the fetched bytes.
        model->cancelOpen();
        QVERIFY(!model->openQuestionVisible());
        model->openAttachment(u"a1"_s);
        QTRY_VERIFY(model->openQuestionVisible());
        model->confirmOpen();
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY(!model->openQuestionVisible());
        QCOMPARE(QFileInfo(opened.first().toLocalFile()).fileName(), fileName);
        QFile copy(opened.first().toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), data);
        QTRY_VERIFY(model->downloadingIDs().isEmpty());
    }

    // What runs is the file as written: a name the message ends with a
    // slash, or one cut to fit the file system, is judged as it is saved.
    void aFileIsJudgedByTheNameItIsSavedUnder_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("written");
        QTest::newRow("a launcher named as a folder")
            << u"invoice.desktop/"_s << QByteArray("[Desktop Entry]\nType=Application\nExec=id\n")
            << u"is a desktop launcher (application/x-desktop)"_s << u"invoice.desktop"_s;
        const QString script = QString(237, u'A') + u".sh"_s;
        QTest::newRow("a script's name cut to fit")
            << script + u".quarterly-report-2024"_s << QByteArray("id\n")
            << u"is a shell script (application/x-shellscript)"_s << script;
    }
    void aFileIsJudgedByTheNameItIsSavedUnder()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(QString, kind);
        QFETCH(QString, written);
        showMessage(u"Invoice"_s, {{u"a1"_s, fileName, u"application/octet-stream"_s, 4, {}, false}});
        services->attachmentData.insert(u"a1"_s, data);
        model->openAttachment(u"a1"_s);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(opened.isEmpty());
        QVERIFY(model->openQuestionVisible());
        QVERIFY2(model->openQuestionText().contains(kind), qPrintable(model->openQuestionText()));
        model->confirmOpen();
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(QFileInfo(opened.first().toLocalFile()).fileName(), written);
    }

    void failedOpenKeepsItsSpinnerUntilTheAlertIsDismissed()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"big.bin"_s, u"application/octet-stream"_s, 1, {}, false},
                                   {u"a2"_s, u".."_s, u"application/octet-stream"_s, 1, {}, false}});
        services->failures.insert(u"a1"_s, u"oversized"_s);
        model->openAttachment(u"a1"_s);
        QTRY_VERIFY(model->alertVisible());
        QCOMPARE(model->alertText(),
                 u"Attachment download failed: The attachment is too large to download right now."_s);
        QCOMPARE(model->downloadingIDs(), QSet<QString>{u"a1"_s});
        // A second failure waits behind the first alert.
        model->openAttachment(u"a2"_s);
        QTRY_COMPARE(model->downloadingIDs().size(), 2);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        model->dismissAlert();
        QVERIFY(model->alertVisible());
        QCOMPARE(model->alertText(), u"Attachment download failed: Unsafe attachment filename: '..'"_s);
        QCOMPARE(model->downloadingIDs(), QSet<QString>{u"a2"_s});
        model->dismissAlert();
        QVERIFY(!model->alertVisible());
        QVERIFY(model->downloadingIDs().isEmpty());
        QVERIFY(opened.isEmpty());
    }

    void nothingHappensUnlessExactlyOneMessageIsShown()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"a.txt"_s, u"text/plain"_s, 1, {}, false}});
        vm->setSelectedMessageIDs({u"m1"_s, u"m9"_s});
        QSignalSpy chooser(model.get(), &AttachmentListModel::folderChoiceRequested);
        model->openAttachment(u"a1"_s);
        model->downloadAllAttachmentsAsZip();
        model->downloadAllAttachmentsToFolder();
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(services->fetched.isEmpty());
        QCOMPARE(chooser.size(), 0);
        QVERIFY(!model->alertVisible());
        try {
            awaitTask(model->dragFileAsync({u"a1"_s, u"a.txt"_s, u"text/plain"_s, 1, false}));
            QFAIL("a drag without one message went ahead");
        } catch (const AttachmentDownloadError &error) {
            QCOMPARE(error.description(), u"This attachment is no longer available on the server."_s);
        }
    }

    void zipNamesNeverReplaceAnArchive()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"b.txt"_s, u"text/plain"_s, 1, {}, false},
                                   {u"a2"_s, u"a.txt"_s, u"text/plain"_s, 1, {}, false}});
        defaults->set(u"orvane.pref.downloadAllAsZip"_s, true);
        const QString downloads = env->root() + u"/Downloads"_s;
        model->downloadAllAttachments();
        QTRY_COMPARE(opened.size(), 1);
        model->downloadAllAttachments();
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(filesIn(downloads), (QStringList{u"Invoice attachments (1).zip"_s, u"Invoice attachments.zip"_s}));
        // The reveal falls back to opening the folder.
        QCOMPARE(opened.constFirst(), QUrl::fromLocalFile(downloads));
        QCOMPARE(services->fetched, (QStringList{u"a1"_s, u"a2"_s, u"a1"_s, u"a2"_s}));
        // Each run has them all fetched ahead over one connection first.
        const QStringList both{u"a1"_s, u"a2"_s};
        QCOMPARE(services->fetchedAhead, (QList<QStringList>{both, both}));
    }

    void zipOfNothingAndZipOfAFailure()
    {
        showMessage(u"   "_s, {});
        awaitTask(model->downloadAllAsZipAsync());
        const QString downloads = env->root() + u"/Downloads"_s;
        QCOMPARE(filesIn(downloads), QStringList{u"attachments attachments.zip"_s});
        QCOMPARE(opened.size(), 1);

        showMessage(u"Second"_s, {{u"a1"_s, u"a.txt"_s, u"text/plain"_s, 1, {}, false},
                                  {u"a2"_s, u"b.txt"_s, u"text/plain"_s, 1, {}, false},
                                  {u"a3"_s, u"c.txt"_s, u"text/plain"_s, 1, {}, false}});
        services->failures.insert(u"a2"_s, u"timed out"_s);
        awaitTask(model->downloadAllAsZipAsync());
        QCOMPARE(model->alertText(), u"Attachment download failed: timed out"_s);
        QCOMPARE(services->fetched, (QStringList{u"a1"_s, u"a2"_s}));
        QCOMPARE(filesIn(downloads), QStringList{u"attachments attachments.zip"_s});
        QVERIFY(model->downloadingIDs().isEmpty());
        QCOMPARE(opened.size(), 1);
    }

    // An attachment the server cannot give costs only itself: the others
    // are saved and shown, and one alert names each that was not. A name
    // longer than the file system takes is saved shortened.
    void folderModeSavesTheRestAndNamesWhatFailed()
    {
        const QString tooLong = QString(300, u'n') + u".txt"_s;
        showMessage(u"Invoice"_s, {{u"a1"_s, u"a.txt"_s, u"text/plain"_s, 1, {}, false},
                                   {u"a2"_s, tooLong, u"text/plain"_s, 1, {}, false},
                                   {u"a3"_s, u"c.txt"_s, u"text/plain"_s, 1, {}, false},
                                   {u"a4"_s, u"d.txt"_s, u"text/plain"_s, 1, {}, false},
                                   {u"a5"_s, u"e.txt"_s, u"text/plain"_s, 1, {}, false}});
        services->failures.insert(u"a3"_s, u"oversized"_s);
        services->failures.insert(u"a5"_s, u"timed out"_s);
        QSignalSpy chooser(model.get(), &AttachmentListModel::folderChoiceRequested);
        model->downloadAllAttachments();
        QCOMPARE(chooser.size(), 1);
        QCOMPARE(chooser.at(0).at(0).toString(), u"Choose a folder to save 5 attachments"_s);
        const QString folder = env->root() + u"/chosen"_s;
        QVERIFY(QDir().mkpath(folder));
        model->chooseFolder(QUrl::fromLocalFile(folder));
        QTRY_VERIFY(model->alertVisible());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        const QString shortened = QString(AttachmentSaver::maximumNameBytes - 4, u'n') + u".txt"_s;
        QCOMPARE(filesIn(folder), (QStringList{u"a.txt"_s, u"d.txt"_s, shortened}));
        QCOMPARE(services->fetched, (QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s}));
        QCOMPARE(services->fetchedAhead, QList<QStringList>{services->fetched});
        const QStringList lines = model->alertText().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), u"Attachment download failed: \u201c\u2068c.txt\u2069\u201d was not saved: The attachment is too "
                              u"large to download right now."_s);
        QVERIFY2(lines.at(1).startsWith(u"\u201c\u2068e.txt\u2069\u201d was not saved: "_s), qPrintable(lines.at(1)));
        // What was saved is shown (the reveal opens the folder).
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(model->downloadingIDs().isEmpty());

        // A cancelled chooser leaves nothing behind to answer later.
        model->dismissAlert();
        model->downloadAllAttachmentsToFolder();
        model->cancelFolderChoice();
        model->chooseFolder(QUrl::fromLocalFile(folder));
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(services->fetched.size(), 5);
    }

    // The tile's Download saves that one attachment into the folder chosen,
    // opening nothing; a second one of the same name does not replace it.
    void downloadSavesOneAttachmentIntoTheChosenFolder()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"a.txt"_s, u"text/plain"_s, 1, {}, false},
                                   {u"a2"_s, u"b.txt"_s, u"text/plain"_s, 1, {}, false}});
        const QString folder = env->root() + u"/one"_s;
        QVERIFY(QDir().mkpath(folder));
        QSignalSpy chooser(model.get(), &AttachmentListModel::folderChoiceRequested);
        for (int round = 0; round < 2; ++round) {
            model->downloadAttachment(u"a2"_s);
            QCOMPARE(chooser.size(), round + 1);
            QCOMPARE(chooser.at(round).at(0).toString(), u"Choose a folder to save \u201c\u2068b.txt\u2069\u201d"_s);
            model->chooseFolder(QUrl::fromLocalFile(folder));
            QTRY_COMPARE(runningDetachedTasks(), 0);
        }
        QCOMPARE(services->fetched, (QStringList{u"a2"_s, u"a2"_s}));
        QVERIFY(services->fetchedAhead.isEmpty());
        QCOMPARE(filesIn(folder), (QStringList{u"b (1).txt"_s, u"b.txt"_s}));
        QVERIFY(!model->alertVisible());
        // Shown in the folder, never opened as a file.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.constFirst(), QUrl::fromLocalFile(folder));
        model->downloadAttachment(u"nope"_s);
        QCOMPARE(chooser.size(), 2);
    }

    void dragWritesTheLastNameComponentOnly()
    {
        showMessage(u"Invoice"_s, {{u"a1"_s, u"../../x.pdf"_s, u"application/pdf"_s, 1, {}, false},
                                   {u"a2"_s, u".."_s, u"application/pdf"_s, 1, {}, false}});
        QSignalSpy ready(model.get(), &AttachmentListModel::dragReady);
        QSignalSpy failed(model.get(), &AttachmentListModel::dragFailed);
        model->prepareDrag(u"a1"_s);
        model->prepareDrag(u"a2"_s);
        QTRY_COMPARE(ready.size() + failed.size(), 2);
        QCOMPARE(ready.at(0).at(1).toUrl(),
                 QUrl::fromLocalFile(env->runtimeDir() + u"/orvane/orvane-drag/x.pdf"_s));
        QCOMPARE(failed.at(0).at(1).toString(), u"Unsafe attachment filename: '..'"_s);
        // A drag shows no spinner and no alert.
        QVERIFY(!model->alertVisible());
        QVERIFY(model->downloadingIDs().isEmpty());
    }
};

ORVANE_TEST_CLASS(AttachmentListModelTests)
#include "AttachmentListModelTests.moc"
