#include "TestRegistry.h"

#include "OrvaneNetwork/Graph/GraphProvider.h"
#include "OrvaneNetwork/Graph/GraphRecords.h"
#include "OrvaneNetwork/Graph/GraphRequestBodies.h"

#include <QJsonDocument>
#include <QTest>

using namespace orvane;

// The JSON texts live in GraphRecordsFixtures.cpp (moc misreads "//" in raw strings).
void addDecodingRows();
QByteArray removedMessageJson();
QByteArray messageJson();
QByteArray folderPageJson();
QByteArray addressOnlyJson();
QByteArray moveRequestJson();

// The records read from Graph's answers under their strict rules, the
// folder role, and the bodies written back.
class GraphRecordsTests : public QObject {
    Q_OBJECT

    template<typename Record>
    static std::optional<QString> failureOf(const QByteArray &json)
    {
        try {
            GraphProvider::graphDecode<Record>(json);
            return std::nullopt;
        } catch (const MailProviderError &error) {
            return error.description();
        }
    }

    static std::optional<QString> failureOfKind(const QString &kind, const QByteArray &json)
    {
        if (kind == u"folder")
            return failureOf<GraphMailFolder>(json);
        if (kind == u"folders")
            return failureOf<GraphFolderList>(json);
        if (kind == u"message")
            return failureOf<GraphMessage>(json);
        if (kind == u"messages")
            return failureOf<GraphMessageList>(json);
        if (kind == u"ids")
            return failureOf<GraphMessageIDList>(json);
        if (kind == u"delta")
            return failureOf<GraphDeltaResponse>(json);
        return failureOf<GraphSubscriptionResponse>(json);
    }

private Q_SLOTS:
    void decoding_data() { addDecodingRows(); }

    void decoding()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        const std::optional<QString> failure = failureOfKind(kind, json);
        if (reads)
            QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        else
            QVERIFY(failure && failure->startsWith(QLatin1String("Invalid response: Failed to decode Graph response: ")));
    }

    void decodedValues()
    {
        const GraphMessage removed =
            GraphProvider::graphDecode<GraphMessage>(removedMessageJson());
        QCOMPARE(removed.removed, std::optional(GraphRemoved{QStringLiteral("deleted")}));
        QVERIFY(!removed.subject && !removed.isRead && !removed.body);
        QCOMPARE(removed.categories, std::optional(QList<QString>{}));

        const GraphMessage message = GraphProvider::graphDecode<GraphMessage>(
            messageJson());
        QVERIFY(!message.isRead);
        QCOMPARE(message.body, std::optional(GraphBody{QStringLiteral("html"), std::nullopt}));
        QCOMPARE(message.receivedDateTime, std::optional(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC)));
        QCOMPARE(message.from->emailAddress->address, std::optional(QStringLiteral("a@example.com")));
        QCOMPARE(message.attachments->first().size, std::optional<qint64>(12));
        QCOMPARE(message.attachments->first().type, std::optional(QStringLiteral("#microsoft.graph.fileAttachment")));

        const GraphFolderList page = GraphProvider::graphDecode<GraphFolderList>(
            folderPageJson());
        QCOMPARE(page.value.first(), (GraphMailFolder{QStringLiteral("f"), QStringLiteral("Inbox"), std::nullopt, 3, 4,
                                                      9007199254740991}));
        QCOMPARE(page.nextLink, std::optional(QStringLiteral("https://graph/v1.0/me/mailFolders?%24skip=100")));
    }

    void folderRole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FolderRole>("role");
        QTest::newRow("Inbox") << "Inbox" << FolderRole::inbox;
        QTest::newRow("INBOX") << "INBOX" << FolderRole::inbox;
        QTest::newRow("Sent Items") << "Sent Items" << FolderRole::sent;
        QTest::newRow("sentitems") << "SentItems" << FolderRole::sent;
        QTest::newRow("Drafts") << "drafts" << FolderRole::drafts;
        QTest::newRow("Deleted Items") << "Deleted Items" << FolderRole::trash;
        QTest::newRow("deleteditems") << "deleteditems" << FolderRole::trash;
        QTest::newRow("Junk Email") << "Junk Email" << FolderRole::junk;
        QTest::newRow("junkemail") << "JunkEmail" << FolderRole::junk;
        QTest::newRow("Archive") << "Archive" << FolderRole::archive;
        QTest::newRow("leading blank") << " Inbox" << FolderRole::custom;
        QTest::newRow("suffix") << "Inbox 2" << FolderRole::custom;
        QTest::newRow("other language") << "Posteingang" << FolderRole::custom;
        QTest::newRow("Sent alone") << "Sent" << FolderRole::custom;
    }

    void folderRole()
    {
        QFETCH(QString, name);
        QFETCH(FolderRole, role);
        QVERIFY((GraphMailFolder{QStringLiteral("id"), name, std::nullopt, 0, 0, 0}.folderRole()) == role);
    }

    void mailFolderConversion()
    {
        const MailFolder parent =
            GraphProvider::mailFolder({QStringLiteral("f"), QStringLiteral("Sent Items"), QStringLiteral("root"), 3, 1, 5});
        QCOMPARE(parent, (MailFolder{QStringLiteral("f"), QStringLiteral("Sent Items"), QStringLiteral("Sent Items"),
                                     QStringLiteral("root"), FolderRole::sent, 1, 5, QStringLiteral("/"),
                                     {FolderAttribute::hasChildren}}));
        const MailFolder leaf = GraphProvider::mailFolder({QStringLiteral("g"), QStringLiteral("Q3"), std::nullopt, 0, 0, 0});
        QCOMPARE(leaf.attributes, QSet<FolderAttribute>{FolderAttribute::hasNoChildren});
        QCOMPARE(leaf.parentID, std::nullopt);
    }

    void writtenBodies()
    {
        const auto text = [](const QJsonObject &object) { return graphRequestBody(object); };
        QCOMPARE(text(GraphEmailAddress{std::nullopt, QStringLiteral("a@example.com")}.toJson()),
                 QByteArray(addressOnlyJson()));
        QCOMPARE(text(GraphRecipient{}.toJson()), QByteArray("{}"));
        QCOMPARE(text(GraphMoveRequest{QStringLiteral("deleteditems")}.toJson()),
                 QByteArray(moveRequestJson()));

        GraphSendRequest send;
        send.message.body = GraphBody{QStringLiteral("Text"), QStringLiteral("hi")};
        send.message.toRecipients = {GraphRecipient{GraphEmailAddress{std::nullopt, QStringLiteral("b@example.com")}}};
        send.message.attachments = {GraphAttachmentUpload{QStringLiteral("#microsoft.graph.fileAttachment"),
                                                          QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                                          QStringLiteral("aGk="), std::nullopt, false}};
        const QJsonObject written = QJsonDocument::fromJson(graphRequestBody(send.toJson())).object();
        QCOMPARE(written.value(QStringLiteral("saveToSentItems")).toBool(), true);
        const QJsonObject message = written.value(QStringLiteral("message")).toObject();
        QCOMPARE(message.value(QStringLiteral("subject")), QJsonValue(QString()));
        for (const char *empty : {"ccRecipients", "bccRecipients", "replyTo"})
            QCOMPARE(message.value(QLatin1String(empty)), QJsonValue(QJsonArray{}));
        const QJsonObject attachment = message.value(QStringLiteral("attachments")).toArray().first().toObject();
        QVERIFY(!attachment.contains(QStringLiteral("contentId")));
        QCOMPARE(attachment.value(QStringLiteral("isInline")), QJsonValue(false));
        QCOMPARE(attachment.value(QStringLiteral("@odata.type")).toString(), QStringLiteral("#microsoft.graph.fileAttachment"));
        QCOMPARE(message.value(QStringLiteral("toRecipients")).toArray().first().toObject(),
                 (QJsonObject{{QStringLiteral("emailAddress"), QJsonObject{{QStringLiteral("address"), QStringLiteral("b@example.com")}}}}));
    }
};

ORVANE_TEST_CLASS(GraphRecordsTests)
#include "GraphRecordsTests.moc"
