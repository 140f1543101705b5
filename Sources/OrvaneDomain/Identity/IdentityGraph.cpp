/*
 * Turns recorded messages into contacts and answers questions about them. Each message updates its
 * address's contact, files the address under its domain unless that is free mail, and then tries
 * to place it in a cluster that already exists. Strength is worked out from a contact's counts and
 * dates against the clock: queries by address compute it afresh, while the copy held in a cluster
 * is set when the cluster is made or loaded and renewed by recordReply. Enrichment is the one
 * operation that suspends, so it looks up its entries again after the wait.
 */
#include "OrvaneDomain/Identity/IdentityGraph.h"

#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"

#include <QChar>
#include <QTimeZone>

#include <algorithm>

namespace orvane {

namespace {

// Keeps fractions and the sign: 36 hours are 129,600,000 ms, which gives 1.5, and a `to` earlier
// than `from` gives a negative number.
double daysBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0 / 86400.0;
}

// First letter of each word upper case, the others lower case; words are
// split by white space.
QString capitalized(const QString &text)
{
    // Works on code points so that a surrogate pair is never cut in two. Only white space starts a
    // word, so "acme-tools" becomes "Acme-tools".
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    const QList<uint> codePoints = text.toUcs4();
    for (const uint unit : codePoints) {
        const char32_t codePoint = unit;
        const QString character = QString::fromUcs4(&codePoint, 1);
        if (QChar::isSpace(codePoint)) {
            result += character;
            atWordStart = true;
        } else {
            result += atWordStart ? character.toUpper() : character.toLower();
            atWordStart = false;
        }
    }
    return result;
}

template<typename T>
void fillMissing(std::optional<T> &field, const std::optional<T> &source)
{
    // An optional holding an empty string counts as filled and is left alone.
    if (!field && source)
        field = source;
}

} // namespace

QDateTime IdentityGraph::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// The clock is kept by reference and must outlive the graph; the enrichment service is shared and
// may be null.
IdentityGraph::IdentityGraph(const DateProvider &clock, std::shared_ptr<ContactEnrichmentService> enrichment)
    : m_clock(clock), m_enrichment(std::move(enrichment))
{
}

// Looks the address up exactly as given, so callers bring it to key form first. The pointer leads
// into the hash: use it at once and do not keep it across an insertion or a wait.
const IdentityContact *IdentityGraph::contactFor(const QString &email) const
{
    const auto found = m_contacts.constFind(email);
    return found == m_contacts.cend() ? nullptr : &*found;
}

void IdentityGraph::recordContact(const QString &email, const std::optional<QString> &name, const QString &accountID,
                                  MessageDirection direction, const QDateTime &date)
{
    const QString address = ContactEnrichmentService::normalizedEmail(email);
    if (address.isEmpty() || !address.contains(u'@'))
        return;

    const bool sent = direction == MessageDirection::sent;
    const auto found = m_contacts.find(address);
    if (found == m_contacts.end()) {
        m_contacts.insert(address, IdentityContact{.email = address,
                                                   .accountID = accountID,
                                                   .name = name,
                                                   .firstSeen = date,
                                                   .lastSeen = date,
                                                   .messagesSent = sent ? 1 : 0,
                                                   .messagesReceived = sent ? 0 : 1});
    } else {
        IdentityContact &contact = *found;
        // Messages may be recorded out of date order; taking the later date keeps an old message
        // from moving lastSeen back.
        contact.lastSeen = std::max(contact.lastSeen, date);
        // A stored name, even an empty one, is never replaced.
        if (name && !name->isEmpty() && !contact.name)
            contact.name = name;
        if (sent)
            ++contact.messagesSent;
        else
            ++contact.messagesReceived;
    }

    const QString domain = extractDomain(address);
    if (!isFreemailDomain(domain))
        m_companyDomains[domain].insert(address);

    // Comes last because it reads the contact's name, which must be stored by then.
    mergeIntoCluster(address);
}

IdentityGraph::RelationshipStrength IdentityGraph::computeRelationshipStrength(const IdentityContact *contact) const
{
    // Covers an unknown address as well as a contact with no messages, so callers can pass the
    // result of contactFor unchecked.
    if (!contact || contact->totalMessages() <= 0)
        return RelationshipStrength::zero;
    const QDateTime now = m_clock.now();

    // Twenty or more messages a month count as frequent.
    const double daysKnown = std::max(1.0, daysBetween(contact->firstSeen, now));
    const double monthsKnown = daysKnown / 30.0;
    // The one-day floor above bounds the rate for new contacts: one message on the first day is 1
    // / (1/30) = 30 a month, 30 / 20 = 1.5, capped at 1.
    const float messageFrequency = float(std::min(1.0, double(contact->totalMessages()) / monthsKnown / 20.0));

    // Ninety days of silence count as none; a date ahead of the clock is
    // not clamped here, only the score is.
    const float daysSinceLast = float(daysBetween(contact->lastSeen, now));
    const float recency = std::max(0.0f, 1.0f - daysSinceLast / 90.0f);

    const float sent = float(contact->messagesSent);
    const float received = float(contact->messagesReceived);
    // The smaller count over the larger: 10 sent and 2 received give 0.2, and traffic in one
    // direction only gives 0.
    const float mutuality = sent + received > 0 ? std::min(sent, received) / std::max(sent, received) : 0.0f;

    // The weights add up to 1. Known for 60 days, 20 sent and 10 received, last seen 9 days ago:
    // frequency 30 / 2 / 20 = 0.75, recency 0.9, mutuality 0.5, so the score is 0.2625 + 0.315 +
    // 0.15 = 0.7275.
    const float score = std::min(1.0f, (0.35f * messageFrequency + 0.35f * recency) + 0.3f * mutuality);
    return {.score = score, .messageFrequency = messageFrequency, .recency = recency, .mutuality = mutuality};
}

void IdentityGraph::refreshClusterStrength(const QString &email)
{
    const auto mapped = m_emailToCluster.constFind(email);
    if (mapped == m_emailToCluster.cend())
        return;
    const auto found = m_clusters.find(*mapped);
    if (found == m_clusters.end())
        return;
    // The primary address stands for the person; the others do not count.
    found->strength = computeRelationshipStrength(contactFor(found->primaryEmail));
}

void IdentityGraph::recordReply(const QString &from, const QString &to, std::optional<double> responseTimeSeconds)
{
    const QString replying = from.toLower();
    const QString repliedTo = to.toLower();
    const auto found = m_contacts.find(replying);
    if (found != m_contacts.end()) {
        ++found->repliesReceived;
        if (responseTimeSeconds) {
            // The first reply time stands in for the missing average, so it becomes the average
            // itself: 120 s gives 120, and a following 60 s gives 90.
            const double average = found->averageResponseTimeSeconds.value_or(*responseTimeSeconds);
            found->averageResponseTimeSeconds = (average + *responseTimeSeconds) / 2.0;
        }
    }
    // Reply count and reply time do not enter the score; the refresh takes up the messages
    // recorded and the time passed since the strength was last set.
    refreshClusterStrength(repliedTo);
    refreshClusterStrength(replying);
}

std::optional<IdentityCluster> IdentityGraph::clusterFor(const QString &email) const
{
    const auto mapped = m_emailToCluster.constFind(email.toLower());
    if (mapped == m_emailToCluster.cend())
        return std::nullopt;
    const auto found = m_clusters.constFind(*mapped);
    if (found == m_clusters.cend())
        return std::nullopt;
    // A copy, so later changes to the graph do not show in it.
    return *found;
}

QList<IdentityCluster> IdentityGraph::allClusters() const
{
    QList<IdentityCluster> clusters = m_clusters.values();
    // Clusters with equal totals come in no fixed order, as the sort is not stable and starts from
    // hash order.
    std::sort(clusters.begin(), clusters.end(), [](const IdentityCluster &a, const IdentityCluster &b) {
        return a.totalMessageCount > b.totalMessageCount;
    });
    return clusters;
}

QList<IdentityContact> IdentityGraph::allContacts() const
{
    return m_contacts.values();
}

QList<IdentityContact> IdentityGraph::contactsForCompany(const QString &domain) const
{
    QList<IdentityContact> contacts;
    // A free-mail domain finds nothing here, because recordContact does not file addresses under
    // one.
    const auto found = m_companyDomains.constFind(domain.toLower());
    if (found == m_companyDomains.cend())
        return contacts;
    for (const QString &email : *found) {
        if (const IdentityContact *contact = contactFor(email))
            contacts.append(*contact);
    }
    return contacts;
}

QList<IdentityGraph::CompanyEntry> IdentityGraph::detectedCompanies() const
{
    QList<CompanyEntry> companies;
    for (auto it = m_companyDomains.cbegin(); it != m_companyDomains.cend(); ++it) {
        if (it->size() > 1)
            companies.append({.domain = it.key(), .contactCount = qint64(it->size())});
    }
    std::sort(companies.begin(), companies.end(),
              [](const CompanyEntry &a, const CompanyEntry &b) { return a.contactCount > b.contactCount; });
    return companies;
}

IdentityGraph::RelationshipStrength IdentityGraph::relationshipStrength(const QString &email) const
{
    return computeRelationshipStrength(contactFor(email.toLower()));
}

QList<IdentityGraph::RelationshipEntry> IdentityGraph::topRelationships(qint64 limit) const
{
    QList<RelationshipEntry> entries;
    if (limit <= 0)
        return entries;
    entries.reserve(m_contacts.size());
    for (auto it = m_contacts.cbegin(); it != m_contacts.cend(); ++it)
        entries.append({.email = it.key(), .strength = computeRelationshipStrength(&*it).score});
    std::sort(entries.begin(), entries.end(),
              [](const RelationshipEntry &a, const RelationshipEntry &b) { return a.strength > b.strength; });
    // Cut only after sorting; cutting earlier would keep whichever contacts the hash yields first.
    if (entries.size() > limit)
        entries.resize(limit);
    return entries;
}

// The address is taken by value because the coroutine may still need it after the caller's own
// string is gone.
orvane::Task<std::optional<IdentityContact>> IdentityGraph::enrichContact(QString email)
{
    const QString address = email.toLower();
    if (!m_contacts.contains(address))
        co_return std::nullopt;
    // Must be taken before the wait: the coroutine frame then holds a share of the graph. For a
    // graph not owned by a shared_ptr, lock() gives null and nothing is held.
    const std::shared_ptr<IdentityGraph> keepAlive = weak_from_this().lock();
    std::optional<EnrichedContact> enriched;
    if (m_enrichment)
        enriched = co_await m_enrichment->enrich(address);

    // Other operations ran while the service worked: the contact and its
    // cluster are read afresh, and only what is still missing is filled, so
    // nothing set meanwhile is overwritten.
    const auto found = m_contacts.find(address);
    if (found == m_contacts.end())
        co_return std::nullopt;
    IdentityContact &contact = *found;
    if (enriched) {
        fillMissing(contact.avatarURL, enriched->photoURL);
        fillMissing(contact.name, enriched->displayName);
        fillMissing(contact.companyName, enriched->company);
        fillMissing(contact.title, enriched->title);
    }
    // Comes after the service's answer, so the name derived from the domain is only a fallback:
    // "acme.co.uk" gives "acme", then "Acme".
    const QString domain = extractDomain(address);
    if (!isFreemailDomain(domain) && !contact.companyName)
        contact.companyName = capitalized(domain.section(u'.', 0, 0));

    const auto mapped = m_emailToCluster.constFind(address);
    if (mapped != m_emailToCluster.cend()) {
        const auto cluster = m_clusters.find(*mapped);
        if (cluster != m_clusters.end()) {
            // The cluster is filled from the finished contact, so it also receives a company
            // derived from the domain.
            fillMissing(cluster->avatarURL, contact.avatarURL);
            fillMissing(cluster->companyName, contact.companyName);
            fillMissing(cluster->title, contact.title);
            fillMissing(cluster->displayName, contact.name);
        }
    }
    co_return IdentityContact(contact);
}

void IdentityGraph::loadContacts(const QList<IdentityContact> &contacts)
{
    // Adds to what is held. A contact whose lower-cased address is already a key replaces the
    // earlier one.
    for (const IdentityContact &contact : contacts)
        m_contacts.insert(contact.email.toLower(), contact);
}

void IdentityGraph::loadClusters(const QList<IdentityCluster> &clusters)
{
    for (const IdentityCluster &cluster : clusters) {
        // Strength, totals and dates are kept as stored; nothing is recomputed from the contacts,
        // so the two loads may come in either order.
        m_clusters.insert(cluster.id, cluster);
        // As stored, not lower-cased: the owner's addresses are taken as given.
        for (const QString &email : cluster.emails)
            m_emailToCluster.insert(email, cluster.id);
    }
}

} // namespace orvane
