#include "AwaitTask.h"
#include "GraphStub.h"
#include "GraphTestSupport.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QJsonDocument>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

const QString folderQuery = QStringLiteral(
    "$top=100&$select=id,displayName,parentFolderId,childFolderCount,unreadItemCount,totalItemCount");

} // namespace

// The Graph engine against a mailbox that behaves as Microsoft documents
// Graph v1.0: connecting, the folder cache, folder changes, the answers that
// fail, and the links and certificates it must refuse.
class GraphProviderStubTests : public QObject {
    Q_OBJECT

    GraphStub m_stub;

    struct Engine {
        std::shared_ptr<FixedToken> token;
        std::unique_ptr<GraphProvider> provider;
    };

    static Engine engine(const QString &token = QStringLiteral("graph-token"), net::RestLimits limits = {})
    {
        auto source = std::make_shared<FixedToken>(token);
        return {source, std::make_unique<GraphProvider>(QStringLiteral("acct-1"), source, std::nullopt, limits)};
    }

    qsizetype requestCount() const { return m_stub.requests().size(); }
    QList<QJsonObject> requestsSince(qsizetype count) const { return m_stub.requests().mid(count); }

private Q_SLOTS:
    void initTestCase()
    {
        GraphStub::Options options;
        options.tokens = {QStringLiteral("graph-token"), QStringLiteral("weak-token=User.Read")};
        // Seven well-known folders, these three and 120 more: 130 at the top.
        options.folders = {QStringLiteral("a/b=Slash"), QStringLiteral("empty-me=Clear Out"),
                           QStringLiteral("fail-me=Half Gone")};
        options.messages = {QStringLiteral("empty-me=3"), QStringLiteral("fail-me=3"), QStringLiteral("p2024=2"),
                            QStringLiteral("p-archive=1")};
        options.extraFolders = 120;
        // Below the inbox's own child "Projects": three more, one of them
        // named like a well-known folder.
        options.childFolders = {QStringLiteral("inbox/Projects:p2024=2024"), QStringLiteral("inbox/Projects:p2025=2025"),
                                QStringLiteral("inbox/Projects:p-archive=Archive")};
        QString error;
        QVERIFY2(m_stub.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
    }

    void cleanupTestCase() { ProviderEndpoints::setCurrent(std::nullopt); }
    void cleanup() { m_stub.setMode(QStringLiteral("normal")); }

    // The top level over two pages, then the child folders of each folder
    // that has some, level by level: the whole tree, each folder under its
    // full path.
    void connectReadsTheWholeFolderTree()
    {
        Engine e = engine();
        const qsizetype before = requestCount();
        ORV_AWAIT(e.provider->connect());
        QVERIFY(e.provider->isConnected());
        QCOMPARE(e.provider->folderIDMap().size(), 134);

        const QList<QJsonObject> sent = requestsSince(before);
        QCOMPARE(sent.size(), 4);
        const QJsonObject first = sent.first();
        QCOMPARE(first.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(first.value(QStringLiteral("target")).toString(), QStringLiteral("/v1.0/me/mailFolders?") + folderQuery);
        const QJsonObject headers = first.value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("user-agent")).toString(), QStringLiteral("Orvane/1.0"));
        QCOMPARE(headers.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer graph-token"));
        QCOMPARE(headers.value(QStringLiteral("prefer")).toString(), QStringLiteral(R"(IdType="ImmutableId")"));
        QVERIFY(!headers.contains(QStringLiteral("content-type")));
        // The next link goes out exactly as the service wrote it.
        QCOMPARE(sent.at(1).value(QStringLiteral("target")).toString(),
                 QStringLiteral("/v1.0/me/mailFolders?%24top=100&%24select=id,displayName,parentFolderId,"
                                "childFolderCount,unreadItemCount,totalItemCount&%24skip=100"));

        const QList<MailFolder> folders = ORV_AWAIT(e.provider->listFolders());
        QCOMPARE(folders.size(), 134);
        QHash<QString, MailFolder> byPath;
        for (const MailFolder &folder : folders)
            byPath.insert(folder.fullPath, folder);
        const MailFolder inbox = byPath.value(QStringLiteral("Inbox"));
        QVERIFY(inbox.role == FolderRole::inbox);
        QCOMPARE(inbox.attributes, QSet{FolderAttribute::hasChildren});
        QVERIFY(byPath.value(QStringLiteral("Sent Items")).role == FolderRole::sent);
        QVERIFY(byPath.value(QStringLiteral("Junk Email")).role == FolderRole::junk);
        QVERIFY(byPath.value(QStringLiteral("Archive")).role == FolderRole::archive);
        QCOMPARE(byPath.value(QStringLiteral("Clear Out")).totalCount, 3);
        QCOMPARE(byPath.value(QStringLiteral("Slash")).attributes, QSet{FolderAttribute::hasNoChildren});

        // The inbox's children are listed by its id, escaped.
        QCOMPARE(sent.at(2).value(QStringLiteral("target")).toString(),
                 QStringLiteral("/v1.0/me/mailFolders/") + GraphProvider::apiPathComponent(inbox.id)
                     + QStringLiteral("/childFolders?") + folderQuery);
        const MailFolder projects = byPath.value(QStringLiteral("INBOX/Projects"));
        QCOMPARE(projects.name, QStringLiteral("Projects"));
        QCOMPARE(projects.parentID, std::optional(inbox.id));
        QCOMPARE(projects.attributes, QSet{FolderAttribute::hasChildren});
        QVERIFY(projects.role == FolderRole::custom);
        const MailFolder year = byPath.value(QStringLiteral("INBOX/Projects/2024"));
        QCOMPARE(year.id, QStringLiteral("p2024"));
        QCOMPARE(year.name, QStringLiteral("2024"));
        QCOMPARE(year.parentID, std::optional(projects.id));
        QCOMPARE(year.totalCount, 2);
        QCOMPARE(year.unreadCount, 2);
        QCOMPARE(year.delimiter, QStringLiteral("/"));
        QCOMPARE(year.attributes, QSet{FolderAttribute::hasNoChildren});
        // Below another folder a well-known name is the user's own folder.
        QVERIFY(byPath.value(QStringLiteral("INBOX/Projects/Archive")).role == FolderRole::custom);

        ORV_AWAIT(e.provider->disconnect());
        QVERIFY(!e.provider->isConnected());
        QVERIFY(e.provider->folderIDMap().isEmpty());
    }

    // A service that sends fewer child folders than asked pages them with
    // its next link, as it does the top level.
    void childFoldersFollowTheNextLink()
    {
        Engine e = engine();
        m_stub.setMode(QStringLiteral("child_page_2"));
        const qsizetype before = requestCount();
        ORV_AWAIT(e.provider->connect());
        QCOMPARE(e.provider->folderIDMap().size(), 134);
        QStringList skips;
        for (const QJsonObject &request : requestsSince(before)) {
            const QString target = request.value(QStringLiteral("target")).toString();
            if (target.contains(QLatin1String("/childFolders?")) && target.contains(QLatin1String("skip=")))
                skips.append(target.section(QLatin1String("skip="), 1));
        }
        QCOMPARE(skips, QStringList{QStringLiteral("2")});
        for (const QString &id : {QStringLiteral("p2024"), QStringLiteral("p2025"), QStringLiteral("p-archive")})
            QVERIFY2(e.provider->folderIDMap().contains(id), qPrintable(id));
    }

    // A mailbox of more folders than the engine takes: the first thousand
    // of the top level, no walk below them, and one warning however often
    // the tree is read.
    void aMailboxBeyondTheFolderLimitIsCut()
    {
        GraphStub crowded;
        GraphStub::Options options;
        options.tokens = {QStringLiteral("graph-token")};
        options.extraFolders = int(GraphProvider::folderLimit);
        QString error;
        QVERIFY2(crowded.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(crowded.endpoints());
        Engine e = engine();
        LogRecorder log;
        ORV_AWAIT(e.provider->connect());
        ORV_AWAIT(e.provider->refreshFolderCache());
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        QCOMPARE(e.provider->folderIDMap().size(), GraphProvider::folderLimit);
        QCOMPARE(log.count(QStringLiteral("only the first 1000 are read")), 1);
        QCOMPARE(crowded.requests().size(), 20);
        for (const QJsonObject &request : crowded.requests())
            QVERIFY(!request.value(QStringLiteral("path")).toString().endsWith(QLatin1String("/childFolders")));
    }

    // A mailbox in German shows its well-known folders under German names:
    // they keep their roles and their messages go where the English ones'
    // would, the inbox's to INBOX and deleted items' to the trash.
    void wellKnownFoldersInAnotherLanguage()
    {
        GraphStub german;
        GraphStub::Options options;
        options.tokens = {QStringLiteral("graph-token")};
        options.language = QStringLiteral("de");
        options.folders = {QStringLiteral("own=Rechnungen")};
        options.messages = {QStringLiteral("inbox=2"), QStringLiteral("deleteditems=1"), QStringLiteral("own=1")};
        QString error;
        QVERIFY2(german.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(german.endpoints());
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const QList<MailFolder> folders = ORV_AWAIT(e.provider->listFolders());
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        QHash<QString, MailFolder::FolderRole> roles;
        for (const MailFolder &folder : folders)
            roles.insert(folder.name, folder.role);
        using Role = MailFolder::FolderRole;
        const QList<std::pair<QString, Role>> expected{
            {QStringLiteral("Posteingang"), Role::inbox},        {QStringLiteral("Gesendete Elemente"), Role::sent},
            {QStringLiteral("Entwürfe"), Role::drafts},          {QStringLiteral("Gelöschte Elemente"), Role::trash},
            {QStringLiteral("Junk-E-Mail"), Role::junk},         {QStringLiteral("Archiv"), Role::archive},
            {QStringLiteral("Rechnungen"), Role::custom}};
        for (const auto &[name, role] : expected)
            QVERIFY2(roles.contains(name) && roles.value(name) == role, qPrintable(name));

        ProviderEndpoints::setCurrent(german.endpoints());
        const QList<MessageEnvelope> inbox = ORV_AWAIT(e.provider->fetchMessages(QStringLiteral("INBOX"), std::nullopt, 50));
        const QList<MessageEnvelope> trash = ORV_AWAIT(e.provider->fetchMessages(QStringLiteral("trash"), std::nullopt, 50));
        const QList<MessageEnvelope> own =
            ORV_AWAIT(e.provider->fetchMessages(QStringLiteral("Rechnungen"), std::nullopt, 50));
        // The lookup is made once, not at every read of the tree.
        const qsizetype lookups = german.requests().size();
        ORV_AWAIT(e.provider->refreshFolderCache());
        QCOMPARE(german.requests().size(), lookups + 2);
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        QCOMPARE(inbox.size(), 2);
        for (const MessageEnvelope &envelope : inbox) {
            QCOMPARE(envelope.folderPath, QStringLiteral("INBOX"));
            QVERIFY(!envelope.isTrashed);
        }
        QCOMPARE(trash.size(), 1);
        QCOMPARE(trash.first().folderPath, QStringLiteral("Trash"));
        QVERIFY(trash.first().isTrashed);
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().folderPath, QStringLiteral("Rechnungen"));

        // A token stored by an engine that filed them by their German names
        // moves those rows over, the folders below them too.
        ProviderEndpoints::setCurrent(german.endpoints());
        const SyncDelta first = ORV_AWAIT(e.provider->syncDelta(std::nullopt, {}));
        const SyncToken earlier{GraphProvider::encodeSyncToken(*GraphProvider::decodeSyncToken(first.nextToken->value))};
        Engine restarted = engine();
        ORV_AWAIT(restarted.provider->connect());
        const SyncDelta next = ORV_AWAIT(restarted.provider->syncDelta(earlier, {}));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        QCOMPARE(next.renamedFolders.value(QStringLiteral("Posteingang")), QStringLiteral("INBOX"));
        QCOMPARE(next.renamedFolders.value(QStringLiteral("Posteingang/Projects")), QStringLiteral("INBOX/Projects"));
        QCOMPARE(next.renamedFolders.value(QStringLiteral("Gelöschte Elemente")), QStringLiteral("Trash"));
        QVERIFY(!next.renamedFolders.contains(QStringLiteral("Rechnungen")));
    }

    // Messages of a child folder are filed under its full path, by the
    // path the folder list gave or by the folder's id.
    void childFolderMessagesTakeTheFullPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("count");
        QTest::newRow("by full path") << "INBOX/Projects/2024" << "INBOX/Projects/2024" << 2;
        QTest::newRow("by id") << "p2024" << "INBOX/Projects/2024" << 2;
        QTest::newRow("a nested Archive") << "INBOX/Projects/Archive" << "INBOX/Projects/Archive" << 1;
    }

    void childFolderMessagesTakeTheFullPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(int, count);
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const QList<MessageEnvelope> envelopes = ORV_AWAIT(e.provider->fetchMessages(folder, std::nullopt, 50));
        QCOMPARE(envelopes.size(), count);
        for (const MessageEnvelope &envelope : envelopes) {
            QCOMPARE(envelope.folderPath, path);
            QVERIFY(envelope.labels.isEmpty());
            QVERIFY(!envelope.isTrashed);
        }
    }

    void resolveFolderID_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("well-known Inbox") << "Inbox" << "inbox";
        QTest::newRow("well-known Sent") << "Sent" << "sentitems";
        QTest::newRow("well-known Trash") << "Trash" << "deleteditems";
        QTest::newRow("well-known Junk") << "Junk" << "junkemail";
        QTest::newRow("a cached id") << "a/b" << "a/b";
        QTest::newRow("a display name in other case") << "cLEAR oUT" << "empty-me";
        QTest::newRow("a child folder's full path") << "INBOX/Projects/2025" << "p2025";
        QTest::newRow("a child folder's display name") << "2025" << "p2025";
        QTest::newRow("unknown") << "Nowhere" << "";
    }

    void resolveFolderID()
    {
        QFETCH(QString, name);
        QFETCH(QString, resolved);
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        try {
            QCOMPARE(e.provider->resolveFolderID(name), resolved);
        } catch (const MailProviderError &error) {
            QVERIFY(resolved.isEmpty());
            QCOMPARE(error.kind(), MailProviderError::Kind::folderNotFound);
        }
    }

    // The id travels escaped; afterwards the cache is empty, so the old id
    // no longer resolves.
    void renameEmptiesTheCache()
    {
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const MailFolder slash = GraphProvider::mailFolder(e.provider->folderIDMap().value(QStringLiteral("a/b")));
        const qsizetype before = requestCount();
        const MailFolder renamed = ORV_AWAIT(e.provider->renameFolder(slash, QStringLiteral("Slashed")));
        QCOMPARE(renamed.name, QStringLiteral("Slashed"));
        QCOMPARE(renamed.id, QStringLiteral("a/b"));
        const QJsonObject patch = requestsSince(before).first();
        QCOMPARE(patch.value(QStringLiteral("method")).toString(), QStringLiteral("PATCH"));
        QCOMPARE(patch.value(QStringLiteral("target")).toString(), QStringLiteral("/v1.0/me/mailFolders/a%2Fb"));
        QCOMPARE(patch.value(QStringLiteral("body")).toString(), QStringLiteral(R"({"displayName":"Slashed"})"));
        QVERIFY(e.provider->folderIDMap().isEmpty());
        try {
            e.provider->resolveFolderID(QStringLiteral("a/b"));
            QFAIL("the renamed folder's id still resolved");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.description(), QStringLiteral("Folder 'a/b' not found."));
        }
    }

    void createUnderInboxThenDelete()
    {
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const qsizetype before = requestCount();
        const MailFolder created = ORV_AWAIT(e.provider->createFolder(QStringLiteral("Q3"), QStringLiteral("Inbox")));
        const QJsonObject post = requestsSince(before).first();
        QCOMPARE(post.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(post.value(QStringLiteral("target")).toString(), QStringLiteral("/v1.0/me/mailFolders/inbox/childFolders"));
        QCOMPARE(post.value(QStringLiteral("body")).toString(), QStringLiteral(R"({"displayName":"Q3"})"));
        QCOMPARE(post.value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-type")).toString(),
                 QStringLiteral("application/json"));
        QCOMPARE(created.name, QStringLiteral("Q3"));
        QVERIFY(created.role == FolderRole::custom);
        QVERIFY(e.provider->folderIDMap().contains(created.id));
        QCOMPARE(e.provider->resolveFolderID(QStringLiteral("q3")), created.id);

        // The same name again: the service's 409 with its body.
        QVERIFY(mailFailureOf(e.provider->createFolder(QStringLiteral("Q3"), QStringLiteral("Inbox")))
                    .startsWith(QLatin1String("Server error 409: ")));

        ORV_AWAIT(e.provider->deleteFolder(created));
        QCOMPARE(m_stub.requests().last().value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        QVERIFY(e.provider->folderIDMap().isEmpty());
    }

    void emptyFolderListsThenDeletesOneByOne()
    {
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const MailFolder folder = GraphProvider::mailFolder(e.provider->folderIDMap().value(QStringLiteral("empty-me")));
        const qsizetype before = requestCount();
        ORV_AWAIT(e.provider->emptyFolder(folder));
        const QList<QJsonObject> sent = requestsSince(before);
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent.first().value(QStringLiteral("target")).toString(),
                 QStringLiteral("/v1.0/me/mailFolders/empty-me/messages?$select=id&$top=100"));
        for (const QJsonObject &deletion : sent.mid(1)) {
            QCOMPARE(deletion.value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
            // Graph's ids hold "+", "/" and "=": each travels escaped.
            const QString target = deletion.value(QStringLiteral("target")).toString();
            QVERIFY2(target.startsWith(QLatin1String("/v1.0/me/messages/AAMkAD")) && target.count(QLatin1Char('/')) == 4
                         && !target.contains(QLatin1Char('+')) && !target.contains(QLatin1Char('=')),
                     qPrintable(target));
        }
        QVERIFY(e.provider->folderIDMap().isEmpty());
    }

    void emptyFolderStopsAtTheFirstFailure()
    {
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const QHash<QString, GraphMailFolder> cache = e.provider->folderIDMap();
        m_stub.setMode(QStringLiteral("fail_third_delete"));
        const QString failure =
            mailFailureOf(e.provider->emptyFolder(GraphProvider::mailFolder(cache.value(QStringLiteral("fail-me")))));
        QVERIFY2(failure.startsWith(QLatin1String("Server error 500: ")), qPrintable(failure));
        QCOMPARE(e.provider->folderIDMap(), cache);
        m_stub.setMode(QStringLiteral("normal"));
        ORV_AWAIT(e.provider->refreshFolderCache());
        QCOMPARE(e.provider->folderIDMap().value(QStringLiteral("fail-me")).totalItemCount, 1);
    }

    // A listing page that names itself as the next one, as a service stuck
    // on a cursor does: the folder list and the emptying stop at the repeat
    // with an error, and the emptying has deleted nothing.
    void aListingThatRepeatsItsPageEnds()
    {
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        const MailFolder folder = GraphProvider::mailFolder(e.provider->folderIDMap().value(QStringLiteral("empty-me")));
        const QString repeated = QStringLiteral("Invalid response: The server sent again a page already read");
        m_stub.setMode(QStringLiteral("page_loop"));
        qsizetype before = requestCount();
        QCOMPARE(mailFailureOf(e.provider->emptyFolder(folder)), repeated);
        const QList<QJsonObject> sent = requestsSince(before);
        QCOMPARE(sent.size(), 2);
        for (const QJsonObject &request : sent)
            QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));

        before = requestCount();
        QCOMPARE(mailFailureOf(e.provider->refreshFolderCache()), repeated);
        QCOMPARE(requestsSince(before).size(), 2);
        m_stub.setMode(QStringLiteral("normal"));
        ORV_AWAIT(e.provider->refreshFolderCache());
        QVERIFY(e.provider->folderIDMap().contains(folder.id));
    }

    void failingAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("429 in seconds") << "throttled_seconds" << "graph-token" << "Rate limited. Retry after 30 seconds.";
        QTest::newRow("429 as a date") << "throttled_date" << "graph-token" << "Rate limited. Try again later.";
        QTest::newRow("503") << "unavailable" << "graph-token" << "Server error 503: Service unavailable";
        QTest::newRow("403 without Graph scopes") << "normal" << "weak-token" << "[Graph] forbidden: Insufficient permissions";
        QTest::newRow("401 unknown token") << "normal" << "stolen" << "The authentication token has expired.";
        QTest::newRow("500 not UTF-8") << "garbled_500" << "graph-token" << "Server error 500: <unreadable>";
        QTest::newRow("404") << "not_found" << "graph-token" << "Message 'unknown' not found.";
        // Qt drops the body of a redirect it refuses to follow.
        QTest::newRow("302 to another origin") << "redirect" << "graph-token" << "Server error 302: ";
    }

    void failingAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(QString, token);
        QFETCH(QString, sentence);
        m_stub.setMode(mode);
        Engine e = engine(token);
        QCOMPARE(mailFailureOf(e.provider->connect()), sentence);
        QVERIFY(!e.provider->isConnected());
        // The redirect was not followed to the other origin.
        for (const QJsonObject &line : m_stub.log())
            QVERIFY(!line.contains(QStringLiteral("listener")));
    }

    // A next link may carry the token only back to the service root.
    void refusedNextLinks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("another host") << "nextlink_other_host";
        QTest::newRow("plain http") << "nextlink_http";
        QTest::newRow("relative") << "nextlink_relative";
    }

    void refusedNextLinks()
    {
        QFETCH(QString, mode);
        m_stub.setMode(mode);
        Engine e = engine();
        const qsizetype before = requestCount();
        const QString failure = mailFailureOf(e.provider->connect());
        QVERIFY2(failure.startsWith(QLatin1String("Invalid response: Graph link outside the service root: ")),
                 qPrintable(failure));
        QCOMPARE(e.token->asked, 2); // connect's own check and the first page
        QCOMPARE(requestsSince(before).size(), 1);
        for (const QJsonObject &line : m_stub.log())
            QVERIFY(!line.contains(QStringLiteral("listener")));
        QVERIFY(e.provider->folderIDMap().isEmpty());
    }

    void anUnparsableNextLinkEndsThePaging()
    {
        m_stub.setMode(QStringLiteral("nextlink_unparsable"));
        Engine e = engine();
        ORV_AWAIT(e.provider->connect());
        // The first page's hundred, and the four below its inbox.
        QCOMPARE(e.provider->folderIDMap().size(), 104);
    }

    // A stalled answer is a transport failure, not a status.
    void aStallPastTheTimeOutIsATransportFailure()
    {
        m_stub.setMode(QStringLiteral("stall"));
        Engine e = engine(QStringLiteral("graph-token"), {300ms, 5s, 5s});
        try {
            ORV_AWAIT(e.provider->connect());
            QFAIL("the stalled connect succeeded");
        } catch (const net::HTTPTransportError &error) {
            QCOMPARE(error.kind(), net::HTTPTransportError::Kind::timedOut);
        }
        QVERIFY(!e.provider->isConnected());
    }

    void aMismatchingPinRefusesBeforeAnyRequest()
    {
        Engine e = engine();
        e.provider->session().pinner()->addPins(
            {PinSet{QStringLiteral("127.0.0.1"), {QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")}, false}});
        const qsizetype before = requestCount();
        ORV_AWAIT_THROWS(e.provider->connect(), net::HTTPTransportError);
        QCOMPARE(requestCount(), before);
        QVERIFY(!e.provider->isConnected());
    }
};

ORVANE_TEST_CLASS(GraphProviderStubTests)
#include "GraphProviderStubTests.moc"
