/*
 * Lets a usage signal through only with consent and an application identifier, then hands it to a
 * replaceable client; the built-in client just writes to the log. The named event functions build
 * their parameters and go through signal(), so both checks sit in one place. A single process-wide
 * state holds the identifier and the client behind a mutex.
 */
#include "OrvaneCore/Consent/Analytics.h"

#include "OrvaneCore/App/BuildProvenance.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Logging/Log.h"

#include <mutex>

#ifndef ORVANE_ANALYTICS_APP_ID
#define ORVANE_ANALYTICS_APP_ID ""
#endif

namespace orvane {

ORVANE_LOG_CATEGORY(lcAnalytics, "Analytics")

void LocalUsageAnalyticsClient::initialize(const QString &)
{
    qCInfo(lcAnalytics) << "Usage signals are kept in the local log; nothing is sent";
}

void LocalUsageAnalyticsClient::sendSignal(const QString &name, const QMap<QString, QString> &parameters)
{
    QStringList rendered;
    // QMap iterates in key order, so a signal's parameters are logged in a stable order. Keys
    // appear as they are; values go through privateValue() first.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        rendered << it.key() + QLatin1Char('=') + privateValue(it.value());
    qCInfo(lcAnalytics).noquote() << "Signal" << name << rendered.join(QStringLiteral(", "));
}

namespace Analytics {

namespace {
struct State {
    // Guards appID and client. The consent object is constant and is used without it.
    std::mutex lock;
    // Read anew for every signal; it keeps nothing of its own.
    const EULAManager consent{};
    QString appID = QStringLiteral(ORVANE_ANALYTICS_APP_ID);
    std::shared_ptr<UsageAnalyticsClient> client = std::make_shared<LocalUsageAnalyticsClient>();
};

State &state()
{
    static State instance;
    return instance;
}

QString appID()
{
    std::lock_guard guard(state().lock);
    return state().appID;
}

std::shared_ptr<UsageAnalyticsClient> client()
{
    // The returned copy shares ownership, so a client replaced by setClient() stays alive until a
    // call already running on it returns. Callers use it after the lock is released, so a client
    // may be entered by several threads at once.
    std::lock_guard guard(state().lock);
    return state().client;
}
} // namespace

void configure()
{
    const QString id = appID();
    if (id.isEmpty())
        return;
    // Initialises the client in place at this moment. setClient() does not initialise a
    // replacement, so a client that needs the identifier has to be set before configure().
    client()->initialize(id);
}

void signal(const QString &name, const QMap<QString, QString> &parameters)
{
    if (!state().consent.isAnalyticsEnabled())
        return;
    if (appID().isEmpty())
        return;
    client()->sendSignal(name, parameters);
}

void appLaunched()
{
    signal(QStringLiteral("app.launched"),
           {{QStringLiteral("build"), BuildProvenance::gitCommit()},
            {QStringLiteral("dirty"), BuildProvenance::isDirty() ? QStringLiteral("true") : QStringLiteral("false")}});
}

void accountAdded(const QString &provider)
{
    signal(QStringLiteral("account.added"), {{QStringLiteral("provider"), provider}});
}

void composeSent()
{
    signal(QStringLiteral("compose.sent"));
}

void searchUsed()
{
    signal(QStringLiteral("search.used"));
}

void featureUsed(const QString &feature)
{
    signal(QStringLiteral("feature.used"), {{QStringLiteral("feature"), feature}});
}

void errorOccurred(const QString &domain, qint64 code)
{
    signal(QStringLiteral("error.occurred"),
           {{QStringLiteral("domain"), domain}, {QStringLiteral("code"), QString::number(code)}});
}

void setClient(std::shared_ptr<UsageAnalyticsClient> newClient)
{
    // Null is swapped for the default here, which lets configure() and signal() use client()
    // without a null check.
    if (!newClient)
        newClient = std::make_shared<LocalUsageAnalyticsClient>();
    std::lock_guard guard(state().lock);
    state().client = std::move(newClient);
}

void setAppIDForTesting(const QString &id)
{
    std::lock_guard guard(state().lock);
    state().appID = id;
}

} // namespace Analytics
} // namespace orvane
