/*
 * Looks the user's addresses up for known breaches, one after another, and keeps what it finds in
 * two places: the domain set that later scans consult, and rows in breach_alerts. Every address
 * has its own try block, so a failure costs that address alone. The count is summed over the run
 * and announced in a single notification at the end.
 */
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneNetwork/Breach/HIBPClient.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <chrono>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcSentinel, "SecuritySentinel")

constexpr std::chrono::milliseconds kPauseBetweenAddresses{1500};

// A compact JSON array of strings as the stored alerts have always held
// it: no spaces, "/" written as "\/", other characters as UTF-8.
QString compactStringArray(const QStringList &items)
{
    return QString::fromUtf8(json::encode(items, {.escapedSlashes = true}));
}

} // namespace

orvane::Task<> SecuritySentinel::checkAllAccounts(QStringList emails, QString apiKey)
{
    // Without a key the run ends before any request, and no notification is posted.
    if (apiKey.isEmpty()) {
        qCCritical(lcSentinel, "HIBP API key not configured \u2014 skipping breach check");
        co_return;
    }
    // Whole seconds in UTC, one stamp for every row of the run.
    const QString checkedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString last = emails.isEmpty() ? QString() : emails.last();
    qint64 total = 0;
    for (const QString &email : std::as_const(emails)) {
        try {
            const QList<BreachRecord> breaches = co_await m_breachClient->checkAccount(email, apiKey);
            if (!breaches.isEmpty()) {
                qCInfo(lcSentinel, "HIBP: %ld breach(es) found for %s", long(breaches.size()),
                       qUtf8Printable(privateValue(email)));
                // Counted before the write, and counted again on later runs even when the row
                // already exists: addresses with 2, 0 and 1 breaches give 3.
                total += breaches.size();
                for (const BreachRecord &breach : breaches) {
                    // A breach may name no domain. An empty entry would make checkBreachedDomain()
                    // match senders whose address has an empty domain.
                    if (!breach.domain.isEmpty())
                        m_breachedDomains.insert(breach.domain.toLower());
                }
                co_await m_database->write([email, breaches, checkedAt](DatabaseConnection &db) {
                    for (const BreachRecord &breach : breaches)
                        db.execute(u"INSERT OR IGNORE INTO breach_alerts (id, email, breachName, breachTitle, "
                                   "breachDomain, breachDate, dataClasses, isVerified, isSensitive, checkedAt, "
                                   "dismissed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"_s,
                                   {email + u"_"_s + breach.name, email, breach.name, breach.title, breach.domain,
                                    breach.breachDate, compactStringArray(breach.dataClasses),
                                    qint64(breach.isVerified ? 1 : 0), qint64(breach.isSensitive ? 1 : 0), checkedAt});
                });
            }
            // Spaces the lookups beyond the client's own spacing; a failed
            // address and the last one need no pause.
            if (email != last)
                co_await m_clock->sleep(kPauseBetweenAddresses);
        } catch (...) {
            qCCritical(lcSentinel, "HIBP check failed for %s: %s", qUtf8Printable(privateValue(email)),
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
    }
    if (total > 0) {
        qCInfo(lcSentinel, "HIBP: total %ld breach(es) detected across %ld account(s)", long(total),
               long(emails.size()));
        // Posted once, after the last address, so listeners hear of the run as a whole.
        m_notifications->post(orvBreachDetected, {}, {{u"breachCount"_s, total}});
    } else {
        qCInfo(lcSentinel, "HIBP: no breaches found for %ld account(s)", long(emails.size()));
    }
}

} // namespace orvane
