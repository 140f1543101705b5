#pragma once

#include <QMap>
#include <QString>

#include <memory>

namespace orvane {

// The usage-analytics client behind Analytics. The Linux form
// (LocalUsageAnalyticsClient) writes signals to the local log and sends
// nothing anywhere.
class UsageAnalyticsClient {
public:
    virtual ~UsageAnalyticsClient() = default;
    virtual void initialize(const QString &appID) = 0;
    virtual void sendSignal(const QString &name, const QMap<QString, QString> &parameters) = 0;
};

class LocalUsageAnalyticsClient final : public UsageAnalyticsClient {
public:
    void initialize(const QString &appID) override;
    void sendSignal(const QString &name, const QMap<QString, QString> &parameters) override;
};

// Usage signals, each sent only while the user allows analytics (read anew
// for every signal, so withdrawing consent stops the next one) and only when
// the program carries an analytics application identifier. Nothing is queued
// while consent is off. Callable from any thread.
namespace Analytics {

// Initialises the client with the application identifier; does nothing
// without one. Does not look at the consent.
void configure();
void signal(const QString &name, const QMap<QString, QString> &parameters = {});

void appLaunched();
void accountAdded(const QString &provider);
void composeSent();
void searchUsed();
void featureUsed(const QString &feature);
void errorOccurred(const QString &domain, qint64 code);

// The client in use; a LocalUsageAnalyticsClient unless replaced.
void setClient(std::shared_ptr<UsageAnalyticsClient> client);

// Tests only: the identifier normally comes from the build
// (ORVANE_ANALYTICS_APP_ID, empty by default).
void setAppIDForTesting(const QString &appID);

} // namespace Analytics
} // namespace orvane
