/*
 * Runs the attachment strip's open, download-all, zip and drag actions end to end against a
 * fixture IMAP server. Two mails are delivered once for the class, and before each test matching
 * rows are stored whose UID and part numbers point at them. An action on the list model then makes
 * the process repository fetch the part through the provider factory set here, and the result
 * shows up as a file on disk, an opened URL, a D-Bus call or an alert. The fetches run as detached
 * tasks, so checks poll with long timeouts, and cleanup waits for the tasks before the models go
 * away.
 */
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "PrivateSessionBus.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageDetail/AttachmentListModel.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The real form over the program's store (and that account manager).
std::shared_ptr<RepositoryMessageDetailServices> attachmentPaneServices(AccountManager *manager = nullptr)
{
    return std::make_shared<RepositoryMessageDetailServices>(&test::processRepository(), manager);
}

// The bare LF line ends survive the mail because this part travels as base64, so tests can compare
// the saved copy byte for byte.
const QByteArray pdfBytes = "%PDF-1.4\n% a small document\n%%EOF\n";
// Decoded (7bit) sizes on either side of the two limits: the first is only
// logged, the second is refused.
constexpr int bigLines = 52'500;   // 52.5 MB
constexpr int hugeLines = 105'000; // 105.1 MB
// 999 letters plus CRLF make 1001 bytes, so bigLines gives 52,552,500 bytes and hugeLines
// 105,105,000. Both stay above their limits even if a megabyte is counted as 1,048,576 bytes
// (52,428,800 and 104,857,600).
const QByteArray line = QByteArray(999, 'a') + "\r\n";

QByteArray lines(int count)
{
    QByteArray out;
    out.reserve(qsizetype(count) * line.size());
    for (int i = 0; i < count; ++i)
        out += line;
    return out;
}

// The CRLF added after the body belongs to the next boundary line in MIME, not to the content. A
// decoded part is therefore exactly as long as body, which the size checks rely on. The name goes
// into the header unescaped, so it must not contain a quote.
QByteArray part(const QByteArray &name, const QByteArray &type, const QByteArray &encoding, const QByteArray &body)
{
    return "--SEP\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name
        + "\"\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n";
}

// The fixed text is part 1 of the message, so the first entry in parts is number 2, the next 3 and
// so on. The remotePartID values in seed() depend on this numbering. Each entry has to come from
// part(), which opens with the same SEP boundary that is closed here.
QByteArray multipart(const QByteArray &subject, const QByteArray &parts)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject
        + "\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n"
          "--SEP\r\nContent-Type: text/plain\r\n\r\nSee the attachments.\r\n"
        + parts + "--SEP--\r\n";
}

int mode(const QString &path)
{
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is not reported with its target's mode.
    // The mask keeps the nine permission bits, and -1 for a path that cannot be read matches no
    // expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The desktop's file manager as far as the strip uses it: it records the
// items it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public Q_SLOTS:
    // Called over D-Bus, so the name and the two arguments must match what the caller sends. The
    // second argument is ignored. One call appends one list, which lets tests count reveals by the
    // size of shown.
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

} // namespace

// The strip's downloads through the real repository, which fetches each part
// from the fixture Dovecot with the real IMAP engine.
class AttachmentDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    // May fail to start. Tests then either expect the fallback of opening the folder or skip.
    PrivateSessionBus m_bus;
    FakeFileManager m_fileManager;
    // The view model is built on these settings and the list model on both, so cleanup() releases
    // them in the opposite order of creation.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MessageDetailViewModel> m_vm;
    std::unique_ptr<AttachmentListModel> m_model;
    // What the link opener was given, in order, in place of starting a desktop program. Emptied
    // for each test.
    QList<QUrl> m_opened;

    void storeMessage(const QString &id, const QString &uid, std::optional<QString> subject,
                      const QList<Attachment> &parts)
    {
        // The message row goes in before its attachments, which carry its id. Each attachment is
        // copied first, so the caller's list stays unchanged and can be stored again under another
        // message.
        Message m = makeMessage(id, u"acct"_s);
        m.providerUID = uid;
        m.folderPath = u"INBOX"_s;
        m.fromAddress = u"anna@example.org"_s;
        m.subject = subject;
        m.bodyText = u"See the attachments."_s;
        db->insert(m);
        for (Attachment attachment : parts) {
            attachment.messageID = id;
            db->insertRecord(attachment);
        }
    }
    static Attachment attachment(const QString &id, const QString &name, const QString &partID,
                                 const QString &encoding, qint64 size)
    {
        Attachment a;
        a.id = id;
        a.filename = name;
        a.mimeType = u"application/octet-stream"_s;
        a.size = size;
        // The part number in the server's message. It has to agree with the order of the parts in
        // the delivered mail, since the download asks for this part and not for the file name.
        a.remotePartID = partID;
        a.transferEncoding = encoding;
        return a;
    }
    void show(const QString &id)
    {
        // The spy exists before the selection changes, so a signal sent during the call itself is
        // still counted. Once it has arrived the message's account is known too, which the
        // downloads need.
        QSignalSpy loaded(m_vm.get(), &MessageDetailViewModel::selectionLoaded);
        m_vm->setSelectedMessageIDs({id});
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(m_vm->selectedMessageAccount().has_value());
    }
    QString downloads() const { return db->root() + u"/Downloads"_s; }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // UID 1: the three parts of the checks; UID 2: two small files.
        QVERIFY(m_server.deliver(
            u"alice"_s, u"INBOX"_s,
            multipart("Invoice", part("../../x.pdf", "application/pdf", "base64", pdfBytes.toBase64())
                                     + part("big.bin", "application/octet-stream", "7bit", lines(bigLines))
                                     + part("huge.bin", "application/octet-stream", "7bit", lines(hugeLines)))));
        // Delivery order fixes the UIDs that seed() writes into its rows. A mail delivered to this
        // mailbox before either of the two would shift them, and the downloads would fetch from
        // the wrong message.
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 multipart("Invoice", part("b.txt", "text/plain", "7bit", "second")
                                                          + part("a.txt", "text/plain", "7bit", "first"))));
        // The repository is shared by the process, while the factory refers to this object's
        // server. That is why tearDownClass() puts an empty factory back.
        test::processRepository().attachmentDownloads().setProviderFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        });
        if (m_bus.isRunning()) {
            // The fake manager gets a connection of its own, apart from the one named pane that
            // seed() makes, so a reveal really crosses the bus. The object is registered before
            // the service name, so it can answer as soon as the name is there.
            QDBusConnection manager = m_bus.connect(u"file-manager"_s);
            QVERIFY(manager.registerObject(u"/org/freedesktop/FileManager1"_s, &m_fileManager,
                                           QDBusConnection::ExportAllSlots));
            QVERIFY(manager.registerService(u"org.freedesktop.FileManager1"_s));
        }
    }
    void tearDownClass() override { test::processRepository().attachmentDownloads().setProviderFactory({}); }

    void seed() override
    {
        db->addAccount(u"acct"_s);
        storeMessage(u"invoice"_s, u"1"_s, u"Invoice"_s,
                     {attachment(u"att-x"_s, u"../../x.pdf"_s, u"2"_s, u"base64"_s, pdfBytes.size()),
                      attachment(u"att-big"_s, u"big.bin"_s, u"3"_s, u"7bit"_s, qint64(bigLines) * line.size()),
                      attachment(u"att-huge"_s, u"huge.bin"_s, u"4"_s, u"7bit"_s, qint64(hugeLines) * line.size())});
        // b.txt stands before a.txt both here and in the mail, so the sorted order found in the
        // zip cannot come from insertion. The sizes 6 and 5 are the lengths of "second" and
        // "first".
        const QList<Attachment> small{attachment(u"att-b"_s, u"b.txt"_s, u"2"_s, u"7bit"_s, 6),
                                      attachment(u"att-a"_s, u"a.txt"_s, u"3"_s, u"7bit"_s, 5)};
        storeMessage(u"small"_s, u"2"_s, u"Invoice"_s, small);
        // The same two parts under new ids, since the ids of the first pair are taken. The
        // untitled message also points at UID 2, so it needs no mail of its own; what sets it
        // apart is its empty subject.
        QList<Attachment> again = small;
        again[0].id = u"att-b2"_s;
        again[1].id = u"att-a2"_s;
        storeMessage(u"untitled"_s, u"2"_s, u""_s, again);

        // The pane of each test (the fixture's own init runs this).
        qputenv("HOME", db->root().toLocal8Bit());
        // With the delay at 600 the read mark does not come due while a test waits for its
        // downloads.
        m_defaults = std::make_unique<UserDefaults>(u"test.attachmentsDovecot"_s);
        m_defaults->set(u"general.markAsReadDelay"_s, 600);
        m_vm = std::make_unique<MessageDetailViewModel>(attachmentPaneServices(), *m_defaults);
        // Without a bus the revealer gets a connection name that was never opened, which leaves it
        // disconnected. It then falls back to opening the folder through the link opener.
        m_model = std::make_unique<AttachmentListModel>(
            std::make_shared<LocalAttachmentFiles>(), *m_defaults,
            FileRevealer(m_bus.isRunning() ? m_bus.connect(u"pane"_s) : QDBusConnection(u"none"_s)));
        m_model->setSource(m_vm.get());
        m_opened.clear();
        m_fileManager.shown.clear();
        LinkHandler::setOpener([this](const QUrl &url) { m_opened.append(url); });
    }

private Q_SLOTS:
    void cleanup()
    {
        // Running downloads may still use the models and the opener, so they have to end before
        // anything below is taken down. The limit leaves time for a large part still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 120000);
        LinkHandler::setOpener({});
        m_model.reset();
        m_vm.reset();
        m_defaults.reset();
    }

    void tilesOpenPrivateCopiesAndRefuseTheHugePart()
    {
        LogRecorder log;
        show(u"invoice"_s);
        QCOMPARE(m_model->count(), 3);

        m_model->openAttachment(u"att-x"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 60000);
        const QString copy = m_opened.constFirst().toLocalFile();
        // The stored name is ../../x.pdf. Just its last component may reach the disk, otherwise
        // the copy would land two folders above the private one.
        QCOMPARE(QFileInfo(copy).fileName(), u"x.pdf"_s);
        QVERIFY(copy.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/orvane/"_s));
        QCOMPARE(mode(QFileInfo(copy).path()), 0700);
        QCOMPARE(mode(copy), 0600);
        QFile opened(copy);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), pdfBytes);

        // Over 50 MB: downloaded, with a log line.
        m_model->openAttachment(u"att-big"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 120000);
        QCOMPARE(QFileInfo(m_opened.at(1).toLocalFile()).size(), qint64(bigLines) * line.size());
        QVERIFY(log.contains(u"Downloading oversized attachment"_s));

        // Over 100 MB: refused, and the alert says so.
        m_model->openAttachment(u"att-huge"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->alertVisible(), 120000);
        QCOMPARE(m_model->alertText(),
                 u"Attachment download failed: The attachment is too large to download right now."_s);
        // Still the two earlier files: the refused part was not handed to the opener. The
        // downloading mark must be gone as well, or its tile would stay busy after the failure.
        QCOMPARE(m_opened.size(), 2);
        m_model->dismissAlert();
        QVERIFY(m_model->downloadingIDs().isEmpty());
    }

    void folderModeSavesAllTheServerGives()
    {
        show(u"invoice"_s);
        QSignalSpy chooser(m_model.get(), &AttachmentListModel::folderChoiceRequested);
        m_model->downloadAllAttachments();
        // The zip setting is not set here, so the model asks for a folder first. The request comes
        // within the call, hence no waiting.
        QCOMPARE(chooser.size(), 1);
        const QString folder = db->root() + u"/chosen"_s;
        QVERIFY(QDir().mkpath(folder));
        m_model->chooseFolder(QUrl::fromLocalFile(folder));
        QTRY_VERIFY_WITH_TIMEOUT(m_model->alertVisible(), 180000);
        // Hidden files are listed too, so a partial download left under a dot name would fail the
        // check. The refused part does not stop the other two from being saved.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{u"big.bin"_s, u"x.pdf"_s}));
        QCOMPARE(m_model->alertText(), u"Attachment download failed: \u201c\u2068huge.bin\u2069\u201d was not saved: "
                                       u"The attachment is too large to download right now."_s);
        // What was saved is shown: by the file manager, or else the folder opens.
        if (m_bus.isRunning())
            QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.shown.size(), 1, 60000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_opened, QList<QUrl>{QUrl::fromLocalFile(folder)}, 60000);
    }

    void zipGoesToDownloadsStoredAndIsRevealed()
    {
        if (!m_bus.isRunning())
            QSKIP(qPrintable(m_bus.failure()));
        m_defaults->set(u"orvane.pref.downloadAllAsZip"_s, true);
        show(u"small"_s);
        m_model->downloadAllAttachments();
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.shown.size(), 1, 60000);
        const QString archive = downloads() + u"/Invoice attachments.zip"_s;
        // The URI is compared in its encoded form, where the space in the name is %20.
        QCOMPARE(m_fileManager.shown.constFirst(), QStringList{QUrl::fromLocalFile(archive).toString(QUrl::FullyEncoded)});

        QProcess zipinfo;
        zipinfo.start(u"zipinfo"_s, {archive});
        QVERIFY(zipinfo.waitForFinished(30000));
        QStringList entries;
        for (const QString &row : QString::fromUtf8(zipinfo.readAllStandardOutput()).split(u'\n')) {
            // A file row of zipinfo looks like "-rw-r--r-- 3.0 unx 5 tx stor 23-Nov-14 09:10
            // a.txt". Column 5 is the method, with stor for uncompressed, and column 8 the name.
            // Heading and summary rows do not begin with a dash and are passed over. A name with a
            // space would be cut at the space.
            const QStringList columns = row.split(u' ', Qt::SkipEmptyParts);
            if (row.startsWith(u'-') && columns.size() >= 9)
                entries.append(columns.at(5) + u' ' + columns.at(8));
        }
        // Attachment order is the stored order, by file name.
        QCOMPARE(entries, (QStringList{u"stor a.txt"_s, u"stor b.txt"_s}));

        m_model->downloadAllAttachments();
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.shown.size(), 2, 60000);
        // The first archive is still there, so the second takes a numbered name and does not
        // overwrite it.
        QVERIFY(QFileInfo::exists(downloads() + u"/Invoice attachments (1).zip"_s));

        show(u"untitled"_s);
        m_model->downloadAllAttachments();
        QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.shown.size(), 3, 60000);
        // An empty subject is replaced by the word attachments, which gives the doubled name.
        QVERIFY(QFileInfo::exists(downloads() + u"/attachments attachments.zip"_s));
        QVERIFY(m_opened.isEmpty());
    }

    void dragOffersTheLastNameComponent()
    {
        show(u"invoice"_s);
        QSignalSpy ready(m_model.get(), &AttachmentListModel::dragReady);
        m_model->prepareDrag(u"att-x"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
        // The signal's second argument is the file's URL. The file must be complete when the
        // signal comes, because a drop target may read it at once; it is read here without further
        // waiting.
        const QString dragged = ready.at(0).at(1).toUrl().toLocalFile();
        QCOMPARE(dragged, qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/orvane/orvane-drag/x.pdf"_s);
        QFile file(dragged);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), pdfBytes);
    }
};

// The .moc file included below holds the meta-object code of the Q_OBJECT classes defined in this
// .cpp. It has to come after them, since it needs their full definitions.
ORVANE_TEST_CLASS(AttachmentDovecotTests)
#include "AttachmentDovecotTests.moc"
