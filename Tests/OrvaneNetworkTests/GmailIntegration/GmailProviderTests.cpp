#include "GmailStubAccount.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString googleGrant = QStringLiteral("1//gmail-stub-refresh");
const QString accessToken = QStringLiteral("ya29.gmail-stub-access");

QJsonObject label(const char *id, const char *name)
{
    return {{"id", id}, {"name", name}, {"type", "user"}};
}

QJsonObject seededMessage(const char *id, QStringList labels, const QString &raw)
{
    return {{"id", id}, {"labelIds", QJsonArray::fromStringList(labels)}, {"raw", raw}};
}

const QString multipartRaw = QStringLiteral(
    "From: \"Doe, Jane\" <jane@example.org>\r\nTo: me@example.org, \"Bo\" <bo@example.org>\r\n"
    "Subject: Report\r\nMessage-ID: <report@example.org>\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n"
    "--XX\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nSee attached.\r\n"
    "--XX\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--XX--\r\n");

// Gmail hands over a part's bytes in the charset the sender declared.
const QString latinRaw = QStringLiteral(
    "From: ann@example.org\r\nTo: me@example.org\r\nSubject: Latin\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=YY\r\n\r\n"
    "--YY\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Caf=E9 cr=E8me\r\n"
    "--YY\r\nContent-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "<p>Price: =80 5</p>\r\n--YY--\r\n");

QString simpleRaw(const QString &subject)
{
    return QStringLiteral("From: ann@example.org\r\nTo: me@example.org\r\nSubject: %1\r\n\r\nHello\r\n").arg(subject);
}

QStringList stringList(const QJsonValue &value)
{
    QStringList result;
    for (const QJsonValue &item : value.toArray())
        result << item.toString();
    return result;
}

} // namespace

// The Gmail provider against a stateful stand-in for the Gmail REST
// interface written from Google's reference, signed in through the token
// stub: the requests it sends, the errors it reports and what it does to
// the mailbox.
class GmailProviderTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_oauth;
    GmailStub m_gmail;
    QTemporaryDir m_caDir;
    SecurityAuditLog m_audit;
    std::shared_ptr<GmailAuthenticator> m_authenticator;
    std::unique_ptr<GmailProvider> m_provider;

    GmailProvider &provider() { return *m_provider; }

    QList<QJsonObject> requestsSince(qsizetype start) const { return m_gmail.requests().mid(start); }

    QList<QJsonObject> requestsTo(const QString &pathEnd, qsizetype start = 0) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : requestsSince(start)) {
            if (request.value(QStringLiteral("path")).toString().endsWith(pathEnd))
                result.append(request);
        }
        return result;
    }

    static QJsonObject bodyOf(const QJsonObject &request)
    {
        return QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        m_audit.initialize();
        QString error;
        QVERIFY2(m_oauth.start({{googleGrant}, {}, accessToken}, &error), qPrintable(error));

        QJsonObject seed;
        seed.insert("labels", QJsonArray{label("Label_5", "Bulk"), label("Label_6", "Projects"),
                                         label("Label_7", "Keep"), label("Label_8", "Old"),
                                         label("Label_9", "Latin mail")});
        seed.insert("messages",
                    QJsonArray{seededMessage("m-move", {"INBOX", "CATEGORY_SOCIAL", "Label_7", "UNREAD"},
                                             simpleRaw("Move me")),
                               seededMessage("m-read", {"INBOX", "UNREAD"}, simpleRaw("Read me")),
                               seededMessage("a/b", {"INBOX"}, simpleRaw("Odd id")),
                               seededMessage("m-body", {"INBOX"}, multipartRaw),
                               seededMessage("m-del", {"INBOX"}, simpleRaw("Delete me")),
                               seededMessage("m-latin", {"Label_7", "Label_9"}, latinRaw)});
        seed.insert("bulk", QJsonArray{QJsonObject{{"labelIds", QJsonArray{"Label_5"}}, {"count", 2345}}});
        QVERIFY2(m_gmail.start({{accessToken}, seed}, &error), qPrintable(error));

        m_authenticator = gmailStubAccount(m_oauth, m_gmail, m_caDir, QStringLiteral("G1"), googleGrant, &m_audit);
        QVERIFY(m_authenticator);
        m_provider = std::make_unique<GmailProvider>(QStringLiteral("G1"), m_authenticator);
    }

    void cleanupTestCase()
    {
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void init() { m_gmail.setMode(QStringLiteral("normal")); }

    // Connecting lists the labels once; every request carries the token and
    // the standard headers; ids travel as one encoded path segment.
    void connectsAndSendsStandardRequests()
    {
        QCOMPARE(failureOf(provider().fetchMessageBody(QStringLiteral("m-body"), std::nullopt)),
                 QStringLiteral("Not connected to the mail server."));
        QCOMPARE(m_gmail.requests().size(), 0);

        ORV_AWAIT(provider().connect());
        QVERIFY(provider().isConnected());
        QCOMPARE(m_gmail.requests().size(), 1);
        QCOMPARE(m_gmail.requests().at(0).value("path").toString(), QStringLiteral("/gmail/v1/users/me/labels"));
        QCOMPARE(provider().resolveLabelID(QStringLiteral("inbox")), QStringLiteral("INBOX"));

        const GmailProfile profile = ORV_AWAIT(provider().fetchProfile());
        QCOMPARE(profile.emailAddress, QStringLiteral("me@example.org"));
        const GmailMessage odd = ORV_AWAIT(provider().fetchGmailMessage(QStringLiteral("a/b"), QStringLiteral("metadata")));
        QCOMPARE(odd.id, QStringLiteral("a/b"));

        const QList<QJsonObject> requests = m_gmail.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[1].value("path").toString(), QStringLiteral("/gmail/v1/users/me/profile"));
        QCOMPARE(requests[1].value("query").toArray().size(), 0);
        QCOMPARE(requests[2].value("path").toString(), QStringLiteral("/gmail/v1/users/me/messages/a%2Fb"));
        QCOMPARE(requests[2].value("query").toArray(), (QJsonArray{QJsonValue(QJsonArray{"format", "metadata"})}));
        for (const QJsonObject &request : requests) {
            const QJsonObject headers = request.value("headers").toObject();
            QCOMPARE(headers.value("authorization").toString(), QStringLiteral("Bearer ") + accessToken);
            QCOMPARE(headers.value("accept").toString(), QStringLiteral("application/json"));
            QCOMPARE(headers.value("user-agent").toString(), QStringLiteral("Orvane/1.0"));
        }
    }

    void answersBecomeErrors_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("403 user rate") << "rate_limit_user" << "Rate limited. Retry after 60 seconds.";
        QTest::newRow("403 permissions") << "insufficient_permissions" << "Authentication is required.";
        QTest::newRow("403 empty object") << "forbidden_empty" << "Storage quota exceeded.";
        QTest::newRow("403 not JSON") << "not_json_403" << "Storage quota exceeded.";
        QTest::newRow("429") << "too_many" << "Rate limited. Retry after 120 seconds.";
        QTest::newRow("500") << "boom" << "Server error 500: boom";
        QTest::newRow("404 on a label") << "unknown label" << "Message 'unknown' not found.";
    }

    void answersBecomeErrors()
    {
        QFETCH(QString, mode);
        QFETCH(QString, sentence);
        if (mode == QLatin1String("unknown label")) {
            MailFolder gone{QStringLiteral("Label_404"), QStringLiteral("Gone"), QStringLiteral("Gone")};
            QCOMPARE(failureOf(provider().deleteFolder(gone)), sentence);
            return;
        }
        m_gmail.setMode(mode);
        QCOMPARE(failureOf(provider().listFolders()), sentence);
        // A failure changes nothing: the labels are still known.
        QCOMPARE(provider().resolveLabelID(QStringLiteral("Projects")), QStringLiteral("Label_6"));
    }

    // A success whose body is no JSON fails the one operation with the
    // reader's error and leaves the cache as it was.
    void undecodableReplyFails()
    {
        m_gmail.setMode(QStringLiteral("not_json"));
        try {
            ORV_AWAIT(provider().listFolders());
            QFAIL("an HTML page was read as labels");
        } catch (const JsonDecodingError &) {
        }
        QVERIFY(provider().labelCache().contains(QStringLiteral("Label_6")));
    }

    // A user label is emptied into the Trash, never deleted for good; only
    // the Trash itself is, in batches of at most 1000.
    void emptyingMovesToTrashUnlessTrash()
    {
        const qsizetype start = m_gmail.requests().size();
        ORV_AWAIT(provider().emptyFolder(MailFolder{QStringLiteral("Label_5"), QStringLiteral("Bulk"), QStringLiteral("Bulk")}));
        QCOMPARE(requestsTo(QStringLiteral("/batchDelete"), start).size(), 0);
        QList<int> modified;
        for (const QJsonObject &request : requestsTo(QStringLiteral("/batchModify"), start)) {
            const QJsonObject body = bodyOf(request);
            modified << int(body.value("ids").toArray().size());
            QCOMPARE(stringList(body.value("addLabelIds")), QStringList{"TRASH"});
            QCOMPARE(stringList(body.value("removeLabelIds")), QStringList{"Label_5"});
        }
        QCOMPARE(modified, (QList<int>{1000, 1000, 345}));

        const qsizetype second = m_gmail.requests().size();
        ORV_AWAIT(provider().emptyFolder(MailFolder{QStringLiteral("TRASH"), QStringLiteral("TRASH"), QStringLiteral("TRASH")}));
        const QList<QJsonObject> listings = requestsTo(QStringLiteral("/messages"), second);
        QCOMPARE(listings.size(), 5);
        for (const QJsonObject &listing : listings) {
            const QJsonArray query = listing.value("query").toArray();
            QCOMPARE(query.at(0).toArray(), (QJsonArray{"labelIds", "TRASH"}));
            QCOMPARE(query.at(1).toArray(), (QJsonArray{"maxResults", "500"}));
        }
        QList<int> deleted;
        for (const QJsonObject &request : requestsTo(QStringLiteral("/batchDelete"), second))
            deleted << int(bodyOf(request).value("ids").toArray().size());
        QCOMPARE(deleted, (QList<int>{1000, 1000, 345}));
        QCOMPARE(ORV_AWAIT(provider().fetchProfile()).messagesTotal, std::optional<qint64>(6));
    }

    // A rename empties the label cache; the next delete finds the Trash
    // again by asking for the labels once.
    void deleteRightAfterRename()
    {
        ORV_AWAIT(provider().listFolders());
        const MailFolder renamed = ORV_AWAIT(provider().renameFolder(
            MailFolder{QStringLiteral("Label_8"), QStringLiteral("Old"), QStringLiteral("Old")}, QStringLiteral("Older")));
        QCOMPARE(renamed.name, QStringLiteral("Older"));
        QVERIFY(provider().labelCache().isEmpty());

        ORV_AWAIT(provider().deleteMessage(QStringLiteral("m-del")));
        const GmailMessage message = ORV_AWAIT(provider().fetchGmailMessage(QStringLiteral("m-del"), QStringLiteral("minimal")));
        QCOMPARE(message.labelIds, std::optional<QStringList>(QStringList{"TRASH"}));
        QCOMPARE(failureOf(provider().moveMessage(QStringLiteral("m-del"), QStringLiteral("Nowhere"))),
                 QStringLiteral("Folder 'Nowhere' not found."));
    }

    void movesAndFlagsAreLabelChanges()
    {
        const qsizetype start = m_gmail.requests().size();
        ORV_AWAIT(provider().moveMessage(QStringLiteral("m-move"), QStringLiteral("projects")));
        QList<QJsonObject> modify = requestsTo(QStringLiteral("/messages/m-move/modify"), start);
        QCOMPARE(modify.size(), 1);
        QJsonObject body = bodyOf(modify[0]);
        QCOMPARE(stringList(body.value("addLabelIds")), QStringList{"Label_6"});
        QStringList removed = stringList(body.value("removeLabelIds"));
        removed.sort();
        QCOMPARE(removed, (QStringList{"CATEGORY_SOCIAL", "INBOX"}));
        QCOMPARE(modify[0].value("headers").toObject().value("content-type").toString(),
                 QStringLiteral("application/json"));

        ORV_AWAIT(provider().flagMessage(QStringLiteral("m-read"), MessageFlag::read, true));
        modify = requestsTo(QStringLiteral("/messages/m-read/modify"), start);
        QCOMPARE(modify.size(), 1);
        QCOMPARE(modify[0].value("body").toString(), QStringLiteral("{\"addLabelIds\":[],\"removeLabelIds\":[\"UNREAD\"]}"));

        const qsizetype before = m_gmail.requests().size();
        ORV_AWAIT(provider().flagMessage(QStringLiteral("m-read"), MessageFlag::answered, true));
        QCOMPARE(m_gmail.requests().size(), before);

        const qsizetype listed = m_gmail.requests().size();
        const QList<MessageEnvelope> inbox = ORV_AWAIT(provider().fetchMessages(QStringLiteral("INBOX"), std::nullopt, 30));
        QCOMPARE(m_gmail.requests().at(listed).value("query").toArray(),
                 (QJsonArray{QJsonValue(QJsonArray{"labelIds", "INBOX"}), QJsonValue(QJsonArray{"maxResults", "30"})}));
        // A label whose name holds a space, by name and since a time.
        const QDateTime since = QDateTime::fromMSecsSinceEpoch(90900, Qt::UTC);
        const qsizetype later = m_gmail.requests().size();
        const QList<MessageEnvelope> latin = ORV_AWAIT(provider().fetchMessages(QStringLiteral("Latin mail"), since, 250));
        QCOMPARE(latin.size(), 1);
        QCOMPARE(latin.first().providerUID, QStringLiteral("m-latin"));
        const QList<QJsonObject> listing = requestsTo(QStringLiteral("/me/messages"), later);
        QCOMPARE(listing.first().value("query").toArray(),
                 (QJsonArray{QJsonValue(QJsonArray{"labelIds", "Label_9"}), QJsonValue(QJsonArray{"q", "after:90"}),
                             QJsonValue(QJsonArray{"maxResults", "100"})}));
        const QList<MessageEnvelope> searched =
            ORV_AWAIT(provider().searchMessages(QStringLiteral("Latin"), QStringLiteral("Latin mail")));
        QCOMPARE(searched.size(), 1);
        QCOMPARE(failureOf(provider().fetchMessages(QStringLiteral("No such label"), std::nullopt, 10)),
                 QStringLiteral("Folder 'No such label' not found."));
        QStringList uids;
        for (const MessageEnvelope &envelope : inbox)
            uids << envelope.providerUID;
        uids.sort();
        QCOMPARE(uids, (QStringList{"a/b", "m-body", "m-read"}));
        for (const MessageEnvelope &envelope : inbox) {
            QCOMPARE(envelope.id, gmail::messageIdentity(QStringLiteral("G1"), envelope.providerUID));
            if (envelope.providerUID == QLatin1String("m-read"))
                QVERIFY(envelope.isRead);
        }
    }

    void readsBodiesAndAttachments()
    {
        const MessageBody body = ORV_AWAIT(provider().fetchMessageBody(QStringLiteral("m-body"), std::nullopt));
        QCOMPARE(body.textBody, std::optional<QString>(QStringLiteral("See attached.")));
        QCOMPARE(body.attachments.size(), 1);
        QCOMPARE(body.attachments[0].filename, QStringLiteral("r.pdf"));
        const QByteArray data = ORV_AWAIT(provider().fetchAttachmentData(QStringLiteral("m-body"), body.attachments[0].id));
        QCOMPARE(data, QByteArray("%PDF-1.4\n"));

        // Text in the charset its part declares.
        const MessageBody latin = ORV_AWAIT(provider().fetchMessageBody(QStringLiteral("m-latin"), std::nullopt));
        QCOMPARE(latin.textBody, std::optional<QString>(QStringLiteral("Caf\u00e9 cr\u00e8me")));
        QCOMPARE(latin.htmlBody, std::optional<QString>(QStringLiteral("<p>Price: \u20ac 5</p>")));

        const QList<MessageEnvelope> found = ORV_AWAIT(provider().searchMessages(QStringLiteral("Report"), QStringLiteral("INBOX")));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fromName, std::optional<QString>(QStringLiteral("Doe, Jane")));
        QCOMPARE(found[0].toAddresses.size(), 2);
        QCOMPARE(found[0].messageIDHeader, std::optional<QString>(QStringLiteral("<report@example.org>")));
    }

    // What reaches the mailbox is one message Python reads as we meant it.
    void sendsOneWellFormedMessage()
    {
        ComposeDraft draft;
        draft.from = {QStringLiteral("me@example.org"), QStringLiteral("Me")};
        draft.to = {{QStringLiteral("a@example.org"), QStringLiteral("x\", evil@host, \"y")}};
        draft.subject = QStringLiteral("Quarterly ~~~ report ???");
        draft.textBody = QStringLiteral("Plain text >>> with bytes that make + and / in base64");
        draft.htmlBody = QStringLiteral("<p>Rich ??? text</p>");
        draft.attachments = {{QStringLiteral("q.pdf"), QStringLiteral("application/pdf"), QByteArray(300, '\xfb'),
                              std::nullopt, false}};
        const qsizetype start = m_gmail.requests().size();
        const QString id = ORV_AWAIT(provider().sendMessage(draft));

        const QList<QJsonObject> sends = requestsTo(QStringLiteral("/messages/send"), start);
        QCOMPARE(sends.size(), 1);
        const QString raw = bodyOf(sends[0]).value("raw").toString();
        for (const char *banned : {"+", "/", "=", "\n", "\r"})
            QVERIFY2(!raw.contains(QLatin1String(banned)), banned);
        const QByteArray message = *gmail::base64URLDecodeData(raw);
        QCOMPARE(message, m_gmail.sentRaw(id));
        QStringList headerNames;
        for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n'))
            headerNames << QString::fromUtf8(line.left(line.indexOf(':')));
        QCOMPARE(headerNames.mid(0, 5), (QStringList{"From", "To", "Subject", "Date", "Message-ID"}));

        const QJsonObject copy = m_gmail.sentCopy(id);
        QCOMPARE(copy.value("to").toArray(), (QJsonArray{QJsonValue(QJsonArray{"x\", evil@host, \"y", "a@example.org"})}));
        QCOMPARE(stringList(copy.value("structure")),
                 (QStringList{"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "application/pdf"}));
        QCOMPARE(copy.value("html").toString(), QStringLiteral("<p>Rich ??? text</p>"));

        draft.from = {QString(), std::nullopt};
        draft.attachments.clear();
        const QString second = ORV_AWAIT(provider().sendMessage(draft));
        const QByteArray secondRaw = m_gmail.sentRaw(second);
        const qsizetype at = secondRaw.indexOf("Message-ID: ");
        QVERIFY(secondRaw.mid(at, secondRaw.indexOf("\r\n", at) - at).endsWith("@com.orvane.app>"));
    }

    // A connection needs a token with the full-mail scope and a label
    // listing; without either the provider stays disconnected.
    void failedConnectsLeaveItDisconnected()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            QStringLiteral("com.orvane.keychain.gmail.G2"),
            OAuthToken{accessToken, std::nullopt, QStringLiteral("Bearer"), now.addSecs(3600),
                       {QStringLiteral("https://www.googleapis.com/auth/gmail.readonly")}, now}));
        auto narrow = std::make_shared<GmailAuthenticator>(QStringLiteral("stub-client.apps.example"),
                                                           QStringLiteral("G2"), std::nullopt,
                                                           OAuthAuthenticatorServices{nullptr, &m_audit});
        GmailProvider scoped(QStringLiteral("G2"), narrow);
        const qsizetype before = m_gmail.requests().size();
        QVERIFY(failureOf(scoped.connect()).startsWith(QLatin1String("[Gmail] refresh token rejected (scope_mismatch)")));
        QVERIFY(!scoped.isConnected());
        QCOMPARE(m_gmail.requests().size(), before);

        GmailProvider failing(QStringLiteral("G1"), m_authenticator);
        m_gmail.setMode(QStringLiteral("boom"), QStringLiteral("/labels"));
        QCOMPARE(failureOf(failing.connect()), QStringLiteral("Server error 500: boom"));
        QVERIFY(!failing.isConnected());
        ORV_AWAIT(failing.disconnect());
    }

    // A token Gmail refuses while our clock still holds it good: a
    // reconnect's fresh sign-in object renews it instead of sending it again.
    void aRefusedTokenIsRenewedNextTime()
    {
        const QString key = QStringLiteral("com.orvane.keychain.gmail.G3");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            key, OAuthToken{QStringLiteral("ya29.withdrawn"), googleGrant, QStringLiteral("Bearer"), now.addSecs(3000),
                            {GmailOAuthConfig::fullMailScope()}, now.addSecs(-600)}));
        const auto signIn = [&] {
            return std::make_shared<GmailAuthenticator>(QStringLiteral("stub-client.apps.example"),
                                                        QStringLiteral("G3"), std::nullopt,
                                                        OAuthAuthenticatorServices{nullptr, &m_audit});
        };
        const qsizetype refreshes = m_oauth.requests(QStringLiteral("/token")).size();
        GmailProvider refused(QStringLiteral("G3"), signIn());
        QCOMPARE(failureOf(refused.connect()), MailProviderError::tokenExpired().description());
        GmailProvider reconnected(QStringLiteral("G3"), signIn());
        ORV_AWAIT(reconnected.connect());
        QCOMPARE(m_oauth.requests(QStringLiteral("/token")).size(), refreshes + 1);
        QCOMPARE(ORV_AWAIT(KeychainManager::shared().loadObject<OAuthToken>(key)).accessToken, accessToken);
        ORV_AWAIT(reconnected.disconnect());
    }

    // Pins are judged before the request, and so the token, goes out.
    void pinsGuardTheConnection()
    {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(
            m_gmail.workdir() + QStringLiteral("/server.pem"), QSsl::Pem);
        QVERIFY(!chain.isEmpty());
        const std::optional<QString> pin = CertificatePinner::publicKeyHash(chain.first().toDer());
        QVERIFY(pin);

        const qsizetype before = m_gmail.requests().size();
        GmailProvider refused(QStringLiteral("G1"), m_authenticator,
                              {PinSet{QStringLiteral("127.0.0.1"), {QString(44, u'A')}, false}});
        try {
            ORV_AWAIT(refused.connect());
            QFAIL("a mismatching key was accepted");
        } catch (const net::HTTPTransportError &) {
        }
        QVERIFY(!refused.isConnected());
        QCOMPARE(m_gmail.requests().size(), before);

        GmailProvider pinned(QStringLiteral("G1"), m_authenticator, {PinSet{QStringLiteral("127.0.0.1"), {*pin}, false}});
        ORV_AWAIT(pinned.connect());
        QVERIFY(pinned.isConnected());
        QCOMPARE(m_gmail.requests().size(), before + 1);
    }

    void disconnectForgets()
    {
        const qsizetype before = m_gmail.requests().size();
        ORV_AWAIT(provider().disconnect());
        QVERIFY(provider().labelCache().isEmpty());
        QCOMPARE(failureOf(provider().flagMessage(QStringLiteral("m-read"), MessageFlag::answered, true)),
                 QStringLiteral("Not connected to the mail server."));
        QCOMPARE(failureOf(provider().listFolders()), QStringLiteral("Not connected to the mail server."));
        QCOMPARE(m_gmail.requests().size(), before);
    }
};

ORVANE_TEST_CLASS(GmailProviderTests)
#include "GmailProviderTests.moc"
