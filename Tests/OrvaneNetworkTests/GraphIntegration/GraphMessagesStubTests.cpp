#include "AwaitTask.h"
#include "GraphStub.h"
#include "GraphTestSupport.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString listingSelect = QStringLiteral(
    "id,subject,from,toRecipients,ccRecipients,bccRecipients,receivedDateTime,sentDateTime,isRead,flag,importance,"
    "hasAttachments,body,bodyPreview,internetMessageId,conversationId,parentFolderId,categories,"
    "inferenceClassification");
const QString searchSelect = QStringLiteral(
    "id,subject,from,toRecipients,ccRecipients,bccRecipients,receivedDateTime,isRead,flag,hasAttachments,bodyPreview,"
    "internetMessageId,conversationId,parentFolderId,categories");

QJsonObject file(const QString &name, const QString &bytes, bool rawMissing = false)
{
    QJsonObject attachment{{"name", name}, {"contentType", "text/plain"}, {"contentBytes", bytes}, {"size", 5}};
    if (rawMissing)
        attachment.insert("rawMissing", true);
    return attachment;
}

QJsonObject seed()
{
    const QJsonArray headers{QJsonObject{{"name", "Received"}, {"value", "one"}},
                             QJsonObject{{"name", "received"}, {"value", "lower"}},
                             QJsonObject{{"name", "Received"}, {"value", "two"}},
                             QJsonObject{{"name", "Received"}, {"value", "three"}}};
    const QJsonArray attachments{
        file("hello.txt", "aGVsbG8="), file("fallback.txt", "d29ybGQ=", true),
        QJsonObject{{"@odata.type", "#microsoft.graph.itemAttachment"}, {"name", "Forwarded mail"}},
        file("broken.txt", "aGVs\nbG8=", true)};
    return QJsonObject{{"messages", QJsonArray{
        QJsonObject{{"id", "with-files"}, {"subject", "Files inside"}, {"attachments", attachments},
                    {"internetMessageHeaders", headers}},
        QJsonObject{{"subject", "May news"}, {"receivedDateTime", "2024-05-02T08:00:00Z"}},
        QJsonObject{{"subject", "Exactly at the bound"}, {"receivedDateTime", "2024-05-01T12:00:00Z"}},
        QJsonObject{{"subject", "Quote a\"b&c inside"}, {"folder", "archive"}},
        QJsonObject{{"id", "to-star"}, {"subject", "Star me"}, {"receivedDateTime", "2024-04-30T10:00:00Z"}},
        QJsonObject{{"id", "to-delete"}, {"subject", "Delete me"}, {"receivedDateTime", "2024-04-30T10:00:00Z"}},
        QJsonObject{{"id", "to-junk"}, {"subject", "Junk me"}, {"folder", "clear-out"},
                    {"receivedDateTime", "2024-04-30T10:00:00Z"}},
    }}};
}

GraphRecipient recipient(std::optional<QString> name, std::optional<QString> address)
{
    return GraphRecipient{GraphEmailAddress{std::move(name), std::move(address)}};
}

} // namespace

Q_DECLARE_METATYPE(orvane::GraphMessage)

// The Graph engine's read and write side against the Graph stand-in:
// listing, conversion, bodies and attachments, flags and moves, sending,
// search and change subscriptions.
class GraphMessagesStubTests : public QObject {
    Q_OBJECT

    GraphStub m_stub;
    std::unique_ptr<GraphProvider> m_provider;

    GraphProvider &provider() { return *m_provider; }

    QString folderID(const QString &displayName) const
    {
        for (const GraphMailFolder &folder : m_provider->folderIDMap()) {
            if (folder.displayName == displayName)
                return folder.id;
        }
        return {};
    }

    QList<QJsonObject> requestsSince(qsizetype count) const { return m_stub.requests().mid(count); }
    QJsonObject lastRequest() const { return m_stub.requests().constLast(); }

    static QJsonObject bodyOf(const QJsonObject &request)
    {
        return QJsonDocument::fromJson(request.value("body").toString().toUtf8()).object();
    }

    std::optional<MessageEnvelope> inFolder(const QString &folder, const QString &id)
    {
        for (const MessageEnvelope &envelope : ORV_AWAIT(provider().fetchMessages(folder, std::nullopt, 50))) {
            if (envelope.id == id)
                return envelope;
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase()
    {
        GraphStub::Options options;
        options.tokens = {QStringLiteral("graph-token")};
        options.folders = {QStringLiteral("clear-out=Clear Out")};
        options.messages = {QStringLiteral("inbox=60")};
        options.seed = seed();
        QString error;
        QVERIFY2(m_stub.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        m_provider = std::make_unique<GraphProvider>(QStringLiteral("acct-m"), std::make_shared<FixedToken>(), std::nullopt);
        ORV_AWAIT(provider().connect());
    }

    void cleanupTestCase()
    {
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    // One page of at most 50, newest first; the bound in UTC.
    void listing()
    {
        qsizetype before = m_stub.requests().size();
        const QList<MessageEnvelope> newest = ORV_AWAIT(provider().fetchMessages(QStringLiteral("INBOX"), std::nullopt, 200));
        QCOMPARE(newest.size(), 50);
        QCOMPARE(newest.first().subject, QStringLiteral("May news"));
        for (qsizetype i = 1; i < newest.size(); ++i)
            QVERIFY(newest.at(i - 1).date >= newest.at(i).date);
        QCOMPARE(requestsSince(before).size(), 1);
        QCOMPARE(lastRequest().value("target").toString(),
                 QStringLiteral("/v1.0/me/mailFolders/inbox/messages?$select=") + listingSelect
                     + QStringLiteral("&$top=50&$orderby=receivedDateTime%20desc"));

        const QDateTime bound(QDate(2024, 5, 1), QTime(14, 0), QTimeZone(7200));
        const QList<MessageEnvelope> recent = ORV_AWAIT(provider().fetchMessages(QStringLiteral("inbox"), bound, 10));
        QCOMPARE(recent.size(), 2);
        QCOMPARE(recent.at(1).subject, QStringLiteral("Exactly at the bound"));
        QVERIFY(lastRequest().value("target").toString().endsWith(
            QStringLiteral("&$top=10&$orderby=receivedDateTime%20desc&$filter=receivedDateTime%20ge%202024-05-01T12:00:00Z")));
        QCOMPARE(GraphProvider::receivedSinceFilter(bound), QStringLiteral("receivedDateTime ge 2024-05-01T12:00:00Z"));

        before = m_stub.requests().size();
        QCOMPARE(mailFailureOf(provider().fetchMessages(QStringLiteral("Nowhere"), std::nullopt, 10)),
                 QStringLiteral("Folder 'Nowhere' not found."));
        QCOMPARE(requestsSince(before).size(), 0);
    }

    void conversion_data()
    {
        QTest::addColumn<GraphMessage>("message");
        QTest::addColumn<QString>("folderPath");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<bool>("starred");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<std::optional<QString>>("text");

        const auto message = [](std::optional<QString> folder, std::optional<QString> flag, std::optional<QString> type) {
            GraphMessage m;
            m.id = QStringLiteral("m");
            m.parentFolderId = std::move(folder);
            if (flag)
                m.flag = GraphFlag{flag};
            m.body = GraphBody{std::move(type), QStringLiteral("content")};
            return m;
        };
        const std::optional<QString> none;
        const std::optional<QString> content = QStringLiteral("content");
        QTest::newRow("no folder, flagged, Html")
            << message(none, QStringLiteral("flagged"), QStringLiteral("Html")) << "INBOX" << QStringList{"INBOX"} << false
            << true << content << none;
        QTest::newRow("Flagged is not starred, text") << message(none, QStringLiteral("Flagged"), QStringLiteral("text"))
                                                      << "INBOX" << QStringList{"INBOX"} << false << false << none << content;
        QTest::newRow("complete, no content type") << message(none, QStringLiteral("complete"), none) << "INBOX"
                                                   << QStringList{"INBOX"} << false << false << none << content;
        QTest::newRow("uncached folder") << message(QStringLiteral("gone-id"), none, QStringLiteral("HTML")) << "gone-id"
                                         << QStringList{"INBOX"} << false << false << content << none;
        QTest::newRow("Deleted Items") << message(folderID("Deleted Items"), none, none) << "Trash"
                                       << QStringList{"TRASH"} << true << false << none << content;
        QTest::newRow("Sent Items") << message(folderID("Sent Items"), none, none) << "Sent" << QStringList{"SENT"}
                                    << false << false << none << content;
        QTest::newRow("Junk Email") << message(folderID("Junk Email"), none, none) << "Junk" << QStringList{"SPAM"}
                                    << false << false << none << content;
        GraphMessage custom = message(folderID("Clear Out"), none, none);
        custom.categories = QStringList{QStringLiteral("Red"), QStringLiteral("Blue")};
        QTest::newRow("user folder with categories")
            << custom << "Clear Out" << QStringList{"Red", "Blue"} << false << false << none << content;
        GraphMessage inbox = message(folderID("Inbox"), none, none);
        inbox.categories = QStringList{QStringLiteral("Red"), QStringLiteral("Blue")};
        QTest::newRow("inbox with categories") << inbox << "INBOX" << QStringList{"INBOX", "Red", "Blue"} << false << false
                                               << none << content;
    }

    void conversion()
    {
        QFETCH(GraphMessage, message);
        QFETCH(QString, folderPath);
        QFETCH(QStringList, labels);
        QFETCH(bool, trashed);
        QFETCH(bool, starred);
        QFETCH(std::optional<QString>, html);
        QFETCH(std::optional<QString>, text);
        const MessageEnvelope envelope = provider().convertToEnvelope(message);
        QCOMPARE(envelope.folderPath, std::optional(folderPath));
        QCOMPARE(envelope.labels, labels);
        QCOMPARE(envelope.isTrashed, trashed);
        QCOMPARE(envelope.isStarred, starred);
        QCOMPARE(envelope.bodyHTML, html);
        QCOMPARE(envelope.bodyText, text);
    }

    // Missing members take their defaults; recipients without an address
    // stay in their list.
    void conversionDefaults()
    {
        GraphMessage message;
        message.id = QStringLiteral("bare");
        message.sentDateTime = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
        message.toRecipients = QList<GraphRecipient>{GraphRecipient{}, recipient(QStringLiteral("Bo"), std::nullopt)};
        message.internetMessageHeaders =
            QList<GraphHeader>{{QStringLiteral("LIST-UNSUBSCRIBE"), QStringLiteral("<a>")},
                               {QStringLiteral("List-Unsubscribe"), QStringLiteral("<b>")}};
        const MessageEnvelope envelope = provider().convertToEnvelope(message);
        QCOMPARE(envelope.id, QStringLiteral("bare"));
        QCOMPARE(envelope.providerUID, QStringLiteral("bare"));
        QCOMPARE(envelope.fromAddress, QString());
        QVERIFY(!envelope.fromName);
        QCOMPARE(envelope.date, *message.sentDateTime);
        QVERIFY(!envelope.receivedDate);
        QCOMPARE(envelope.toAddresses, (QList<EmailAddress>{{QString(), std::nullopt}, {QString(), QStringLiteral("Bo")}}));
        QCOMPARE(envelope.listUnsubscribeHeader, std::optional(QStringLiteral("<a>")));
        QVERIFY(!envelope.bodyHTML && !envelope.bodyText);
        QCOMPARE(envelope.size, qint64(0));
    }

    // File attachments only, headers by exact name with the last value
    // kept; the folder argument changes nothing.
    void body()
    {
        const qsizetype before = m_stub.requests().size();
        const MessageBody body = ORV_AWAIT(provider().fetchMessageBody(QStringLiteral("with-files"), QStringLiteral("x")));
        ORV_AWAIT(provider().fetchMessageBody(QStringLiteral("with-files"), std::nullopt));
        const QList<QJsonObject> sent = requestsSince(before);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).value("target").toString(),
                 QStringLiteral("/v1.0/me/messages/with-files?$select=id,body,internetMessageHeaders,attachments"
                                "&$expand=attachments"));
        QCOMPARE(sent.at(1).value("target"), sent.at(0).value("target"));
        QStringList names;
        for (const AttachmentDescriptor &attachment : body.attachments)
            names.append(attachment.filename);
        QCOMPARE(names, (QStringList{"hello.txt", "fallback.txt", "broken.txt"}));
        QCOMPARE(body.attachments.first().mimeType, QStringLiteral("text/plain"));
        QCOMPARE(body.headers.value(QStringLiteral("Received")), QStringLiteral("three"));
        QCOMPARE(body.headers.value(QStringLiteral("received")), QStringLiteral("lower"));
        QCOMPARE(body.textBody, std::optional(QStringLiteral("Body of Files inside")));
    }

    void attachmentBytes()
    {
        const MessageBody body = ORV_AWAIT(provider().fetchMessageBody(QStringLiteral("with-files"), std::nullopt));
        QCOMPARE(body.attachments.size(), 3);
        qsizetype before = m_stub.requests().size();
        QCOMPARE(ORV_AWAIT(provider().fetchAttachmentData(QStringLiteral("with-files"), body.attachments.at(0).id)),
                 QByteArray("hello"));
        QCOMPARE(requestsSince(before).size(), 1);
        QVERIFY(lastRequest().value("path").toString().endsWith(QStringLiteral("/$value")));

        // The raw form answers 404: the record's contentBytes instead.
        before = m_stub.requests().size();
        QCOMPARE(ORV_AWAIT(provider().fetchAttachmentData(QStringLiteral("with-files"), body.attachments.at(1).id)),
                 QByteArray("world"));
        QCOMPARE(requestsSince(before).size(), 2);

        // Base64 with a line break is refused, not patched up.
        QCOMPARE(mailFailureOf(provider().fetchAttachmentData(QStringLiteral("with-files"), body.attachments.at(2).id)),
                 QStringLiteral("Invalid response: Malformed Graph attachment payload"));
        QCOMPARE(mailFailureOf(provider().fetchAttachmentData(QStringLiteral("with-files"), QStringLiteral("no-such"))),
                 QStringLiteral("Message 'unknown' not found."));
    }

    void flagsAndMoves()
    {
        qsizetype before = m_stub.requests().size();
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-star"), MessageFlag::starred, true));
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-star"), MessageFlag::read, true));
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-star"), MessageFlag::answered, true));
        QList<QJsonObject> sent = requestsSince(before);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).value("method").toString(), QStringLiteral("PATCH"));
        QCOMPARE(sent.at(0).value("path").toString(), QStringLiteral("/v1.0/me/messages/to-star"));
        QCOMPARE(sent.at(0).value("body").toString(), QStringLiteral(R"({"flag":{"flagStatus":"flagged"}})"));
        QCOMPARE(sent.at(0).value("headers").toObject().value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(sent.at(1).value("body").toString(), QStringLiteral(R"({"isRead":true})"));
        std::optional<MessageEnvelope> starred = inFolder(QStringLiteral("inbox"), QStringLiteral("to-star"));
        QVERIFY(starred && starred->isStarred && starred->isRead);

        // Delete is a move to Deleted Items, never a DELETE; the id stays,
        // and the moved message is still changed by it.
        before = m_stub.requests().size();
        ORV_AWAIT(provider().deleteMessage(QStringLiteral("to-delete")));
        sent = requestsSince(before);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(sent.at(0).value("path").toString(), QStringLiteral("/v1.0/me/messages/to-delete/move"));
        QCOMPARE(sent.at(0).value("body").toString(), QStringLiteral(R"({"destinationId":"deleteditems"})"));
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-delete"), MessageFlag::read, true));
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-delete"), MessageFlag::starred, true));
        const std::optional<MessageEnvelope> trashed = inFolder(QStringLiteral("Trash"), QStringLiteral("to-delete"));
        QVERIFY(trashed);
        QVERIFY(trashed->isRead && trashed->isStarred && trashed->isTrashed);

        // Junk is a move either way, from wherever the message is.
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-junk"), MessageFlag::junk, true));
        QCOMPARE(bodyOf(lastRequest()).value("destinationId").toString(), QStringLiteral("junkemail"));
        ORV_AWAIT(provider().flagMessage(QStringLiteral("to-junk"), MessageFlag::junk, false));
        QCOMPARE(bodyOf(lastRequest()).value("destinationId").toString(), QStringLiteral("inbox"));
        QVERIFY(inFolder(QStringLiteral("inbox"), QStringLiteral("to-junk")));
        ORV_AWAIT(provider().moveMessage(QStringLiteral("to-junk"), QStringLiteral("Sent")));
        QCOMPARE(bodyOf(lastRequest()).value("destinationId").toString(), QStringLiteral("sentitems"));

        before = m_stub.requests().size();
        QCOMPARE(mailFailureOf(provider().moveMessage(QStringLiteral("to-junk"), QStringLiteral("No Such Folder"))),
                 QStringLiteral("Folder 'No Such Folder' not found."));
        QCOMPARE(requestsSince(before).size(), 0);
        for (const QJsonObject &request : m_stub.requests())
            QVERIFY(request.value("method").toString() != QStringLiteral("DELETE"));
    }

    void sending()
    {
        ComposeDraft draft;
        draft.from = {QStringLiteral("me@example.org"), QStringLiteral("Me")};
        draft.to = {{QStringLiteral("bo@example.org"), std::nullopt}, {QStringLiteral("cy@example.org"), QStringLiteral("Cy")}};
        draft.subject = QStringLiteral("Graph send");
        draft.textBody = QStringLiteral("plain");
        draft.htmlBody = QStringLiteral("<p>rich</p>");
        draft.inReplyTo = QStringLiteral("<parent@example.org>");
        draft.attachments = {DraftAttachment{QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"),
                                             QByteArray(100, '\xff'), std::nullopt, false},
                             DraftAttachment{QStringLiteral("logo.png"), QStringLiteral("image/png"), QByteArray("png"),
                                             QStringLiteral("logo@x"), true}};
        const QString first = ORV_AWAIT(provider().sendMessage(draft));
        const QJsonObject request = lastRequest();
        QCOMPARE(request.value("path").toString(), QStringLiteral("/v1.0/me/sendMail"));
        const QJsonObject body = bodyOf(request);
        QCOMPARE(body.value("saveToSentItems"), QJsonValue(true));
        const QJsonObject message = body.value("message").toObject();
        QCOMPARE(message.value("ccRecipients"), QJsonValue(QJsonArray()));
        QCOMPARE(message.value("body").toObject(),
                 (QJsonObject{{"contentType", "HTML"}, {"content", "<p>rich</p>"}}));
        QCOMPARE(message.value("toRecipients").toArray().at(0).toObject().value("emailAddress").toObject(),
                 (QJsonObject{{"address", "bo@example.org"}}));
        const QJsonArray attachments = message.value("attachments").toArray();
        QCOMPARE(attachments.size(), 2);
        const QJsonObject plain = attachments.at(0).toObject();
        QCOMPARE(plain.value("@odata.type").toString(), QStringLiteral("#microsoft.graph.fileAttachment"));
        QVERIFY(!plain.contains("contentId"));
        QCOMPARE(plain.value("contentBytes").toString(), QString::fromLatin1(QByteArray(100, '\xff').toBase64()));
        QCOMPARE(attachments.at(1).toObject().value("contentId").toString(), QStringLiteral("logo@x"));
        QVERIFY(!message.contains("from") && !message.contains("inReplyTo"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch());

        draft.htmlBody.reset();
        const QString second = ORV_AWAIT(provider().sendMessage(draft));
        QVERIFY(second != first);
        QCOMPARE(bodyOf(lastRequest()).value("message").toObject().value("body").toObject(),
                 (QJsonObject{{"contentType", "Text"}, {"content", "plain"}}));
        int filed = 0;
        for (const MessageEnvelope &envelope : ORV_AWAIT(provider().fetchMessages(QStringLiteral("Sent"), std::nullopt, 50)))
            filed += envelope.subject == QStringLiteral("Graph send") ? 1 : 0;
        QCOMPARE(filed, 2);

        m_stub.setMode(QStringLiteral("throttled_seconds"));
        QCOMPARE(mailFailureOf(provider().sendMessage(draft)), QStringLiteral("Rate limited. Retry after 30 seconds."));
        m_stub.setMode(QStringLiteral("normal"));
    }

    // An attachment of 3 MB or more cannot travel inside one send: the
    // message goes out as a draft whose large files arrive through upload
    // sessions, in ranges and without the bearer token.
    void sendingLargeAttachments()
    {
        QByteArray large(5 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char((i * 7 + i / 4096) & 0xff);
        ComposeDraft draft;
        draft.from = {QStringLiteral("me@example.org"), QStringLiteral("Me")};
        draft.to = {{QStringLiteral("bo@example.org"), std::nullopt}};
        draft.subject = QStringLiteral("Large send");
        draft.textBody = QStringLiteral("see attached");
        draft.attachments = {DraftAttachment{QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                             large, std::nullopt, false},
                             DraftAttachment{QStringLiteral("logo.png"), QStringLiteral("image/png"),
                                             QByteArray("png"), QStringLiteral("logo@x"), true}};
        const qsizetype before = m_stub.requests().size();
        ORV_AWAIT(provider().sendMessage(draft));

        const QList<QJsonObject> requests = m_stub.requests().mid(before);
        int ranges = 0;
        for (const QJsonObject &request : requests) {
            if (request.value("path").toString().startsWith(QLatin1String("/upload/"))) {
                ++ranges;
                QVERIFY(!request.value("headers").toObject().contains("authorization"));
            }
        }
        QVERIFY(ranges >= 2);
        std::optional<MessageEnvelope> sent;
        for (const MessageEnvelope &envelope : ORV_AWAIT(provider().fetchMessages(QStringLiteral("Sent"), std::nullopt, 50)))
            if (envelope.subject == QStringLiteral("Large send"))
                sent = envelope;
        QVERIFY(sent);
        for (const MessageEnvelope &envelope : ORV_AWAIT(provider().fetchMessages(QStringLiteral("Drafts"), std::nullopt, 50)))
            QVERIFY(envelope.subject != QStringLiteral("Large send"));
        const MessageBody body = ORV_AWAIT(provider().fetchMessageBody(sent->id, std::nullopt));
        QCOMPARE(body.attachments.size(), 2);
        for (const AttachmentDescriptor &attachment : body.attachments) {
            const QByteArray bytes = ORV_AWAIT(provider().fetchAttachmentData(sent->id, attachment.id));
            if (attachment.filename == QStringLiteral("big.bin")) {
                QVERIFY(bytes == large);
            } else {
                QCOMPARE(bytes, QByteArray("png"));
                QCOMPARE(attachment.contentID, std::optional(QStringLiteral("logo@x")));
                QVERIFY(attachment.isInline);
            }
        }
    }

    void search()
    {
        QList<MessageEnvelope> found = ORV_AWAIT(provider().searchMessages(QStringLiteral("two words"), std::nullopt));
        QVERIFY(found.isEmpty());
        QCOMPARE(lastRequest().value("target").toString(),
                 QStringLiteral("/v1.0/me/messages?$search=%22two%20words%22&$top=50&$select=") + searchSelect);

        // A quote inside stays inside the one phrase.
        found = ORV_AWAIT(provider().searchMessages(QStringLiteral("a\"b&c"), std::nullopt));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().subject, QStringLiteral("Quote a\"b&c inside"));
        QCOMPARE(found.first().folderPath, QStringLiteral("Archive"));
        QVERIFY(lastRequest().value("target").toString().contains(QStringLiteral("$search=%22a%5C%22b%26c%22&")));
        QCOMPARE(GraphProvider::searchPhrase(QStringLiteral("x\\\"y")), QStringLiteral("\"x\\\\\\\"y\""));

        found = ORV_AWAIT(provider().searchMessages(QStringLiteral("Message 1"), QStringLiteral("inbox")));
        QVERIFY(!found.isEmpty());
        QVERIFY(lastRequest().value("path").toString() == QStringLiteral("/v1.0/me/mailFolders/inbox/messages"));
        const qsizetype before = m_stub.requests().size();
        QCOMPARE(mailFailureOf(provider().searchMessages(QStringLiteral("x"), QStringLiteral("Nowhere"))),
                 QStringLiteral("Folder 'Nowhere' not found."));
        QCOMPARE(requestsSince(before).size(), 0);
    }

    // The service answers seven fractional digits: the requested expiry
    // stands.
    void changeSubscription()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const GraphProvider::ChangeSubscription subscription =
            ORV_AWAIT(provider().createChangeSubscription(QStringLiteral("https://hooks.example.org/graph")));
        const QDateTime end = QDateTime::currentDateTimeUtc();
        QVERIFY(!subscription.subscriptionID.isEmpty());
        QVERIFY(subscription.expiresAt >= start.addSecs(253800 - 1) && subscription.expiresAt <= end.addSecs(253800));
        const QJsonObject request = lastRequest();
        QCOMPARE(request.value("path").toString(), QStringLiteral("/v1.0/subscriptions"));
        const QJsonObject body = bodyOf(request);
        QCOMPARE(body.value("resource").toString(), QStringLiteral("/me/mailFolders('Inbox')/messages"));
        QCOMPARE(body.value("changeType").toString(), QStringLiteral("created,updated,deleted"));
        QCOMPARE(body.value("notificationUrl").toString(), QStringLiteral("https://hooks.example.org/graph"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(body.value("expirationDateTime").toString())
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$")).match(body.value("clientState").toString()).hasMatch());
    }

    void disconnectedFailsFirst()
    {
        GraphProvider idle(QStringLiteral("acct-idle"), std::make_shared<FixedToken>(), std::nullopt);
        const qsizetype before = m_stub.requests().size();
        const QString notConnected = QStringLiteral("Not connected to the mail server.");
        QCOMPARE(mailFailureOf(idle.fetchMessages(QStringLiteral("inbox"), std::nullopt, 5)), notConnected);
        QCOMPARE(mailFailureOf(idle.flagMessage(QStringLiteral("x"), MessageFlag::draft, true)), notConnected);
        QCOMPARE(mailFailureOf(idle.syncDelta(std::nullopt)), notConnected);
        QCOMPARE(mailFailureOf(idle.searchMessages(QStringLiteral("x"), std::nullopt)), notConnected);
        QCOMPARE(requestsSince(before).size(), 0);
    }
};

ORVANE_TEST_CLASS(GraphMessagesStubTests)
#include "GraphMessagesStubTests.moc"
