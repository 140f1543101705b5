#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneDomain/Export/MailboxExporter.h"

#include <QMutex>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

AttachmentDownloader &attachmentDownloader()
{
    return test::processRepository().attachmentDownloads();
}

// What the fake engine was asked, and how it answers.
struct ProviderScript {
    std::exception_ptr connectError;
    std::exception_ptr fetchError;
    std::exception_ptr disconnectError;
    QByteArray bytes = QByteArrayLiteral("%PDF-1.7 bytes");
    int connects = 0;
    int disconnects = 0;
    QStringList fetched; // "messageID attachmentID"
};

class ScriptedProvider final : public MailProvider {
public:
    explicit ScriptedProvider(std::shared_ptr<ProviderScript> script) : m_script(std::move(script)) {}

    QString accountID() const override { return {}; }
    bool isConnected() const override { return false; }
    orvane::Task<> connect() override
    {
        ++m_script->connects;
        if (m_script->connectError)
            std::rethrow_exception(m_script->connectError);
        co_return;
    }
    orvane::Task<> disconnect() override
    {
        ++m_script->disconnects;
        if (m_script->disconnectError)
            std::rethrow_exception(m_script->disconnectError);
        co_return;
    }
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) override
    {
        m_script->fetched.append(messageID + u' ' + attachmentID);
        if (m_script->fetchError)
            std::rethrow_exception(m_script->fetchError);
        co_return QByteArray(m_script->bytes);
    }

    orvane::Task<QList<MailFolder>> listFolders() override { throw MailProviderError::notConnected(); }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override
    {
        throw MailProviderError::notConnected();
    }
    orvane::Task<MessageBody> fetchMessageBody(QString, std::optional<QString>) override
    {
        throw MailProviderError::notConnected();
    }
    orvane::Task<> moveMessage(QString, QString) override { throw MailProviderError::notConnected(); }
    orvane::Task<> deleteMessage(QString) override { throw MailProviderError::notConnected(); }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { throw MailProviderError::notConnected(); }
    orvane::Task<QString> sendMessage(ComposeDraft) override { throw MailProviderError::notConnected(); }
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken>, PageHandler) override
    {
        throw MailProviderError::notConnected();
    }
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override
    {
        throw MailProviderError::notConnected();
    }

private:
    std::shared_ptr<ProviderScript> m_script;
};

// Collects the log lines of the repository's two attachment categories.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    int count(const QString &prefix) const
    {
        QMutexLocker lock(&s_lock);
        return int(std::count_if(s_lines.begin(), s_lines.end(),
                                 [&](const QString &line) { return line.startsWith(prefix); }));
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        if (QByteArray(context.category).startsWith("com.orvane.app.MessageRepository")) {
            QMutexLocker lock(&s_lock);
            s_lines.append(text);
        }
    }
    QtMessageHandler m_previous;
    static inline QMutex s_lock;
    static inline QStringList s_lines;
};

const QString kUnhandled = u"Unhandled error in MessageRepository+Attachments: "_s;

} // namespace

class AttachmentDownloadTests : public RepositoryTestCase {
    Q_OBJECT
    std::shared_ptr<ProviderScript> script;
    int factoryCalls = 0;
    std::exception_ptr factoryError;
    QHash<QString, Account> accounts;

    QByteArray download(const QString &messageID, const QString &attachmentID, const QString &accountID)
    {
        return awaitTask(attachmentDownloader().fetchAttachmentData(messageID, attachmentID, accounts.value(accountID)));
    }

    template<typename Check>
    void expectFailure(const QString &messageID, const QString &attachmentID, const QString &accountID, Check check)
    {
        try {
            download(messageID, attachmentID, accountID);
            QFAIL("the download succeeded");
        } catch (const AttachmentDownloadError &error) {
            check(error);
        }
    }

protected:
    void setUpClass() override { installFactory(); }
    void tearDownClass() override { test::processRepository().attachmentDownloads().setProviderFactory({}); }
    void seed() override
    {
        test::processAttachmentCache().configureCacheDirectory(db->root() + u"/cache-"_s
                                                          + QString::fromLatin1(QTest::currentTestFunction()));
        script = std::make_shared<ProviderScript>();
        factoryCalls = 0;
        factoryError = nullptr;
        accounts.clear();
        for (const auto &[id, provider] : {std::pair{u"imap"_s, EmailProvider::imap},
                                           std::pair{u"graph"_s, EmailProvider::outlookGraph},
                                           std::pair{u"gmail"_s, EmailProvider::gmail}}) {
            accounts.insert(id, db->addAccount(id, provider));
            db->insert(makeMessage(u"m-"_s + id, id));
        }
        auto attachment = [&](const QString &id, const QString &messageID, std::optional<QString> part,
                              std::optional<QString> encoding, qint64 size = 2048) {
            Attachment a;
            a.id = id;
            a.messageID = messageID;
            a.filename = u"file.pdf"_s;
            a.mimeType = u"application/pdf"_s;
            a.size = size;
            a.remotePartID = part;
            a.transferEncoding = encoding;
            db->insertRecord(a);
        };
        attachment(u"plain"_s, u"m-imap"_s, u"2.1"_s, std::nullopt);
        attachment(u"encoded"_s, u"m-imap"_s, u"2.1"_s, u"base64"_s);
        attachment(u"partless"_s, u"m-imap"_s, std::nullopt, std::nullopt);
        attachment(u"empty"_s, u"m-imap"_s, u"3"_s, u"base64"_s, 0);
        attachment(u"graph"_s, u"m-graph"_s, u"3"_s, u"base64"_s);
        attachment(u"gmail"_s, u"m-gmail"_s, u"1.2"_s, u"quoted-printable"_s);
    }

private Q_SLOTS:
    void asksEachEngineForThePartItKnows_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("attachment");
        QTest::addColumn<QString>("asked");
        QTest::newRow("imap part, default encoding") << "imap" << "plain" << "m-imap 2.1|7bit";
        QTest::newRow("imap part with encoding") << "imap" << "encoded" << "m-imap 2.1|base64";
        QTest::newRow("graph by its own id") << "graph" << "graph" << "m-graph graph";
        QTest::newRow("gmail runs on IMAP: the part") << "gmail" << "gmail" << "m-gmail 1.2|quoted-printable";
    }

    void asksEachEngineForThePartItKnows()
    {
        QFETCH(QString, account);
        QFETCH(QString, attachment);
        QFETCH(QString, asked);
        QCOMPARE(download(u"m-"_s + account, attachment, account), script->bytes);
        QCOMPARE(script->fetched, QStringList{asked});
        QCOMPARE(script->connects, 1);
        QCOMPARE(script->disconnects, 1);
        // Cached now: the next call needs no engine, whatever it names.
        QCOMPARE(download(u"elsewhere"_s, attachment, u"graph"_s), script->bytes);
        QCOMPARE(factoryCalls, 1);
    }

    void refusesWhatTheRowsDoNotBackWithoutAnEngine()
    {
        expectFailure(u"m-graph"_s, u"plain"_s, u"graph"_s, [](const AttachmentDownloadError &e) {
            QCOMPARE(e.errorCase(), AttachmentDownloadError::Case::notFound);
        });
        // The message exists and owns the attachment, but belongs to another
        // account than the one whose server would be asked.
        expectFailure(u"m-imap"_s, u"plain"_s, u"graph"_s, [](const AttachmentDownloadError &e) {
            QCOMPARE(e.errorCase(), AttachmentDownloadError::Case::notFound);
        });
        expectFailure(u"m-imap"_s, u"partless"_s, u"imap"_s, [](const AttachmentDownloadError &e) {
            QCOMPARE(e.description(), u"This attachment is no longer available on the server."_s);
        });
        QCOMPARE(factoryCalls, 0);
    }

    void providerFailuresAsTheUserSeesThem_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("message gone") << 0 << "This attachment is no longer available on the server.";
        QTest::newRow("malformed in any case") << 1 << "The server returned a malformed attachment payload.";
        QTest::newRow("other invalid response") << 2 << "Attachment download failed: bad";
        QTest::newRow("quota") << 3 << "The attachment is too large to download right now.";
        QTest::newRow("timeout") << 4 << "Attachment download failed: The operation timed out.";
        QTest::newRow("any other failure") << 5 << "Attachment download failed: socket closed";
        QTest::newRow("empty payload") << 6 << "The server returned a malformed attachment payload.";
    }

    void providerFailuresAsTheUserSeesThem()
    {
        QFETCH(int, which);
        QFETCH(QString, sentence);
        const std::exception_ptr errors[] = {
            std::make_exception_ptr(MailProviderError::messageNotFound(u"9"_s)),
            std::make_exception_ptr(MailProviderError::invalidResponse(u"MALFORMED bodystructure"_s)),
            std::make_exception_ptr(MailProviderError::invalidResponse(u"bad"_s)),
            std::make_exception_ptr(MailProviderError::quotaExceeded()),
            std::make_exception_ptr(MailProviderError::timeout()),
            std::make_exception_ptr(GenericError(u"socket closed"_s)),
            nullptr,
        };
        script->fetchError = errors[which];
        if (which == 6)
            script->bytes.clear();
        LogCapture log;
        expectFailure(u"m-imap"_s, u"plain"_s, u"imap"_s,
                      [&](const AttachmentDownloadError &e) { QCOMPARE(e.description(), sentence); });
        QCOMPARE(log.count(kUnhandled), 2);
        QCOMPARE(script->disconnects, 1);
        QVERIFY(!awaitTask(test::processAttachmentCache().retrieve(u"plain"_s)));
    }

    // Nothing back is malformed only for a part that holds bytes: an empty
    // file downloads as one, and is cached like any other.
    void anEmptyPartDownloadsEmpty()
    {
        script->bytes.clear();
        const QByteArray data = download(u"m-imap"_s, u"empty"_s, u"imap"_s);
        QVERIFY(data.isEmpty());
        QCOMPARE(awaitTask(test::processAttachmentCache().retrieve(u"empty"_s)), std::optional<QByteArray>(QByteArray()));
    }

    void aFailedConnectIsNotDisconnected()
    {
        script->connectError = std::make_exception_ptr(MailProviderError::connectionFailed(u"h"_s, 993, u"refused"_s));
        LogCapture log;
        expectFailure(u"m-imap"_s, u"plain"_s, u"imap"_s, [](const AttachmentDownloadError &e) {
            QCOMPARE(e.errorCase(), AttachmentDownloadError::Case::network);
        });
        QCOMPARE(log.count(kUnhandled), 1);
        QCOMPARE(script->disconnects, 0);
        QVERIFY(script->fetched.isEmpty());
    }

    void engineFactoryFailuresPassThrough()
    {
        factoryError = std::make_exception_ptr(MailProviderError::authenticationRequired());
        LogCapture log;
        bool passed = false;
        try {
            download(u"m-imap"_s, u"plain"_s, u"imap"_s);
        } catch (const MailProviderError &error) {
            passed = error.kind() == MailProviderError::Kind::authenticationRequired;
        }
        QVERIFY(passed);
        QCOMPARE(log.count(QString()), 0);

        test::processRepository().attachmentDownloads().setProviderFactory({});
        ORV_AWAIT_THROWS(attachmentDownloader().fetchAttachmentData(u"m-imap"_s, u"plain"_s, accounts.value(u"imap"_s)),
                         MailProviderError);
        installFactory();
    }

    void aFailingDisconnectOrCacheStillDeliversTheBytes()
    {
        script->disconnectError = std::make_exception_ptr(MailProviderError::timeout());
        QCOMPARE(download(u"m-imap"_s, u"plain"_s, u"imap"_s), script->bytes);

        // An id that cannot be a file name: the lookup misses, the store fails.
        Attachment unstorable;
        unstorable.id = u"no/file"_s;
        unstorable.messageID = u"m-imap"_s;
        unstorable.filename = u"x.bin"_s;
        unstorable.mimeType = u"application/octet-stream"_s;
        unstorable.remotePartID = u"4"_s;
        db->insertRecord(unstorable);
        LogCapture log;
        QCOMPARE(download(u"m-imap"_s, u"no/file"_s, u"imap"_s), script->bytes);
        QCOMPARE(log.count(kUnhandled), 1);
        QCOMPARE(log.count(u"Attachment cache store failed for no/file: "_s), 1);
        QCOMPARE(download(u"m-imap"_s, u"no/file"_s, u"imap"_s), script->bytes);
        QCOMPARE(factoryCalls, 3);
    }

    void sizeLimitsOnWhatCameBack()
    {
        LogCapture log;
        script->bytes = QByteArray(AttachmentDownloader::attachmentWarningBytes + 1, 'x');
        QCOMPARE(download(u"m-imap"_s, u"plain"_s, u"imap"_s).size(), AttachmentDownloader::attachmentWarningBytes + 1);
        QCOMPARE(log.count(u"Downloading oversized attachment"_s), 1);
        QCOMPARE(log.count(kUnhandled), 0);

        script->bytes = QByteArray(AttachmentDownloader::attachmentRejectBytes + 1, 'x');
        expectFailure(u"m-imap"_s, u"encoded"_s, u"imap"_s, [](const AttachmentDownloadError &e) {
            QCOMPARE(e.errorCase(), AttachmentDownloadError::Case::oversized);
        });
        QCOMPARE(log.count(u"Downloading oversized attachment"_s), 2);
        QVERIFY(!awaitTask(test::processAttachmentCache().retrieve(u"encoded"_s)));
    }

    // A page's many parts come over one connection, each once, into the
    // cache, where their own downloads then find them; what cannot be had
    // (no part on the server, no row, a refused connection) is skipped
    // without an error, for its own download to report.
    void partsFetchedAheadShareOneConnection()
    {
        const Account imap = accounts.value(u"imap"_s);
        LogCapture log;
        awaitTask(attachmentDownloader().fetchIntoCache(
            u"m-imap"_s, {u"plain"_s, u"encoded"_s, u"partless"_s, u"plain"_s, u"graph"_s, u"nothing"_s}, imap));
        QCOMPARE(factoryCalls, 1);
        QCOMPARE(script->connects, 1);
        QCOMPARE(script->disconnects, 1);
        QCOMPARE(script->fetched, (QStringList{u"m-imap 2.1|7bit"_s, u"m-imap 2.1|base64"_s}));
        QCOMPARE(log.count(u"A part was not fetched ahead"_s), 1);
        QCOMPARE(download(u"m-imap"_s, u"plain"_s, u"imap"_s), script->bytes);
        QCOMPARE(download(u"m-imap"_s, u"encoded"_s, u"imap"_s), script->bytes);
        QCOMPARE(factoryCalls, 1);

        awaitTask(attachmentDownloader().fetchIntoCache(u"m-imap"_s, {u"plain"_s, u"encoded"_s}, imap));
        QCOMPARE(factoryCalls, 1);

        script->connectError = std::make_exception_ptr(MailProviderError::connectionFailed(u"h"_s, 993, u"refused"_s));
        awaitTask(attachmentDownloader().fetchIntoCache(u"m-gmail"_s, {u"gmail"_s}, accounts.value(u"gmail"_s)));
        QCOMPARE(log.count(u"Parts of a message were not fetched ahead"_s), 1);
        QVERIFY(!awaitTask(test::processAttachmentCache().retrieve(u"gmail"_s)));
    }

    // An export takes the server's parts of many messages over one
    // connection an account, not one a part.
    void anExportTakesEachAccountsPartsOverOneConnection()
    {
        QList<Message> messages;
        for (const QString &id : {u"x1"_s, u"x2"_s}) {
            db->insert(makeMessage(id, u"imap"_s));
            for (const QString &part : {u"4"_s, u"5"_s}) {
                Attachment a;
                a.id = id + u'-' + part;
                a.messageID = id;
                a.filename = part + u".pdf"_s;
                a.mimeType = u"application/pdf"_s;
                a.size = 2048;
                a.remotePartID = part;
                db->insertRecord(a);
            }
        }
        for (const QString &id : {u"x1"_s, u"m-graph"_s, u"x2"_s})
            messages.append(*awaitTask(test::processRepository().messages().fetchMessage(id)));
        const QList<MailboxExporter::Entry> entries =
            awaitTask(MailboxExporter::collect(test::processRepository(), messages));
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).attachments.size(), 2);
        QCOMPARE(entries.at(1).attachments.size(), 1);
        QCOMPARE(entries.at(2).attachments.size(), 2);
        for (const MailboxExporter::Entry &entry : entries) {
            for (const DraftAttachment &attachment : entry.attachments)
                QCOMPARE(attachment.data, script->bytes);
        }
        // The IMAP account's four over one, the Graph one's single part over
        // its own.
        QCOMPARE(factoryCalls, 2);
        QCOMPARE(script->connects, 2);
        QCOMPARE(script->fetched.size(), 5);
    }

private:
    void installFactory()
    {
        test::processRepository().attachmentDownloads().setProviderFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            ++factoryCalls;
            if (factoryError)
                std::rethrow_exception(factoryError);
            co_return std::make_shared<ScriptedProvider>(script);
        });
    }
};

ORVANE_TEST_CLASS(AttachmentDownloadTests)
#include "AttachmentDownloadTests.moc"
