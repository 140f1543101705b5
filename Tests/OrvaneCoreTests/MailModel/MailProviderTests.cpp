/*
 * Runs the inherited defaults of MailProvider through a tiny in-memory engine, so an engine author
 * can see what comes for free. Calls return tasks, which test::awaitTask drives to their end
 * before results, the engine's fetch counter or the thrown MailProviderError are compared.
 * Unsupported folder operations share one helper, and tasks that carry a value are narrowed to
 * plain ones before they reach it. The engine also answers sync calls with tokens derived from its
 * input, which shows what was passed in. The last test needs it only as an object that copies of a
 * ConnectionEntry can share.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Mail/MailProvider.h"

#include <QTest>

#include <atomic>

using namespace orvane;

namespace {

// The smallest engine: only the required slots, recording the plain body
// fetches so the defaults' forwarding can be seen.
class MinimalEngine : public MailProvider {
public:
    QString accountID() const override { return QStringLiteral("acct-1"); }
    bool isConnected() const override { return m_connected.load(); }

    orvane::Task<> connect() override
    {
        m_connected = true;
        co_return;
    }
    orvane::Task<> disconnect() override
    {
        m_connected = false;
        co_return;
    }
    orvane::Task<QList<MailFolder>> listFolders() override { co_return QList<MailFolder>{}; }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override
    {
        co_return QList<MessageEnvelope>{};
    }
    using MailProvider::fetchMessageBody;
    // An override hides the base overloads of the same name, so the using-declaration above is
    // what keeps the three-argument form callable on a MinimalEngine.
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override
    {
        // Counted before the id is looked at, so a fetch that ends in an error counts too.
        ++plainBodyFetches;
        // The id "missing" selects the failure. Thrown inside a coroutine, the error travels in
        // the task and reaches whoever awaits it.
        if (id == u"missing")
            throw MailProviderError::messageNotFound(id);
        // The folder is echoed as the text, so a test can tell whether it was passed on: "INBOX"
        // gives the text "INBOX", and an absent folder gives "no folder".
        co_return MessageBody{.messageID = id, .textBody = folder.value_or(QStringLiteral("no folder")),
                              .htmlBody = std::nullopt, .attachments = {}, .headers = {}};
    }
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString) override { co_return QByteArray(); }
    orvane::Task<> moveMessage(QString, QString) override { co_return; }
    orvane::Task<> deleteMessage(QString) override { co_return; }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { co_return; }
    orvane::Task<QString> sendMessage(ComposeDraft) override { co_return QStringLiteral("sent-1"); }
    // Delivers one page with the token "page", then returns a separate final result. Its token
    // shows which one came in: none gives "first", and "first" gives "first+1".
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) override
    {
        SyncDelta page(SyncToken{QStringLiteral("page"), QDateTime::currentDateTimeUtc()});
        page.hasMore = true;
        // The handler is optional. Awaiting it here means the page has been dealt with before the
        // final result is built.
        if (onPage)
            co_await onPage(page);
        co_return SyncDelta(SyncToken{since ? since->value + QStringLiteral("+1") : QStringLiteral("first"),
                                      QDateTime::currentDateTimeUtc()});
    }
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override
    {
        co_return QList<MessageEnvelope>{};
    }

    // Grows on entry to the two-argument fetch, whichever overload the caller started from.
    int plainBodyFetches = 0;

private:
    // Atomic, so isConnected may be read on one thread while connect or disconnect writes on
    // another.
    std::atomic<bool> m_connected = false;
};

// An argument for the rename, delete and empty calls. Their expected errors mention none of its
// values.
MailFolder someFolder()
{
    return MailFolder{.id = "Work", .name = "Work", .fullPath = "Work", .parentID = std::nullopt,
                      .role = FolderRole::custom, .unreadCount = 0, .totalCount = 0, .delimiter = "/",
                      .attributes = {}};
}

// Awaits the task and checks the error piece by piece, then the joined description: the code "x"
// with the message "y" must read "[MailProvider] x: y". An exception of another type is not caught
// here and goes on to the caller.
void expectUnsupported(orvane::Task<> task, const char *code, const char *message)
{
    try {
        test::awaitTask(std::move(task));
        // By default a failed check returns from this helper alone, so the calling test still goes
        // on to its next expectation.
        QFAIL("expected the default to fail");
    } catch (const MailProviderError &error) {
        QCOMPARE(error.kind(), MailProviderError::Kind::providerSpecific);
        QCOMPARE(error.provider(), QStringLiteral("MailProvider"));
        QCOMPARE(error.providerCode(), QString::fromLatin1(code));
        QCOMPARE(error.message(), QString::fromLatin1(message));
        QCOMPARE(error.description(),
                 QStringLiteral("[MailProvider] %1: %2").arg(QLatin1StringView(code), QLatin1StringView(message)));
    }
}

// Drops the value but not the failure: an exception from the inner task passes through co_await
// into the outer one. The task is taken by value, so this coroutine owns it until it has finished.
template<typename T>
orvane::Task<> discard(orvane::Task<T> task)
{
    co_await std::move(task);
}

} // namespace

class MailProviderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The engine does not override isHealthy, so the answers false, true, false come from the base
    // and must follow the connection flag.
    void healthFollowsConnection()
    {
        auto engine = std::make_shared<MinimalEngine>();
        QCOMPARE(test::awaitTask(engine->isHealthy()), false);
        test::awaitTask(engine->connect());
        QCOMPARE(test::awaitTask(engine->isHealthy()), true);
        test::awaitTask(engine->disconnect());
        QCOMPARE(test::awaitTask(engine->isHealthy()), false);
    }

    // None of these four operations is overridden by the engine. The codes and messages are
    // compared exactly, so rewording a default means changing it here as well.
    void folderOperationsAreUnsupportedByDefault()
    {
        std::shared_ptr<MailProvider> engine = std::make_shared<MinimalEngine>();
        expectUnsupported(discard(engine->createFolder(QStringLiteral("New"), std::nullopt)),
                          "folder_create_unsupported", "Folder creation is not supported by this provider.");
        expectUnsupported(discard(engine->renameFolder(someFolder(), QStringLiteral("Play"))),
                          "folder_rename_unsupported", "Folder renaming is not supported by this provider.");
        expectUnsupported(engine->deleteFolder(someFolder()), "folder_delete_unsupported",
                          "Folder deletion is not supported by this provider.");
        expectUnsupported(engine->emptyFolder(someFolder()), "folder_empty_unsupported",
                          "Emptying folders is not supported by this provider.");
    }

    void headerAwareBodyFetchForwardsToThePlainOne()
    {
        auto engine = std::make_shared<MinimalEngine>();
        // Calls go through the base interface, while the engine pointer is kept for reading its
        // counter.
        MailProvider &provider = *engine;
        const MessageBody plain = test::awaitTask(provider.fetchMessageBody(QStringLiteral("9"), QStringLiteral("INBOX")));
        const MessageBody withHeader = test::awaitTask(
            provider.fetchMessageBody(QStringLiteral("9"), QStringLiteral("INBOX"), QStringLiteral("<m@x>")));
        QCOMPARE(withHeader.messageID, plain.messageID);
        QCOMPARE(withHeader.textBody, plain.textBody);
        // One fetch was called directly and one was reached through the header-aware overload,
        // which makes two.
        QCOMPARE(engine->plainBodyFetches, 2);
        // The plain fetch's error comes through unchanged.
        try {
            test::awaitTask(provider.fetchMessageBody(QStringLiteral("missing"), std::nullopt, QStringLiteral("<m@x>")));
            QFAIL("expected messageNotFound");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::messageNotFound);
        }
    }

    void sentLookupAndPreparationDefaults()
    {
        std::shared_ptr<MailProvider> engine = std::make_shared<MinimalEngine>();
        // The engine has no lookup of its own, so this is the answer a provider gives until it
        // overrides the call.
        QCOMPARE(test::awaitTask(engine->findSentMessage(QStringLiteral("<m@x>"))), SentLookupResult::inconclusive);
        // Any folder name is accepted, even one that does not exist.
        test::awaitTask(engine->prepareMessageAction(QStringLiteral("No Such Folder"), 0));
        // A null folder name passes as well. No check is needed, because an exception out of the
        // await would fail the test.
        test::awaitTask(engine->prepareMessageAction(QString(), 1));
    }

    void syncDeltaHandsPagesAndReturnsTheFinalResult()
    {
        std::shared_ptr<MailProvider> engine = std::make_shared<MinimalEngine>();
        QStringList seen;
        // The list is captured by reference, which holds because the sync call is awaited to its
        // end while the list is still in scope.
        auto handler = [&seen](SyncDelta page) -> orvane::Task<> {
            seen.append(page.nextToken->value);
            co_return;
        };
        const SyncDelta result = test::awaitTask(engine->syncDelta(std::nullopt, handler));
        // The final result is returned and not handed to the handler, so the list holds the page's
        // token and no "first".
        QCOMPARE(seen, QStringList{QStringLiteral("page")});
        QCOMPARE(result.nextToken->value, QStringLiteral("first"));
        // The convenience form passes the token and no handler.
        const SyncDelta next = test::awaitTask(engine->syncDelta(result.nextToken));
        // "first" went in and "first+1" came out, so the token was passed on. The list stays at
        // one entry because this call had no handler.
        QCOMPARE(next.nextToken->value, QStringLiteral("first+1"));
        QCOMPARE(seen.size(), 1);
    }

    void entriesShareTheirEngine()
    {
        auto engine = std::make_shared<MinimalEngine>();
        // Times taken on both sides of the constructor bracket the entry's own timestamps, so no
        // exact value has to be known.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        ConnectionEntry entry(engine, QStringLiteral("acct-1"), ConnectionEntry::ProviderType::imap);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(entry.state.kind, ConnectionEntry::ConnectionState::Kind::idle);
        QVERIFY(entry.createdAt >= before && entry.createdAt <= after);
        QVERIFY(entry.lastActivity >= before && entry.lastActivity <= after);
        // Copying an entry copies its state but only the pointer to its provider: failing the copy
        // leaves the original idle, while both still use one engine.
        ConnectionEntry copy = entry;
        copy.state = ConnectionEntry::ConnectionState::failed(QStringLiteral("reset"));
        QCOMPARE(copy.provider.get(), entry.provider.get());
        QCOMPARE(entry.state.kind, ConnectionEntry::ConnectionState::Kind::idle);
        QCOMPARE(copy.state.error, QStringLiteral("reset"));
    }
};

ORVANE_TEST_CLASS(MailProviderTests)
#include "MailProviderTests.moc"
