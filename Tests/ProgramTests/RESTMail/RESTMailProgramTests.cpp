/*
 * Runs the desktop program as a child process beside real IMAP and SMTP servers and drives it with
 * curl, the way an outside script would. The test process and the program share state through the
 * environment set up first: the test seeds the account, token and settings there, then reads rows
 * the program has synced. initTestCase must therefore finish before the program starts, and
 * cleanupTestCase takes the fixtures down in reverse. Requests are checked for their HTTP status
 * at once, while their effects on the servers are polled for, since they arrive later.
 */
#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "RESTClient.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Stored as the program's bearer token before launch and sent with each request by call(), so both
// sides compare the same value.
const QString token = u"0C8F4E21-6B3A-4D97-8E15-A2F7C94B3D60"_s;

// Finds the message id that the routes take in their paths. A missing row and a value that is not
// text both come back as an empty string, so callers must check for that before building a path.
QString rowID(const QString &accountID, const QString &subject)
{
    return awaitTask(DatabaseManager::shared().read([accountID, subject](DatabaseConnection &db) -> QString {
        const std::optional<DatabaseValue> id =
            db.fetchValue(u"SELECT id FROM messages WHERE accountID = ? AND subject = ?"_s,
                          {DatabaseValue(accountID), DatabaseValue(subject)});
        return id ? id->text().value_or(QString()) : QString();
    }));
}

// With no JSON given, neither a body nor a Content-Type header is sent, which is how the GET, PUT
// and DELETE calls here go out.
CurlReply call(const QByteArray &method, const QString &path, const QByteArray &json = {})
{
    QStringList arguments{u"-X"_s, QString::fromLatin1(method), u"-H"_s, u"Authorization: Bearer "_s + token};
    if (!json.isEmpty())
        arguments << u"-H"_s << u"Content-Type: application/json"_s << u"--data-binary"_s << QString::fromUtf8(json);
    // The port the running program's discovery file names, as a client
    // finds it.
    QFile portFile(AppPaths::applicationSupportDirectory().value_or(QString()) + u"/Orvane/api-port"_s);
    const QString port = portFile.open(QIODevice::ReadOnly) ? QString::fromLatin1(portFile.readAll().trimmed()) : QString();
    // The + operators bind tighter than <<, so host, port and path are joined first and reach curl
    // as one argument.
    return runCurl(arguments << u"http://127.0.0.1:"_s + port + path);
}

// Looks only above the first blank line, so body text cannot pass for a header. Names match in any
// letter case and the first match wins. A folded header yields just its first line.
QByteArray header(const QByteArray &message, const QByteArray &name)
{
    for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
        // The colon keeps a name from matching a longer one. For "To: a@b" and the name "To",
        // mid(3) leaves " a@b" plus the carriage return that split left, and trimmed() removes
        // both.
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    // A missing header and one with an empty value give the same answer.
    return {};
}

} // namespace

// The running desktop program's REST routes reaching the servers: a star
// becomes \Flagged on Dovecot, a delete moves the message to Trash, and mail
// sent, answered or answered from triage through the API is delivered by the
// outbox to aiosmtpd; drafts, rules and folders answer from its store.
class RESTMailProgramTests : public QObject {
    Q_OBJECT

    DovecotServer m_dovecot;
    SmtpServer m_smtp;
    // These three depend on one another in this order: members are destroyed last to first, so the
    // keyring goes before the environment and the bus it was started on.
    std::unique_ptr<ProcessSessionBus> m_session;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<KeyringDaemon> m_keyring;

    // Returns what doveadm printed for the matching messages. Empty output means none was found,
    // so callers also use this to ask whether a message is in a mailbox yet.
    QByteArray flags(const QString &subject, const QString &mailbox)
    {
        QByteArray output;
        m_dovecot.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"header"_s,
                           u"Subject"_s, subject},
                          {}, &output);
        return output;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_dovecot.start(&error), qPrintable(error));
        QVERIFY2(m_smtp.start(&error), qPrintable(error));
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
        m_env = std::make_unique<TestEnvironment>();
        m_env->setEnv("ORVANE_TESTING", "0");
        m_env->setEnv("ORVANE_SECRET_STORE", "secret-service");
        // Both servers' authorities, beside the system's.
        const QString authorities = m_env->root() + u"/test-ca.pem"_s;
        QFile out(authorities);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The casts give both entries one pointer type; the loop's braced list cannot be deduced
        // from two different classes.
        for (const FixtureServer *server : {static_cast<const FixtureServer *>(&m_dovecot),
                                            static_cast<const FixtureServer *>(&m_smtp)}) {
            QFile ca(server->info().value(u"caCert"_s).toString());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            out.write(ca.readAll());
        }
        // Closing writes out the buffered certificates, so the file is complete before its path is
        // announced.
        out.close();
        m_env->setEnv("ORVANE_TEST_CA_FILE", authorities.toUtf8());
        m_keyring = std::make_unique<KeyringDaemon>(m_session->bus().address());
        QVERIFY2(m_keyring->ok(), qPrintable(m_keyring->error()));
        platform::installPlatformSecretStore();
        // Drops the shared instances that earlier tests in this process may have left, so the next
        // use starts from the environment just set.
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        UserDefaults::resetSharedForTesting();
    }

    void cleanupTestCase()
    {
        // The store is let go while its directory still exists, and the secret store is
        // uninstalled before the keyring behind it stops.
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
        m_keyring.reset();
        m_env.reset();
        m_session.reset();
        m_smtp.stop();
        m_dovecot.stop();
    }

    // One run of the program carries all the steps, and later ones build on earlier ones: the SMTP
    // count climbs 1, 2, 3, and the final folder count relies on the delete. A new step that sends
    // mail shifts the counts and indexes after it.
    void scriptsReachTheServersThroughTheRunningProgram()
    {
        QVERIFY(AgentMailbox::deliverMessages(m_dovecot, 2));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_dovecot, u"alice"_s));
        const QString smtpHost = m_smtp.host();
        const quint16 smtpPort = m_smtp.port();
        // Fills in the outgoing server before launch, so the program finds a complete account when
        // it starts.
        ORV_AWAIT(DatabaseManager::shared().write([accountID, smtpHost, smtpPort](DatabaseConnection &db) {
            db.execute(u"UPDATE accounts SET smtpHost = ?, smtpPort = ? WHERE id = ?"_s,
                       {DatabaseValue(smtpHost), DatabaseValue(smtpPort), DatabaseValue(accountID)});
        }));
        storeSecret(u"com.orvane.keychain.integration.api_bearer_token"_s, token);
        UserDefaults::standard().set(u"restAPIEnabled"_s, true);

        // The environment is copied here, so variables set after this call do not reach the
        // program.
        auto app = std::make_unique<AgentProcess>(QStringLiteral(ORVANE_APP_PATH),
                                                  QProcessEnvironment::systemEnvironment());
        QVERIFY(app->start());
        QVERIFY2(app->waitFor("REST server started on port 7890", 60s), app->output().constData());
        // The macro evaluates its expression again on each try, so each poll is a fresh read. Both
        // messages must be stored before their ids can be looked up.
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(2), 60000);
        const QString first = rowID(accountID, AgentMailbox::subject(1));
        const QString second = rowID(accountID, AgentMailbox::subject(2));
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        const CurlReply star = call("PUT", u"/api/messages/%1/star"_s.arg(first));
        QCOMPARE(star.status, 200);
        QCOMPARE(QJsonDocument::fromJson(star.body).object().value(u"message"_s).toString(), u"Starred"_s);
        // A 200 shows only that the request was accepted; the flag is looked for on the server
        // itself, with up to a minute to get there.
        QTRY_VERIFY2_WITH_TIMEOUT(flags(AgentMailbox::subject(1), u"INBOX"_s).contains("\\Flagged"),
                                  app->output().constData(), 60000);

        QCOMPARE(call("DELETE", u"/api/messages/%1"_s.arg(second)).status, 200);
        QTRY_VERIFY2_WITH_TIMEOUT(!flags(AgentMailbox::subject(2), u"Trash"_s).isEmpty(), app->output().constData(),
                                  60000);

        const QJsonObject send{{u"accountID"_s, accountID},
                               {u"to"_s, QJsonArray{u"bob@example.org"_s}},
                               {u"subject"_s, u"Sent by a script"_s},
                               {u"body"_s, u"Hello from curl"_s}};
        const CurlReply sent = call("POST", u"/api/messages/send"_s, QJsonDocument(send).toJson(QJsonDocument::Compact));
        QCOMPARE(sent.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp.receivedMessages().size(), 1, 60000);
        const QByteArray delivered = m_smtp.receivedMessages().first();
        QCOMPARE(header(delivered, "To"), QByteArray("bob@example.org"));
        QCOMPARE(header(delivered, "Subject"), QByteArray("Sent by a script"));
        QVERIFY(delivered.contains("Hello from curl"));

        // A reply through the API goes out threaded under the message answered.
        const QByteArray parentID = header(AgentMailbox::message(1), "Message-ID");
        QVERIFY(!parentID.isEmpty());
        QCOMPARE(call("POST", u"/api/messages/%1/reply"_s.arg(first), R"({"body":"Thanks"})").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp.receivedMessages().size(), 2, 60000);
        const QByteArray reply = m_smtp.receivedMessages().at(1);
        QCOMPARE(header(reply, "Subject"), "Re: " + AgentMailbox::subject(1).toUtf8());
        QCOMPARE(header(reply, "In-Reply-To"), parentID);
        // References may list older ancestors first, so only its end is compared with the parent.
        QVERIFY(header(reply, "References").endsWith(parentID));

        // A short triage answer goes out to the sender alone, unthreaded.
        const CurlReply triaged =
            call("POST", u"/api/messages/%1/triage/action"_s.arg(first), R"({"action":"reply","replyBody":"Noted"})");
        QCOMPARE(triaged.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp.receivedMessages().size(), 3, 60000);
        const QByteArray answer = m_smtp.receivedMessages().at(2);
        QCOMPARE(header(answer, "Subject"), "Re: " + AgentMailbox::subject(1).toUtf8());
        // The original sender is written with the address in angle brackets, while the answer's To
        // is expected to be the bare address, so the brackets are added for the comparison.
        QVERIFY(header(AgentMailbox::message(1), "From").endsWith("<" + header(answer, "To") + ">"));
        QVERIFY(header(answer, "Cc").isEmpty());
        QVERIFY(answer.contains("Noted"));

        // Drafts, rules and folders answer from the program's own store: the
        // trashed message is counted in no folder.
        QCOMPARE(call("POST", u"/api/drafts"_s, QJsonDocument(QJsonObject{{u"accountID"_s, accountID},
                                                                          {u"subject"_s, u"Half written"_s}})
                                                     .toJson(QJsonDocument::Compact))
                     .status,
                 200);
        const QJsonArray drafts = QJsonDocument::fromJson(call("GET", u"/api/drafts"_s).body).array();
        // first() on an empty array gives an undefined value, which turns into an empty string
        // here, so a missing draft fails the comparison instead of crashing.
        QCOMPARE(drafts.first().toObject().value(u"subject"_s).toString(), u"Half written"_s);
        QCOMPARE(call("POST", u"/api/rules"_s,
                      R"({"name":"Invoices","conditions":[{"field":"subject","operation":"contains","value":"invoice"}],)"
                      R"("actions":[{"type":"star"}]})")
                     .status,
                 200);
        const QJsonArray rules = QJsonDocument::fromJson(call("GET", u"/api/rules"_s).body).array();
        QCOMPARE(rules.first().toObject().value(u"name"_s).toString(), u"Invoices"_s);
        const QJsonArray folders =
            QJsonDocument::fromJson(call("GET", u"/api/folders?account="_s + accountID).body).array();
        QJsonObject inbox;
        for (const QJsonValue &folder : folders) {
            if (folder.toObject().value(u"path"_s) == u"INBOX"_s)
                inbox = folder.toObject();
        }
        // Two messages were delivered and one was deleted, which leaves 1. Had no INBOX been
        // listed, the empty object would give 0 and fail too.
        QCOMPARE(inbox.value(u"messageCount"_s).toInteger(), 1);

        // Exit code 0 within the time limit shows that the program handled the signal and ended
        // normally.
        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }
};

ORVANE_TEST_CLASS(RESTMailProgramTests)
#include "RESTMailProgramTests.moc"
