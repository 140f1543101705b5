// The engine's sender screener and bundle patterns.

#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Rules/SenderDomain.h"

#include "OrvaneCore/Settings/StructuredSetting.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"

#include <QJsonObject>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

QList<ScreenerEntry> latestFirst(QList<ScreenerEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const ScreenerEntry &a, const ScreenerEntry &b) {
        return a.firstMessageDate > b.firstMessageDate;
    });
    return entries;
}

} // namespace

// --- Screener

AutomationEngine::ScreenerVerdict AutomationEngine::screenMessage(const MessageEnvelope &message)
{
    const QString sender = message.fromAddress.toLower();
    if (m_approvedSenders.contains(sender) || m_knownSenders.contains(sender))
        return ScreenerVerdict::allowed;
    if (m_blockedSenders.contains(sender))
        return ScreenerVerdict::blocked;
    const auto found = m_screenerQueue.constFind(sender);
    if (found == m_screenerQueue.cend()) {
        m_screenerQueue.insert(sender, ScreenerEntry{newRuleIdentifier(), sender, message.fromName, senderDomainOf(sender),
                                                     message.date, 1, message.subject, std::nullopt, std::nullopt});
    } else {
        ScreenerEntry next = found.value();
        next.messageCount += 1;
        if (!next.senderName)
            next.senderName = message.fromName;
        if (!next.sampleSubject)
            next.sampleSubject = message.subject;
        m_screenerQueue.insert(sender, std::move(next));
    }
    return ScreenerVerdict::pendingScreening;
}

QList<ScreenerEntry> AutomationEngine::pendingScreenerEntries() const
{
    QList<ScreenerEntry> pending;
    for (const ScreenerEntry &entry : m_screenerQueue)
        if (!entry.decision)
            pending.append(entry);
    return latestFirst(std::move(pending));
}

QList<ScreenerEntry> AutomationEngine::allScreenerEntries() const
{
    return latestFirst(m_screenerQueue.values());
}

void AutomationEngine::processScreenerDecision(const QString &senderEmail, ScreenerEntry::ScreenerDecision decision)
{
    const QString key = senderEmail.toLower();
    const auto found = m_screenerQueue.find(key);
    if (found != m_screenerQueue.end()) {
        found->decision = decision;
        found->decidedAt = QDateTime::currentDateTimeUtc();
    }
    switch (decision) {
    case ScreenerEntry::ScreenerDecision::approve:
        m_approvedSenders.insert(key);
        m_knownSenders.insert(key);
        break;
    case ScreenerEntry::ScreenerDecision::reject:
        m_knownSenders.insert(key);
        break;
    case ScreenerEntry::ScreenerDecision::block:
        m_blockedSenders.insert(key);
        break;
    }
}

void AutomationEngine::loadScreenerData(QSet<QString> known, QSet<QString> approved, QSet<QString> blocked,
                                        QList<ScreenerEntry> queue)
{
    m_knownSenders = std::move(known);
    m_approvedSenders = std::move(approved);
    m_blockedSenders = std::move(blocked);
    for (ScreenerEntry &entry : queue)
        m_screenerQueue.insert(entry.senderEmail, std::move(entry));
}

// --- Bundles

const QList<BundleInfo> &AutomationEngine::defaultBundles()
{
    static const QList<BundleInfo> bundles{
        {u"newsletters"_s, u"Newsletters"_s, u"newspaper.fill"_s, u"#7E9FE0"_s, 0},
        {u"receipts"_s, u"Receipts"_s, u"creditcard.fill"_s, u"#6EC6A0"_s, 0},
        {u"social"_s, u"Social"_s, u"person.2.fill"_s, u"#F4856A"_s, 0},
        {u"updates"_s, u"Updates"_s, u"bell.fill"_s, u"#F5B85A"_s, 0},
        {u"forums"_s, u"Forums"_s, u"bubble.left.and.bubble.right.fill"_s, u"#5BBFCF"_s, 0},
    };
    return bundles;
}

void AutomationEngine::readStoredBundlePatterns()
{
    // Anything but an object of texts leaves the map empty.
    const std::optional<QJsonValue> stored = StructuredSetting(bundlePatternsDefaultsKey(), nullptr).read();
    if (!stored || !stored->isObject())
        return;
    const QJsonObject object = stored->toObject();
    QMap<QString, QString> patterns;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return;
        patterns.insert(it.key(), it.value().toString());
    }
    m_bundlePatterns = std::move(patterns);
}

void AutomationEngine::persistBundlePatterns()
{
    QJsonObject object;
    for (auto it = m_bundlePatterns.cbegin(); it != m_bundlePatterns.cend(); ++it)
        object.insert(it.key(), it.value());
    StructuredSetting(bundlePatternsDefaultsKey(), nullptr).write(object);
    UserDefaultsBackup::backupNow();
}

void AutomationEngine::setBundlePattern(const QString &senderOrDomain, const QString &bundleID)
{
    m_bundlePatterns.insert(senderOrDomain.toLower(), bundleID);
    persistBundlePatterns();
}

void AutomationEngine::removeBundlePattern(const QString &senderOrDomain)
{
    m_bundlePatterns.remove(senderOrDomain.toLower());
    persistBundlePatterns();
}

void AutomationEngine::loadBundlePatterns(QMap<QString, QString> patterns)
{
    m_bundlePatterns = std::move(patterns);
    persistBundlePatterns();
}

std::optional<QString> AutomationEngine::assignBundle(const MessageEnvelope &message)
{
    return assignBundle(message.fromAddress);
}

std::optional<QString> AutomationEngine::assignBundle(const QString &senderAddress)
{
    const QString address = senderAddress.toLower();
    if (const auto found = m_bundlePatterns.constFind(address); found != m_bundlePatterns.cend())
        return found.value();
    if (const auto found = m_bundlePatterns.constFind(senderDomainOf(address)); found != m_bundlePatterns.cend())
        return found.value();
    return std::nullopt;
}

QList<BundleInfo> AutomationEngine::allBundles() const
{
    QMap<QString, qint64> counts;
    for (const QString &bundleID : m_bundlePatterns)
        counts[bundleID] += 1;
    QList<BundleInfo> bundles;
    QSet<QString> defaults;
    for (BundleInfo bundle : defaultBundles()) {
        bundle.patternCount = counts.value(bundle.id, 0);
        defaults.insert(bundle.id);
        bundles.append(std::move(bundle));
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (!defaults.contains(it.key()))
            bundles.append({it.key(), it.key(), u"folder.fill"_s, u"#9EA8B8"_s, it.value()});
    return bundles;
}

QStringList AutomationEngine::patternsForBundle(const QString &bundleID) const
{
    // The map's keys are already in ascending order.
    QStringList keys;
    for (auto it = m_bundlePatterns.cbegin(); it != m_bundlePatterns.cend(); ++it)
        if (it.value() == bundleID)
            keys.append(it.key());
    return keys;
}

} // namespace orvane
