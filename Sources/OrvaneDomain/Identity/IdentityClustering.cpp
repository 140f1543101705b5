// How the identity graph groups addresses into people: by the name key of
// their contacts' names, with the mail domain only as a brake on merging
// existing clusters in bulk. These operations write only the clusters and
// the address-to-cluster map.
#include "OrvaneDomain/Identity/IdentityGraph.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Text/Trim.h"

#include <QChar>
#include <QStringList>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcIdentityGraph, "IdentityGraph")

// White space here is the space separators and the tab, never a line break.
bool isNameSpace(QChar c)
{
    // Separator_Space takes in the no-break space U+00A0 as well, so a name joined with one splits
    // like any other. A line feed is a control character and stays inside its word.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedName(const QString &text)
{
    return text::trimmedBy(text, text::isHorizontalBlank);
}

// Ids are compared as exact strings when they serve as map keys. Being random, a new one needs no
// check against the ids that loadClusters brought in.
QString newClusterID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Large consumer web-mail services, with the regional and alternative
// domains some of them serve: an address there says nothing of a company.
const QSet<QString> &freemailDomains()
{
    // Built at the first call and shared from then on. Entries must be lower case, because the
    // lookup is exact and extractDomain hands over lower-case text.
    static const QSet<QString> domains{
        u"gmail.com"_s,      u"googlemail.com"_s, u"yahoo.com"_s,     u"yahoo.co.uk"_s,    u"ymail.com"_s,
        u"hotmail.com"_s,    u"hotmail.co.uk"_s,  u"outlook.com"_s,   u"live.com"_s,       u"msn.com"_s,
        u"aol.com"_s,        u"icloud.com"_s,     u"me.com"_s,        u"mac.com"_s,        u"protonmail.com"_s,
        u"proton.me"_s,      u"gmx.com"_s,        u"yandex.ru"_s,
    };
    return domains;
}

} // namespace

// Expects lower-case text, since the titles are matched with case; mergeIntoCluster and
// runAutoClustering both lower the name first. "dr. anna lee" loses its title, is trimmed to "anna
// lee" and gives the key "anna lee"; "lee anna" gives the same key, so word order does not keep
// two spellings apart.
QString IdentityGraph::normalizeName(const QString &name)
{
    QString text = name;
    // Plain substrings, also inside longer words; "mr." leaves "mrs." whole.
    for (const QString &title : {u"dr."_s, u"mr."_s, u"mrs."_s, u"ms."_s})
        text.remove(title, Qt::CaseSensitive);
    text = trimmedName(text);

    QStringList pieces;
    qsizetype start = 0;
    // Runs one step past the last character so that the final word is closed like the others; the
    // size test comes first and keeps at() within the text. Where a title stood between two words
    // two spaces remain, as in "lee  anna": at the second one i equals start, so no empty piece is
    // added.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isNameSpace(text.at(i))) {
            if (i > start)
                pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // By code points: UTF-16 units would put a character beyond the basic
    // plane before U+E000..U+FFFF.
    std::sort(pieces.begin(), pieces.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return pieces.join(u' ');
}

QString IdentityGraph::extractDomain(const QString &email)
{
    // split gives at least one piece even for empty text, so constLast always has an element to
    // read.
    return email.split(u'@').constLast().toLower();
}

bool IdentityGraph::isFreemailDomain(const QString &domain)
{
    return freemailDomains().contains(domain);
}

// None of the addresses may be in a cluster yet: the map would point to the new one while the old
// cluster still listed the address. Both callers create only after finding no mapping for any
// address they pass.
void IdentityGraph::createCluster(const QSet<QString> &emails)
{
    IdentityCluster cluster;
    cluster.id = newClusterID();

    // The first address met with the most messages stands for the person.
    qint64 mostMessages = -1;
    for (const QString &email : emails) {
        const IdentityContact *contact = contactFor(email);
        // An address without a contact counts as 0, which still beats the starting -1, so a set of
        // unknown addresses gets a primary too. On equal counts the first one met stays, and the
        // order of a QSet is not fixed.
        const qint64 count = contact ? contact->totalMessages() : 0;
        if (count > mostMessages) {
            mostMessages = count;
            cluster.primaryEmail = email;
        }
    }

    cluster.lastSeenDate = distantPast();
    for (const QString &email : emails) {
        if (const IdentityContact *contact = contactFor(email)) {
            cluster.totalMessageCount += contact->totalMessages();
            cluster.lastSeenDate = std::max(cluster.lastSeenDate, contact->lastSeen);
        }
    }

    cluster.emails = emails;
    // Names, company, title and avatar come from the primary's contact alone, while the totals
    // above cover every address. Without that contact the optionals stay empty and the strength is
    // zero.
    const IdentityContact *primary = contactFor(cluster.primaryEmail);
    if (primary) {
        cluster.displayName = primary->name;
        cluster.companyName = primary->companyName;
        cluster.title = primary->title;
        cluster.avatarURL = primary->avatarURL;
    }
    cluster.strength = computeRelationshipStrength(primary);

    m_clusters.insert(cluster.id, cluster);
    for (const QString &email : emails)
        m_emailToCluster.insert(email, cluster.id);
}

// The address must not be in a cluster already, because its messages are added to the total
// without a check; callers test the map first. The primary address stays as it is, and so does the
// strength, which rests on the primary's contact alone.
void IdentityGraph::addToCluster(const QString &email, const QString &clusterID)
{
    const auto found = m_clusters.find(clusterID);
    if (found == m_clusters.end())
        return;
    IdentityCluster &cluster = *found;
    cluster.emails.insert(email);
    m_emailToCluster.insert(email, clusterID);
    if (const IdentityContact *contact = contactFor(email)) {
        cluster.totalMessageCount += contact->totalMessages();
        cluster.lastSeenDate = std::max(cluster.lastSeenDate, contact->lastSeen);
        // Only an absent name is filled. A display name that is present but empty stays.
        if (!cluster.displayName && contact->name)
            cluster.displayName = contact->name;
    }
}

void IdentityGraph::mergeClusters(const QString &survivorID, const QString &absorbedID)
{
    // The non-const find may detach the hash, so it comes before constFind; an iterator taken
    // earlier could be left pointing into the old shared data.
    const auto survivorEntry = m_clusters.find(survivorID);
    const auto absorbedEntry = m_clusters.constFind(absorbedID);
    // Merging a cluster into itself would double its total and then remove it, leaving its
    // addresses mapped to an id that no longer exists.
    if (survivorEntry == m_clusters.end() || absorbedEntry == m_clusters.cend() || survivorID == absorbedID)
        return;
    const IdentityCluster absorbed = *absorbedEntry;
    IdentityCluster &survivor = *survivorEntry;
    for (const QString &email : absorbed.emails) {
        survivor.emails.insert(email);
        m_emailToCluster.insert(email, survivorID);
    }
    // Plain addition counts nothing twice, since an address is in at most one cluster.
    survivor.totalMessageCount += absorbed.totalMessageCount;
    survivor.lastSeenDate = std::max(survivor.lastSeenDate, absorbed.lastSeenDate);
    if (!survivor.displayName)
        survivor.displayName = absorbed.displayName;
    m_clusters.remove(absorbedID);
}

// Joins an unclustered address to an existing cluster and never makes a new one: two addresses of
// one person stay apart until runAutoClustering or manualMerge pairs them. Only the cluster's
// display name is compared, not the names of its other addresses.
void IdentityGraph::mergeIntoCluster(const QString &email)
{
    const IdentityContact *contact = contactFor(email);
    if (!contact || m_emailToCluster.contains(email) || !contact->name)
        return;
    const QString key = normalizeName(contact->name->toLower());
    // A name made only of titles, such as "Mr.", has an empty key; without this test it would
    // match any cluster whose name is likewise only a title.
    if (key.isEmpty())
        return;
    // The first match wins, and hash order decides which that is if several clusters share the
    // key. Domains play no part here.
    for (auto it = m_clusters.cbegin(); it != m_clusters.cend(); ++it) {
        if (it->displayName && normalizeName(it->displayName->toLower()) == key) {
            addToCluster(email, it.key());
            return;
        }
    }
}

void IdentityGraph::runAutoClustering()
{
    // Name key to the addresses whose contacts carry it, in the order met.
    QHash<QString, QStringList> groups;
    for (auto it = m_contacts.cbegin(); it != m_contacts.cend(); ++it) {
        if (!it->name)
            continue;
        const QString name = trimmedName(it->name->toLower());
        if (name.isEmpty())
            continue;
        const QString key = normalizeName(name);
        if (!key.isEmpty())
            groups[key].append(it.key());
    }

    // The groups are a separate copy of the addresses, so the cluster maps can change inside the
    // loop without disturbing it.
    for (const QStringList &group : std::as_const(groups)) {
        if (group.size() < 2)
            continue;
        // The distinct clusters the group already touches, in the order met; the first is the one
        // that survives a merge.
        QStringList clusterIDs;
        for (const QString &email : group) {
            const auto found = m_emailToCluster.constFind(email);
            if (found != m_emailToCluster.cend() && !clusterIDs.contains(*found))
                clusterIDs.append(*found);
        }
        if (clusterIDs.isEmpty()) {
            createCluster(QSet<QString>(group.cbegin(), group.cend()));
            continue;
        }
        if (clusterIDs.size() == 1)
            continue;
        // The same name over many domains is more likely several people.
        QSet<QString> domains;
        for (const QString &email : group)
            domains.insert(extractDomain(email));
        // The whole group is counted, including its unclustered addresses and free-mail domains.
        // Four addresses over two domains let the merge go on; over three, their clusters stay
        // separate.
        if (domains.size() > 2)
            continue;
        // With clusters A, B and C, A takes in B and then C, so the survivor's id holds through
        // the loop.
        for (qsizetype i = 1; i < clusterIDs.size(); ++i)
            mergeClusters(clusterIDs.first(), clusterIDs.at(i));
    }

    // The casts fit %ld, as qsizetype is not the same type as long on every platform.
    qCInfo(lcIdentityGraph, "Auto-clustering complete: %ld clusters from %ld contacts", long(m_clusters.size()),
           long(m_contacts.size()));
}

// Takes the user's word: neither names nor domains are compared, and an address needs no contact
// to be joined.
void IdentityGraph::manualMerge(const QString &email1, const QString &email2)
{
    const QString first = email1.toLower();
    const QString second = email2.toLower();
    // An optional keeps "not in a cluster" apart from whatever text the id holds.
    const std::optional<QString> firstID =
        m_emailToCluster.contains(first) ? std::optional(m_emailToCluster.value(first)) : std::nullopt;
    const std::optional<QString> secondID =
        m_emailToCluster.contains(second) ? std::optional(m_emailToCluster.value(second)) : std::nullopt;
    if (firstID && secondID) {
        if (*firstID != *secondID)
            mergeClusters(*firstID, *secondID);
    } else if (firstID) {
        addToCluster(second, *firstID);
    } else if (secondID) {
        addToCluster(first, *secondID);
    } else {
        createCluster({first, second});
    }
}

void IdentityGraph::splitFromCluster(const QString &email)
{
    const QString address = email.toLower();
    const auto mapped = m_emailToCluster.constFind(address);
    if (mapped == m_emailToCluster.cend())
        return;
    const QString clusterID = *mapped;
    const auto found = m_clusters.find(clusterID);
    if (found == m_clusters.end())
        return;
    IdentityCluster &cluster = *found;
    cluster.emails.remove(address);
    m_emailToCluster.remove(address);
    // Three addresses less one leave two and the cluster lives on; two less one leave a single
    // address and it is dissolved below.
    if (cluster.emails.size() > 1) {
        if (cluster.primaryEmail == address)
            cluster.primaryEmail = *cluster.emails.cbegin();
        return;
    }
    // One address is no identity: the cluster goes, and with it its last
    // address's mapping.
    for (const QString &remaining : std::as_const(cluster.emails))
        m_emailToCluster.remove(remaining);
    // m_clusters itself has not changed since find, so the iterator still holds. `cluster` refers
    // to the erased entry and must not be used after this.
    m_clusters.erase(found);
}

} // namespace orvane
