#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

namespace orvane {

namespace {

using namespace Qt::StringLiterals;

// Where an earlier set-up could leave the lookup key in the plain settings
// file. The key is a secret: it is only ever read from the secret store.
const QString kSettingsAPIKey = u"orvane.hibp.apiKey"_s;

constexpr qint64 kDaysBetweenChecks = 7;

// Moves a key found in the settings file into the secret store, once, and
// removes it from the file. A key already in the store wins. When the store
// refuses the key, the file keeps it so nothing is lost.
orvane::Task<> moveSettingsKeyIntoSecretStore()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.hasStoredValue(kSettingsAPIKey))
        co_return;
    const std::optional<QString> fromSettings = defaults.stringValue(kSettingsAPIKey);
    if (fromSettings && !fromSettings->isEmpty()) {
        bool stored = false;
        try {
            stored = !(co_await KeychainManager::shared().loadString(SecuritySentinel::breachAPIKeyItem())).isEmpty();
        } catch (...) {
        }
        if (!stored) {
            try {
                co_await KeychainManager::shared().save(SecuritySentinel::breachAPIKeyItem(), *fromSettings);
            } catch (...) {
                qCCritical(lcAppState).noquote()
                    << u"Could not move the breach-lookup key into the secret store: %1"_s.arg(
                           errorDescription(std::current_exception()));
                co_return;
            }
        }
    }
    defaults.remove(kSettingsAPIKey);
    defaults.synchronize();
    qCInfo(lcAppState).noquote() << u"Moved the breach-lookup key out of the settings file into the secret store"_s;
}

} // namespace

orvane::Task<> AppState::scheduleBreachCheck()
{
    const QPointer<AppState> guard(this);
    co_await moveSettingsKeyIntoSecretStore();
    if (!guard)
        co_return;

    UserDefaults &defaults = UserDefaults::standard();
    const auto now = [this]() {
        return m_recoveryServices->now ? m_recoveryServices->now() : QDateTime::currentDateTime();
    };
    if (const std::optional<QDateTime> lastCheck = defaults.dateValue(SecuritySentinel::breachLastCheckDateKey())) {
        const qint64 days = wholeDaysElapsed(*lastCheck, now());
        if (days < kDaysBetweenChecks) {
            qCInfo(lcAppState).noquote()
                << u"HIBP: last check was %1 day(s) ago — skipping (weekly)"_s.arg(days);
            co_return;
        }
    }

    QString apiKey;
    try {
        apiKey = co_await KeychainManager::shared().loadString(SecuritySentinel::breachAPIKeyItem());
    } catch (...) {
        // No item, or one that cannot be read: no key.
    }
    if (!guard)
        co_return;
    if (apiKey.isEmpty()) {
        qCInfo(lcAppState).noquote()
            << u"HIBP: no API key configured at %1 — skipping breach check"_s.arg(SecuritySentinel::breachAPIKeyItem());
        co_return;
    }

    QStringList addresses;
    for (const Account &account : std::as_const(m_parts->roster.accounts())) {
        if (account.isEnabled)
            addresses.append(account.email);
    }
    if (addresses.isEmpty()) {
        qCInfo(lcAppState).noquote() << u"HIBP: no enabled accounts — skipping breach check"_s;
        co_return;
    }
    const std::shared_ptr<SecuritySentinel> sentinel = m_recoveryServices->breachSentinel;
    if (!sentinel) {
        qCInfo(lcAppState).noquote() << u"HIBP: no breach lookup installed — skipping breach check"_s;
        co_return;
    }

    qCInfo(lcAppState).noquote()
        << u"HIBP: starting weekly breach check for %1 account(s)"_s.arg(addresses.size());
    co_await sentinel->checkAllAccounts(addresses, apiKey);
    if (!guard)
        co_return;
    defaults.set(SecuritySentinel::breachLastCheckDateKey(), now());
    qCInfo(lcAppState).noquote() << u"HIBP: weekly breach check complete"_s;
    co_await refreshBreachAlertCount();
}

orvane::Task<> AppState::refreshBreachAlertCount()
{
    const QPointer<AppState> guard(this);
    qint64 count = 0;
    std::exception_ptr failure;
    try {
        count = co_await m_database.read([](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT COUNT(*) FROM breach_alerts WHERE dismissed = 0"_s).value_or(0);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        qCCritical(lcAppState).noquote()
            << u"Failed to refresh breach alert count: %1"_s.arg(errorDescription(failure));
        updateBreachAlertCount(0);
        co_return;
    }
    updateBreachAlertCount(count);
    qCInfo(lcAppState).noquote() << u"Breach alert count: %1"_s.arg(count);
}

} // namespace orvane
