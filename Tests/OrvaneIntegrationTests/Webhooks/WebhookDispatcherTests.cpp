#include "HeldSecretStore.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "ResidentMemory.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecretStore.h"
#include "OrvaneIntegration/Webhooks/WebhookDispatcher.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

QString registryPath()
{
    return *AppPaths::applicationSupportDirectory() + QStringLiteral("/Orv/webhook_registrations.json");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRegistry(const QByteArray &text)
{
    QDir().mkpath(QFileInfo(registryPath()).path());
    QFile file(registryPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QJsonObject entry(const QString &id, const QString &url, const QStringList &events, bool enabled,
                  const std::optional<QString> &secret)
{
    QJsonObject object{{"createdAt", "2025-03-01T09:30:00Z"},
                       {"events", QJsonArray::fromStringList(events)},
                       {"id", id},
                       {"isEnabled", enabled},
                       {"url", url}};
    if (secret)
        object.insert(QStringLiteral("secret"), *secret);
    return object;
}

QByteArray registryText(const QList<QJsonObject> &entries)
{
    QJsonArray array;
    for (const QJsonObject &object : entries)
        array.append(object);
    return QJsonDocument(array).toJson();
}

bool isPrivateFile(const QString &path)
{
    return QFile::permissions(path) == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                        | QFileDevice::WriteUser);
}

// Python's own check of a signature over the bytes received.
bool pythonAcceptsSignature(const QByteArray &body, const QString &secret, const QString &header)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib, hmac, json, sys\n"
                                 "a = json.load(sys.stdin)\n"
                                 "mac = hmac.new(a['secret'].encode(), a['body'].encode(), hashlib.sha256).hexdigest()\n"
                                 "sys.exit(0 if hmac.compare_digest('sha256=' + mac, a['header']) else 1)\n")});
    python.write(QJsonDocument(QJsonObject{{"body", QString::fromUtf8(body)}, {"secret", secret}, {"header", header}})
                     .toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    return python.waitForFinished(kWaitMs) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// An answer far larger than anything a receiver needs to say.
constexpr qint64 largeAnswerBytes = 512 * 1024 * 1024;

const QRegularExpression upperUUID(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));

} // namespace

// The registry file in a private data folder with its secrets in the
// in-memory secret store, and deliveries to the scripted HTTPS server,
// which records every request as it came; the waits between attempts run on
// a clock the tests move.
class WebhookDispatcherTests : public QObject {
    Q_OBJECT

    HttpsFakeServer m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<LogRecorder> m_log;
    std::shared_ptr<net::ManualContinuousClock> m_clock;

    std::unique_ptr<WebhookDispatcher> dispatcher()
    {
        return std::make_unique<WebhookDispatcher>(KeychainManager::shared(), m_clock,
                                                   m_server.trustingConfiguration());
    }

    QString hook(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.port()).arg(path);
    }

    QList<QJsonObject> requestsTo(const QString &target) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &request : m_server.requests()) {
            if (request.value(u"target").toString() == target)
                found.append(request);
        }
        return found;
    }

    static QString header(const QJsonObject &request, const char *name)
    {
        return request.value(u"headers").toObject().value(QLatin1String(name)).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QJsonObject routes{
            {"/a", QJsonArray{QJsonObject{{"status", 200}}}},
            {"/b", QJsonArray{QJsonObject{{"status", 299}}}},
            {"/fail", QJsonArray{QJsonObject{{"status", 500}}}},
            {"/moved", QJsonArray{QJsonObject{{"status", 302}, {"headers", QJsonObject{{"Location", "/target"}}}}}},
            {"/target", QJsonArray{QJsonObject{{"status", 200}}}},
            {"/large", QJsonArray{QJsonObject{{"status", 200}, {"bodyBytes", largeAnswerBytes}}}},
        };
        QString error;
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));
        logging::setDebugLoggingEnabled(true);
    }

    void cleanupTestCase()
    {
        logging::setDebugLoggingEnabled(false);
        m_server.stop();
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        m_log = std::make_unique<LogRecorder>();
        m_clock = std::make_shared<net::ManualContinuousClock>();
    }

    void cleanup()
    {
        m_log.reset();
        KeychainManager::resetFallbackStorageForTesting();
        m_env.reset();
    }

    void registeringRefusesPlainHTTPAndPrivateHosts()
    {
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        QVERIFY(m_log->contains(QStringLiteral("No webhook registrations file found — starting empty")));
        QVERIFY(!awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("http://hooks.example.com/in")), {"message.sent"}, "s")));
        QVERIFY(m_log->contains(
            QStringLiteral("Rejected webhook registration to non-HTTPS URL: http://hooks.example.com/in")));
        QVERIFY(!awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://LOCALHOST/in")), {"message.sent"}, "s")));
        QVERIFY(m_log->contains(QStringLiteral("Rejected webhook registration to private/loopback host: localhost")));
        QVERIFY(!awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://[::ffff:127.0.0.1]/in")), {"x"}, "s")));
        QVERIFY(!QFileInfo::exists(registryPath()));

        const std::optional<WebhookRegistration> made =
            awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("HTTPS://hooks.example.com/in")), {"message.sent"}, "s"));
        QVERIFY(made);
        QVERIFY(upperUUID.match(made->id).hasMatch());
        QVERIFY(made->isEnabled);
        QVERIFY(m_log->contains(QString::fromUtf8("Registered webhook %1 -> https://hooks.example.com/in for events: [\"message.sent\"]")
                                    .arg(made->id)));
        QCOMPARE(webhooks->listRegistrations(), QList<WebhookRegistration>{*made});
    }

    // Written to the file, such a URL would fail the next load of the
    // whole registry.
    void aURLThatDoesNotParseIsRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("a space in the host") << QStringLiteral("https://hooks.exa mple.com/in");
        QTest::newRow("an @ in the password") << QStringLiteral("https://me:p@ss@hooks.example.com/in");
        QTest::newRow("a host that is no name") << QStringLiteral("https://-hooks-/in");
    }

    void aURLThatDoesNotParseIsRefused()
    {
        QFETCH(QString, url);
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        QVERIFY(awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://hooks.example.com/a")), {"x"}, "s")));
        QVERIFY(!awaitTask(webhooks->registerWebhook(QUrl(url), {"x"}, "s")));
        QCOMPARE(m_log->count(QStringLiteral("Rejected webhook registration to invalid URL: "), QtCriticalMsg), 1);
        QCOMPARE(webhooks->listRegistrations().size(), 1);
        const auto next = dispatcher();
        awaitTask(next->loadRegistrations());
        QCOMPARE(next->lastError(), std::nullopt);
        QCOMPARE(next->listRegistrations().size(), 1);
    }

    // Everything but the secret in the file, the secret in the secret
    // store, and both back on the next load.
    void theRegistryRoundTripsWithItsSecretsInTheSecretStore()
    {
        const auto first = dispatcher();
        awaitTask(first->loadRegistrations());
        const WebhookRegistration a =
            *awaitTask(first->registerWebhook(QUrl(QStringLiteral("https://hooks.example.com/a/b?x=1")), {"message.read", "*"}, "s/1"));
        const WebhookRegistration b = *awaitTask(first->registerWebhook(QUrl(QStringLiteral("https://hooks.example.org/")), {}, ""));
        QVERIFY(awaitTask(first->setEnabled(b.id, false)));
        QVERIFY(awaitTask(first->setEnabled(b.id, false)));
        QCOMPARE(m_log->count(QStringLiteral("Webhook %1 disabled").arg(b.id)), 2);
        QVERIFY(!awaitTask(first->setEnabled(QStringLiteral("nobody"), true)));

        const QByteArray text = readFile(registryPath());
        QVERIFY(isPrivateFile(registryPath()));
        QVERIFY(text.contains("\"https:\\/\\/hooks.example.com\\/a\\/b?x=1\""));
        QVERIFY(text.contains("\n    {\n        \"createdAt\": \""));
        QVERIFY(!text.contains("secret") && !text.contains("s/1"));
        const QJsonArray stored = QJsonDocument::fromJson(text).array();
        QCOMPARE(stored.size(), 2);
        for (const QJsonValue &value : stored) {
            const QJsonObject object = value.toObject();
            QCOMPARE(object.keys(), (QStringList{"createdAt", "events", "id", "isEnabled", "url"}));
            QVERIFY(QRegularExpression(QString::fromUtf8("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                        .match(object.value(u"createdAt").toString())
                        .hasMatch());
        }
        QCOMPARE(storedSecret(QStringLiteral("webhook.secret.") + a.id), QStringLiteral("s/1"));
        QCOMPARE(storedSecret(QStringLiteral("webhook.secret.") + b.id), QString());

        const auto second = dispatcher();
        awaitTask(second->loadRegistrations());
        QVERIFY(m_log->contains(QStringLiteral("Loaded 2 webhook registration(s)")));
        QList<WebhookRegistration> expected{a, b};
        expected[1].isEnabled = false;
        for (WebhookRegistration &registration : expected)
            registration.createdAt = QDateTime::fromSecsSinceEpoch(registration.createdAt.toSecsSinceEpoch(), Qt::UTC);
        QList<WebhookRegistration> loaded = second->listRegistrations();
        // Made in the same second, the two may come back in either order.
        if (loaded.size() == 2 && loaded.at(0).id != a.id)
            loaded.swapItemsAt(0, 1);
        QCOMPARE(loaded, expected);

        QVERIFY(awaitTask(second->unregister(a.id)));
        QVERIFY(!awaitTask(second->unregister(a.id)));
        QCOMPARE(storedSecret(QStringLiteral("webhook.secret.") + a.id), std::nullopt);
        QVERIFY(awaitTask(second->unregister(b.id)));
        QCOMPARE(QJsonDocument::fromJson(readFile(registryPath())).array(), QJsonArray());
        const auto third = dispatcher();
        awaitTask(third->loadRegistrations());
        QVERIFY(m_log->contains(QStringLiteral("Loaded 0 webhook registration(s)")));
        QVERIFY(third->listRegistrations().isEmpty());
        QCOMPARE(third->lastError(), std::nullopt);
    }

    void aSecretLeftInTheFileMovesToTheSecretStore()
    {
        writeRegistry(registryText({entry("W1", "https://hooks.example.com/a", {"sync.error"}, true, QStringLiteral("s1")),
                                    entry("W2", "https://hooks.example.com/b", {"sync.error"}, true, std::nullopt)}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        const QList<WebhookRegistration> loaded = webhooks->listRegistrations();
        QCOMPARE(loaded.size(), 2);
        for (const WebhookRegistration &registration : loaded) {
            if (registration.id == u"W1") {
                QCOMPARE(registration.secret, QStringLiteral("s1"));
                QVERIFY(registration.isEnabled);
            } else {
                // No secret anywhere: never signed with a key nobody chose.
                QVERIFY(!registration.isEnabled);
            }
        }
        QVERIFY(m_log->contains(QStringLiteral("Webhook W2 has no stored secret — loaded disabled")));
        QVERIFY(awaitTask(webhooks->setEnabled(QStringLiteral("W1"), true)));
        QVERIFY(!readFile(registryPath()).contains("secret"));
        QCOMPARE(storedSecret(QStringLiteral("webhook.secret.W1")), QStringLiteral("s1"));
    }

    // A keyring still locked when the registry loads: the webhook waits
    // disabled, and a later save neither stores an empty secret over the
    // real one nor records it as turned off.
    void aSecretTheStoreCouldNotGiveIsNotOverwritten()
    {
        HeldSecretStore held{QString()};
        std::atomic<bool> locked = true;
        held.store->setHook([&locked](InMemorySecretStore::Operation operation, const SecretItemKey &)
                                -> std::optional<int32_t> {
            if (locked && operation == InMemorySecretStore::Operation::lookup)
                return SecretStatus::interactionNotAllowed;
            return std::nullopt;
        });
        writeRegistry(registryText({entry("W1", "https://hooks.example.com/a", {"x"}, true, std::nullopt),
                                    entry("W2", "https://hooks.example.com/b", {"x"}, false, std::nullopt)}));
        for (const char *id : {"W1", "W2"})
            storeSecret(QStringLiteral("webhook.secret.") + QLatin1String(id), QStringLiteral("real-") + QLatin1String(id));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        QCOMPARE(m_log->count(QStringLiteral("has no stored secret — loaded disabled")), 2);
        QVERIFY(!webhooks->listRegistrations().at(0).isEnabled);
        locked = false;
        QVERIFY(awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://hooks.example.com/new")), {"x"}, "s")));
        QVERIFY(awaitTask(webhooks->setEnabled(QStringLiteral("W2"), false)));
        // Switched on while its secret is unknown, it still signs nothing in
        // this run; the file keeps the choice.
        QVERIFY(awaitTask(webhooks->setEnabled(QStringLiteral("W1"), true)));
        for (const WebhookRegistration &registration : webhooks->listRegistrations())
            if (registration.id == QStringLiteral("W1"))
                QVERIFY(!registration.isEnabled);
        for (const char *id : {"W1", "W2"})
            QCOMPARE(storedSecret(QStringLiteral("webhook.secret.") + QLatin1String(id)), QStringLiteral("real-") + QLatin1String(id));

        const auto next = dispatcher();
        awaitTask(next->loadRegistrations());
        QHash<QString, WebhookRegistration> loaded;
        for (const WebhookRegistration &registration : next->listRegistrations())
            loaded.insert(registration.id, registration);
        QCOMPARE(loaded.size(), 3);
        QVERIFY(loaded.value(QStringLiteral("W1")).isEnabled);
        QCOMPARE(loaded.value(QStringLiteral("W1")).secret, QStringLiteral("real-W1"));
        QVERIFY(!loaded.value(QStringLiteral("W2")).isEnabled);
    }

    void aDamagedFileLoadsNothingAndIsKeptAsideBeforeTheNextSave_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QJsonObject good = entry("W1", "https://hooks.example.com/a", {"x"}, true, QStringLiteral("s"));
        QJsonObject fraction = entry("W2", "https://hooks.example.com/b", {"x"}, true, QStringLiteral("s"));
        fraction.insert(QStringLiteral("createdAt"), QStringLiteral("2025-03-01T09:30:00.500Z"));
        QJsonObject missing = good;
        missing.remove(QStringLiteral("isEnabled"));
        QJsonObject badURL = good;
        badURL.insert(QStringLiteral("url"), QStringLiteral("https://exa mple.com/"));
        QTest::newRow("fractions of a second") << registryText({good, fraction});
        QTest::newRow("a member missing") << registryText({good, missing});
        QTest::newRow("not a URL") << registryText({good, badURL});
        QTest::newRow("an object at the top") << QJsonDocument(good).toJson();
        QTest::newRow("not JSON") << QByteArray("[{");
    }

    void aDamagedFileLoadsNothingAndIsKeptAsideBeforeTheNextSave()
    {
        QFETCH(QByteArray, text);
        writeRegistry(text);
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        QVERIFY(webhooks->listRegistrations().isEmpty());
        QVERIFY(webhooks->lastError().has_value());
        QCOMPARE(m_log->count(QStringLiteral("Failed to load webhook registrations: "), QtCriticalMsg), 1);
        QVERIFY(awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://hooks.example.com/new")), {"x"}, "s")));
        QCOMPARE(readFile(registryPath() + QStringLiteral(".unreadable")), text);
        QVERIFY(isPrivateFile(registryPath() + QStringLiteral(".unreadable")));
        QCOMPARE(QJsonDocument::fromJson(readFile(registryPath())).array().size(), 1);
    }

    // The owner loads first; a change made before that replaces the file.
    void aChangeBeforeTheLoadReplacesTheFile()
    {
        writeRegistry(registryText({entry("W1", "https://hooks.example.com/a", {"x"}, true, QStringLiteral("s"))}));
        const auto webhooks = dispatcher();
        QVERIFY(awaitTask(webhooks->registerWebhook(QUrl(QStringLiteral("https://hooks.example.com/new")), {"x"}, "s")));
        const QJsonArray stored = QJsonDocument::fromJson(readFile(registryPath())).array();
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored.at(0).toObject().value(u"id").toString() != u"W1");
        QVERIFY(!QFileInfo::exists(registryPath() + QStringLiteral(".unreadable")));
    }

    // Changes overlap while the secret store is slow to answer: what one of
    // them removed stays removed, its secret included.
    void aSecretRemovedWhileASaveIsUnderWayStaysRemoved()
    {
        HeldSecretStore held(QStringLiteral("webhook.secret."));
        QList<QJsonObject> entries;
        for (int i = 0; i < 6; ++i) {
            entries.append(entry(QStringLiteral("W%1").arg(i), QStringLiteral("https://hooks.example.com/%1").arg(i),
                                 {"x"}, true, QStringLiteral("s%1").arg(i)));
        }
        writeRegistry(registryText(entries));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        orvane::Task<bool> disabling = webhooks->setEnabled(QStringLiteral("W0"), false);
        QTRY_COMPARE(held.waiting(), 1);
        std::vector<orvane::Task<bool>> removals;
        for (int i = 1; i < 6; ++i)
            removals.push_back(webhooks->unregister(QStringLiteral("W%1").arg(i)));
        held.release();
        QVERIFY(awaitTask(std::move(disabling)));
        for (orvane::Task<bool> &removal : removals)
            QVERIFY(awaitTask(std::move(removal)));
        QCOMPARE(storedSecret(QStringLiteral("webhook.secret.W0")), QStringLiteral("s0"));
        for (int i = 1; i < 6; ++i)
            QCOMPARE(storedSecret(QStringLiteral("webhook.secret.W%1").arg(i)), std::nullopt);
        const QJsonArray stored = QJsonDocument::fromJson(readFile(registryPath())).array();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value(u"isEnabled").toBool(), false);
    }

    void oneDispatchSendsTheSameSignedBodyToEveryMatchingTarget()
    {
        writeRegistry(registryText({entry("WA", hook("/a"), {"message.received", "message.sent"}, true, QStringLiteral("sa")),
                                    entry("WB", hook("/b"), {"message.received"}, true, QStringLiteral("sb")),
                                    entry("WC", hook("/a"), {"message.received"}, false, QStringLiteral("sc")),
                                    entry("WD", hook("/a"), {"Message.Received", "*"}, true, QStringLiteral("sd"))}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        const qsizetype before = m_server.requests().size();
        webhooks->dispatch(QStringLiteral("message.received"),
                           {{QStringLiteral("subject"), QStringLiteral("a/b é")}, {QStringLiteral("from"), "x@y.org"}});
        QTRY_COMPARE(m_log->count(QStringLiteral("Webhook delivered: ")), 2);
        QVERIFY(m_log->contains(QStringLiteral("Dispatching 'message.received' to 2 webhook(s), delivery: ")));
        const QList<QJsonObject> requests = m_server.requests().mid(before);
        QCOMPARE(requests.size(), 2);
        const QJsonObject &first = requests.at(0);
        const QJsonObject &second = requests.at(1);
        QCOMPARE(header(first, "x-delivery-id"), header(second, "x-delivery-id"));
        QVERIFY(upperUUID.match(header(first, "x-delivery-id")).hasMatch());
        QCOMPARE(first.value(u"body"), second.value(u"body"));
        const QByteArray body = first.value(u"body").toString().toUtf8();
        QVERIFY2(body.startsWith("{\"data\":{\"from\":\"x@y.org\",\"subject\":\"a\\/b é\"},\"deliveryID\":\""), body.constData());
        const QJsonObject parsed = QJsonDocument::fromJson(body).object();
        QCOMPARE(parsed.keys(), (QStringList{"data", "deliveryID", "event", "timestamp"}));
        QCOMPARE(parsed.value(u"deliveryID").toString(), header(first, "x-delivery-id"));
        QVERIFY(QRegularExpression(QString::fromUtf8("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(parsed.value(u"timestamp").toString())
                    .hasMatch());
        for (const QJsonObject &request : requests) {
            const bool toA = request.value(u"target").toString() == u"/a";
            QCOMPARE(request.value(u"method").toString(), QStringLiteral("POST"));
            QCOMPARE(header(request, "user-agent"), QStringLiteral("Orv"));
            QCOMPARE(header(request, "content-type"), QStringLiteral("application/json"));
            QCOMPARE(header(request, "x-event-type"), QStringLiteral("message.received"));
            const QString signature = header(request, "x-signature-256");
            QVERIFY(QRegularExpression(QStringLiteral("^sha256=[0-9a-f]{64}$")).match(signature).hasMatch());
            QVERIFY(pythonAcceptsSignature(body, toA ? QStringLiteral("sa") : QStringLiteral("sb"), signature));
            QVERIFY(!pythonAcceptsSignature(body, toA ? QStringLiteral("sb") : QStringLiteral("sa"), signature));
        }
        QVERIFY(m_log->contains(QStringLiteral("Webhook delivered: WB delivery=%1 status=299 attempt=1")
                                    .arg(header(first, "x-delivery-id"))));

        // One target; empty data is an empty object; nobody lists the third.
        webhooks->dispatch(QStringLiteral("message.sent"), {});
        webhooks->dispatch(QStringLiteral("sync.error"), {});
        QTRY_COMPARE(m_log->count(QStringLiteral("Webhook delivered: ")), 3);
        QVERIFY(deliverPostedEvents());
        const QList<QJsonObject> later = m_server.requests().mid(before + 2);
        QCOMPARE(later.size(), 1);
        QVERIFY(later.at(0).value(u"body").toString().startsWith(QString::fromUtf8("{\"data\":{},\"deliveryID\":\"")));
        QVERIFY(!m_log->contains(QStringLiteral("Dispatching 'sync.error'")));
    }

    void aFailingTargetGetsThreeAttemptsOneAndFourSecondsApart()
    {
        writeRegistry(registryText({entry("WF", hook("/fail"), {"sync.error"}, true, QStringLiteral("sf"))}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        const qsizetype before = requestsTo(QStringLiteral("/fail")).size();
        webhooks->dispatch(QStringLiteral("sync.error"), {{QStringLiteral("error"), QStringLiteral("offline")}});
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/fail")).size(), before + 1);
        QCOMPARE(m_clock->requestedSleeps().constLast(), std::chrono::nanoseconds(1s));
        QVERIFY(m_log->contains(QStringLiteral("Webhook delivery failed (attempt 1/3): HTTP 500. Retrying in 1.000000s")));
        m_clock->advance(1s);
        QTRY_COMPARE(m_clock->requestedSleeps().size(), 2);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/fail")).size(), before + 2);
        QCOMPARE(m_clock->requestedSleeps().constLast(), std::chrono::nanoseconds(4s));
        QVERIFY(m_log->contains(QStringLiteral("Webhook delivery failed (attempt 2/3): HTTP 500. Retrying in 4.000000s")));
        m_clock->advance(4s);
        QTRY_VERIFY(m_log->contains(QStringLiteral("Webhook delivery permanently failed: WF delivery=")));
        const QList<QJsonObject> attempts = requestsTo(QStringLiteral("/fail")).mid(before);
        QCOMPARE(attempts.size(), 3);
        const QString deliveryID = header(attempts.at(0), "x-delivery-id");
        QVERIFY(m_log->contains(
            QStringLiteral("Webhook delivery permanently failed: WF delivery=%1 error=HTTP 500").arg(deliveryID)));
        for (const QJsonObject &attempt : attempts) {
            QCOMPARE(header(attempt, "x-delivery-id"), deliveryID);
            QCOMPARE(attempt.value(u"body"), attempts.at(0).value(u"body"));
            QCOMPARE(header(attempt, "x-signature-256"), header(attempts.at(0), "x-signature-256"));
        }
        QCOMPARE(m_clock->requestedSleeps().size(), 2);
    }

    void aRedirectFailsAndItsLocationIsNeverFetched()
    {
        writeRegistry(registryText({entry("WM", hook("/moved"), {"message.read"}, true, QStringLiteral("sm"))}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        webhooks->dispatch(QStringLiteral("message.read"), {});
        for (const auto wait : {1s, 4s}) {
            QTRY_COMPARE(m_clock->sleeperCount(), 1);
            m_clock->advance(wait);
        }
        QTRY_VERIFY(m_log->contains(QStringLiteral("Webhook delivery permanently failed: WM delivery=")));
        QVERIFY(m_log->contains(QStringLiteral("Webhook delivery failed (attempt 1/3): HTTP 302. Retrying in 1.000000s")));
        QVERIFY(m_log->contains(QStringLiteral("error=HTTP 302")));
        QVERIFY(requestsTo(QStringLiteral("/target")).isEmpty());
    }

    // The answer's body is never used: a receiver that sends a huge one
    // must not make the program hold it.
    void aHugeAnswerIsReadWithoutBeingKept()
    {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("AddressSanitizer keeps freed memory in quarantine (256 MB by default), so the peak tells nothing of "
              "what the delivery holds");
#endif
#endif
        writeRegistry(registryText({entry("WL", hook("/large"), {"message.read"}, true, QStringLiteral("sl"))}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        QVERIFY(resetResidentPeak());
        const qint64 before = residentKilobytes("VmRSS:");
        webhooks->dispatch(QStringLiteral("message.read"), {});
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Webhook delivered: WL delivery=")), 60000);
        const qint64 grown = residentKilobytes("VmHWM:") - before;
        QVERIFY2(grown * 1024 < largeAnswerBytes / 4, qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
    }

    // No HTTP answer at all: the client's own description, logged, then the
    // retry line with the same text.
    void aTransportFailureIsLoggedAndRetried()
    {
        const QString closed = QStringLiteral("https://127.0.0.1:%1/x").arg(closedLoopbackPort());
        writeRegistry(registryText({entry("WT", closed, {"sync.error"}, true, QStringLiteral("st"))}));
        const auto webhooks = dispatcher();
        awaitTask(webhooks->loadRegistrations());
        webhooks->dispatch(QStringLiteral("sync.error"), {});
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        const QStringList unhandled = m_log->matching(QStringLiteral("Unhandled error in WebhookDispatcher: "));
        QCOMPARE(unhandled.size(), 1);
        const QString description = unhandled.constFirst().section(QStringLiteral(": "), 1);
        QVERIFY(!description.isEmpty());
        QVERIFY(m_log->contains(
            QStringLiteral("Webhook delivery failed (attempt 1/3): %1. Retrying in 1.000000s").arg(description)));
        for (const auto wait : {1s, 4s}) {
            QTRY_COMPARE(m_clock->sleeperCount(), 1);
            m_clock->advance(wait);
        }
        QTRY_VERIFY(m_log->contains(QStringLiteral("Webhook delivery permanently failed: WT delivery=")));
        QCOMPARE(m_log->count(QStringLiteral("Unhandled error in WebhookDispatcher: ")), 3);
    }
};

ORVANE_TEST_CLASS(WebhookDispatcherTests)
#include "WebhookDispatcherTests.moc"
