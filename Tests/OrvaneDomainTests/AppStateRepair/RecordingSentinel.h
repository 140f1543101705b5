#pragma once

#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneDomain/App/RecoveryServices.h"

#include <QList>
#include <QStringList>

namespace orvane::test {

// Records each breach lookup and, as the sentinel does, stores one alert
// per address looked up.
class RecordingSentinel : public BreachCheckSentinel {
public:
    QList<QStringList> calls;
    QStringList keys;

    orvane::Task<> checkAllAccounts(QStringList emails, QString apiKey) override
    {
        calls.append(emails);
        keys.append(apiKey);
        co_await DatabaseManager::shared().write([emails](DatabaseConnection &db) {
            for (const QString &email : emails)
                db.execute(QStringLiteral("INSERT OR IGNORE INTO breach_alerts (id, email, breachName, checkedAt, "
                                          "dismissed) VALUES (?, ?, 'Example', '2026-01-01T00:00:00Z', 0)"),
                           {email + QStringLiteral("_Example"), email});
        });
    }
};

} // namespace orvane::test
