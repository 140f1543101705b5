#pragma once

#include "HttpsFakeServer.h"

#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"
#include "OrvaneNetwork/Breach/HIBPClient.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <memory>

namespace orvane::test {

// A clock on which time moves only by the waits asked of it, each over at
// once: the client's spacing and the sentinel's pauses keep their order
// without holding the suite up. Every asked duration is recorded.
class InstantClock final : public net::ContinuousClock {
public:
    Instant now() const override { return m_now; }
    orvane::Task<> sleep(Duration duration, CancellationToken token = {}) override
    {
        requested.append(duration);
        token.throwIfCancelled();
        if (duration > Duration::zero())
            m_now += duration;
        co_return;
    }
    QList<Duration> requested;

private:
    Instant m_now{};
};

// The breach-lookup service's stand-in (https_fake.py, one route per
// address) and a real client that asks it.
class BreachService {
public:
    static inline const QString breachPath = QStringLiteral("/api/v3/breachedaccount/");

    static QJsonObject answer(int status, const QString &body = {}, const QJsonObject &headers = {})
    {
        return QJsonObject{{QStringLiteral("status"), status},
                           {QStringLiteral("body"), body},
                           {QStringLiteral("headers"), headers}};
    }

    // One service record in the service's own JSON form.
    static QJsonObject breach(const QString &name, const QString &domain,
                              const QStringList &dataClasses = {QStringLiteral("Email addresses")})
    {
        return QJsonObject{{QStringLiteral("Name"), name},
                           {QStringLiteral("Title"), name + QStringLiteral(" breach")},
                           {QStringLiteral("Domain"), domain},
                           {QStringLiteral("BreachDate"), QStringLiteral("2019-05-01")},
                           {QStringLiteral("DataClasses"), QJsonArray::fromStringList(dataClasses)},
                           {QStringLiteral("IsVerified"), true},
                           {QStringLiteral("IsSensitive"), false}};
    }

    static QJsonObject found(const QJsonArray &breaches)
    {
        return answer(200, QString::fromUtf8(QJsonDocument(breaches).toJson(QJsonDocument::Compact)));
    }

    // `answers`: address -> the answers its route plays in turn.
    bool start(const QJsonObject &answers, QString *error)
    {
        QJsonObject routes;
        for (auto it = answers.begin(); it != answers.end(); ++it)
            routes.insert(breachPath + QString::fromLatin1(HIBPClient::encodedPathSegment(it.key())), it.value());
        if (!server.start(routes, error))
            return false;
        audit->initialize();
        HIBPClient::Options options;
        options.serviceHost = QStringLiteral("localhost:%1").arg(server.port());
        options.tls = server.trustingConfiguration();
        options.clock = clientClock;
        options.auditLog = audit.get();
        client = std::make_unique<HIBPClient>(options);
        return true;
    }

    std::shared_ptr<SecuritySentinel> makeSentinel(NotificationCenter *notifications = nullptr)
    {
        SecuritySentinel::Options options;
        options.breachClient = client.get();
        options.clock = sentinelClock;
        options.notifications = notifications;
        return std::make_shared<SecuritySentinel>(DatabaseManager::shared(), options);
    }

    // The addresses looked up, in order, and the key each request carried.
    QStringList lookedUp() const
    {
        QStringList addresses;
        for (const QJsonObject &request : server.requests()) {
            const QString target = request.value(QStringLiteral("target")).toString();
            addresses.append(QUrl::fromPercentEncoding(target.mid(breachPath.size()).section(QLatin1Char('?'), 0, 0).toUtf8()));
        }
        return addresses;
    }
    QStringList keys() const
    {
        QStringList result;
        for (const QJsonObject &request : server.requests())
            result.append(request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("hibp-api-key")).toString());
        return result;
    }

    HttpsFakeServer server;
    std::shared_ptr<InstantClock> clientClock = std::make_shared<InstantClock>();
    std::shared_ptr<InstantClock> sentinelClock = std::make_shared<InstantClock>();
    std::unique_ptr<SecurityAuditLog> audit = std::make_unique<SecurityAuditLog>();
    std::unique_ptr<HIBPClient> client;
};

} // namespace orvane::test
