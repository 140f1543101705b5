/*
 * Exercises how IdentityGraph groups addresses into clusters that stand for one person. Contacts
 * enter by loadContacts or recordContact; clusters then arise from the bulk pass over equal name
 * keys, from a named address being recorded, or from manualMerge, and shrink through
 * splitFromCluster. Tests copy a cluster before a step and compare it afterwards to show which
 * values are kept and which are summed. Several end with clustersAreConsistent, and a fixed clock
 * keeps dates and strengths the same from run to run.
 */
#include "IdentityTestSupport.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Emails = QSet<QString>;

} // namespace

class IdentityClusteringTests : public QObject {
    Q_OBJECT

    FixedDateProvider m_clock{identityNow()};

    // A graph holding `contacts` as loaded; loading files no company domain,
    // which the clustering never reads.
    std::unique_ptr<IdentityGraph> graphOf(const QList<IdentityContact> &contacts)
    {
        auto graph = std::make_unique<IdentityGraph>(m_clock);
        graph->loadContacts(contacts);
        return graph;
    }

private Q_SLOTS:
    // The key is made by cutting out titles, splitting at spaces and tabs, sorting the words and
    // joining them with single spaces. The names given here are already in lower case.
    void theNameKeyIgnoresTitlesAndWordOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");

        QTest::newRow("title") << u"dr. jane doe"_s << u"doe jane"_s;
        QTest::newRow("plain") << u"jane doe"_s << u"doe jane"_s;
        QTest::newRow("reversed") << u"doe jane"_s << u"doe jane"_s;
        // "mr." does not occur inside "mrs.", so "mrs." has to be a title in its own right for
        // this row to lose it.
        QTest::newRow("mrs. is not mr.") << u"mrs. jane doe"_s << u"doe jane"_s;
        // Titles are cut wherever their letters stand, even inside a word: "medr.doe" loses "dr."
        // and becomes "medoe".
        QTest::newRow("title inside a word") << u"jane medr.doe"_s << u"jane medoe"_s;
        QTest::newRow("runs of spaces and tabs") << u"  jane \t\u00A0 doe\u3000"_s << u"doe jane"_s;
        // Punctuation stays with its word, so "doe, jane" and "doe jane" have different keys and
        // do not meet in a cluster.
        QTest::newRow("comma kept") << u"doe, jane"_s << u"doe, jane"_s;
        QTest::newRow("line break is no space") << u"jane\ndoe"_s << u"jane\ndoe"_s;
        // A name made of titles alone leaves an empty key, which the bulk pass must not take for a
        // shared name.
        QTest::newRow("only a title") << u"dr."_s << u""_s;
        QTest::newRow("titles and spaces") << u" mr. \tms. "_s << u""_s;
        // U+1F600 sorts after U+FFFD by code point, before it by UTF-16 unit.
        QTest::newRow("beyond the basic plane") << u"\U0001F600 \uFFFD"_s << u"\uFFFD \U0001F600"_s;
    }

    void theNameKeyIgnoresTitlesAndWordOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(IdentityGraph::normalizeName(name), key);
    }

    void domainsAndFreeMail()
    {
        // The domain is what follows the last @, in lower case. Without an @ the whole text comes
        // back lower-cased, and a null address gives an empty domain.
        QCOMPARE(IdentityGraph::extractDomain(u"Jane@Mail.ACME.example"_s), u"mail.acme.example"_s);
        QCOMPARE(IdentityGraph::extractDomain(u"a@b@Example.org"_s), u"example.org"_s);
        QCOMPARE(IdentityGraph::extractDomain(u"No At Sign"_s), u"no at sign"_s);
        QCOMPARE(IdentityGraph::extractDomain(QString()), QString());
        for (const QString &domain : {u"gmail.com"_s, u"googlemail.com"_s, u"outlook.com"_s, u"yahoo.co.uk"_s})
            QVERIFY2(IdentityGraph::isFreemailDomain(domain), qPrintable(domain));
        // The free-mail test compares the exact text: capitals and subdomains do not match, so a
        // domain has to be in lower case before it is asked about.
        for (const QString &domain : {u"GMail.com"_s, u"acme.example"_s, u""_s, u"mail.gmail.com"_s})
            QVERIFY2(!IdentityGraph::isFreemailDomain(domain), qPrintable(domain));
    }

    // Of six contacts only the two Janes share a usable key, "doe jane". The nameless one has no
    // key, and the two named only "Dr." have empty ones and stay apart.
    void theBulkPassMakesOnePersonOfOneName()
    {
        auto graph = graphOf({
            identityContact(u"jane@acme.example"_s, 2, 1, 50, 10, u"Jane Doe"_s),
            identityContact(u"jane.doe@home.example"_s, 5, 4, 40, 3, u" dr. doe\tJANE "_s),
            identityContact(u"john@acme.example"_s, 1, 1, 20, 1, u"John Roe"_s),
            identityContact(u"nameless@acme.example"_s, 1, 1),
            identityContact(u"titled@acme.example"_s, 1, 1, 30, 0, u"Dr."_s),
            identityContact(u"titled@home.example"_s, 1, 1, 30, 0, u"dr."_s),
        });
        // The recorder is set up after loading, so the counts below cover the messages of the pass
        // itself.
        LogRecorder log;
        graph->runAutoClustering();
        QCOMPARE(log.count(u"Auto-clustering complete: 1 clusters from 6 contacts"_s, QtInfoMsg), 1);
        QCOMPARE(log.countIn(u"com.orvane.app.IdentityGraph"_s, QString()), 1);

        const QList<IdentityCluster> clusters = graph->allClusters();
        QCOMPARE(clusters.size(), 1);
        const IdentityCluster &jane = clusters.first();
        QCOMPARE(jane.emails, (Emails{u"jane@acme.example"_s, u"jane.doe@home.example"_s}));
        // This address has 5 + 4 = 9 messages against 2 + 1 = 3 for the other, and it lends the
        // cluster its display name just as it was given, title and spacing included.
        QCOMPARE(jane.primaryEmail, u"jane.doe@home.example"_s);
        QCOMPARE(jane.displayName, u" dr. doe\tJANE "_s);
        // The sum over both contacts: 2 + 1 + 5 + 4. The date below is the later of the two, 3
        // days ago and not 10.
        QCOMPARE(jane.totalMessageCount, 12);
        QCOMPARE(jane.lastSeenDate, identityDaysAgo(3));
        QCOMPARE(jane.strength, graph->relationshipStrength(u"jane.doe@home.example"_s));
        // 36 characters is a UUID written without braces: 32 hex digits and 4 hyphens, here in
        // capitals.
        QVERIFY(jane.id.size() == 36 && jane.id == jane.id.toUpper());
        QVERIFY(clustersAreConsistent(*graph));

        // Over unchanged contacts a second pass changes nothing.
        graph->runAutoClustering();
        // The comparison takes in the ids, so a pass that dissolved the cluster and built it anew
        // would fail here.
        QCOMPARE(graph->allClusters(), clusters);
    }

    void aNameWithOneClusteredAddressIsLeftAlone()
    {
        auto graph = graphOf({
            identityContact(u"jane@acme.example"_s, 1, 1, 30, 0, u"Jane Doe"_s),
            identityContact(u"jane@home.example"_s, 1, 1, 30, 0, u"Jane Doe"_s),
            identityContact(u"jd@other.example"_s, 1, 1, 30, 0, u"Jane Doe"_s),
            identityContact(u"assistant@acme.example"_s, 1, 1, 30, 0, u"Assistant"_s),
        });
        // This puts one of the three Jane Doe addresses into a cluster with a differently named
        // one. The bulk pass then finds the name half clustered, one address in and two out, and
        // must neither pull in the two nor pair them up.
        graph->manualMerge(u"jane@acme.example"_s, u"assistant@acme.example"_s);
        const QList<IdentityCluster> before = graph->allClusters();
        graph->runAutoClustering();
        QCOMPARE(graph->allClusters(), before);
        QCOMPARE(graph->clusterFor(u"jane@home.example"_s), std::nullopt);
        QCOMPARE(graph->clusterFor(u"jd@other.example"_s), std::nullopt);
    }

    // Four addresses of one name lie in two clusters of two. With acme and home the name covers
    // two domains and the clusters join; a third domain keeps them apart.
    void clustersOfOneNameJoinOverAtMostTwoDomains_data()
    {
        QTest::addColumn<QString>("fourthDomain");
        QTest::addColumn<int>("clusters");
        QTest::newRow("two domains") << u"home.example"_s << 1;
        QTest::newRow("three domains") << u"third.example"_s << 2;
    }

    void clustersOfOneNameJoinOverAtMostTwoDomains()
    {
        QFETCH(QString, fourthDomain);
        QFETCH(int, clusters);
        const QString fourth = u"doe@"_s + fourthDomain;
        auto graph = graphOf({
            identityContact(u"jane@acme.example"_s, 1, 1, 30, 6, u"Jane Doe"_s),
            identityContact(u"jane@home.example"_s, 2, 2, 30, 5, u"Jane Doe"_s),
            identityContact(u"doe@acme.example"_s, 3, 3, 30, 1, u"Doe Jane"_s),
            identityContact(fourth, 4, 4, 30, 2, u"Doe Jane"_s),
        });
        // Merging by hand first gives the bulk pass two ready clusters. "Jane Doe" and "Doe Jane"
        // have the same key, so they count as one name.
        graph->manualMerge(u"jane@acme.example"_s, u"jane@home.example"_s);
        graph->manualMerge(u"doe@acme.example"_s, fourth);
        graph->runAutoClustering();

        const QList<IdentityCluster> result = graph->allClusters();
        QCOMPARE(result.size(), clusters);
        QVERIFY(clustersAreConsistent(*graph));
        if (clusters == 1) {
            QCOMPARE(result.first().emails.size(), 4);
            // (1 + 1) + (2 + 2) + (3 + 3) + (4 + 4) = 20 messages, and the latest date among 6, 5,
            // 1 and 2 days ago is 1.
            QCOMPARE(result.first().totalMessageCount, 20);
            QCOMPARE(result.first().lastSeenDate, identityDaysAgo(1));
        }
    }

    void aRecordedAddressJoinsTheClusterOfItsName()
    {
        IdentityGraph graph(m_clock);
        graph.recordContact(u"jane@acme.example"_s, u"Jane Doe"_s, u"account-1"_s, MessageDirection::received,
                            identityDaysAgo(5));
        graph.recordContact(u"jane@home.example"_s, u"Jane Doe"_s, u"account-1"_s, MessageDirection::received,
                            identityDaysAgo(4));
        graph.runAutoClustering();
        // A copy taken before the next calls, so the later checks compare against the old values.
        const IdentityCluster before = *graph.clusterFor(u"jane@acme.example"_s);

        // A contact without a name has no key to look up and so must stay outside any cluster.
        graph.recordContact(u"nameless@third.example"_s, std::nullopt, u"account-1"_s, MessageDirection::received,
                            identityNow());
        // The address is given with a capital and the name reversed; it is filed in lower case and
        // found by its name key, with no further bulk pass.
        graph.recordContact(u"Doe@Third.example"_s, u"Doe Jane"_s, u"account-1"_s, MessageDirection::sent,
                            identityNow());
        const std::optional<IdentityCluster> after = graph.clusterFor(u"doe@third.example"_s);
        QVERIFY(after);
        QCOMPARE(after->id, before.id);
        QCOMPARE(after->emails, before.emails + Emails{u"doe@third.example"_s});
        // Joining adds the one message just recorded and moves the date forward; id, strength and
        // primary address stay as they were.
        QCOMPARE(after->totalMessageCount, before.totalMessageCount + 1);
        QCOMPARE(after->lastSeenDate, identityNow());
        QCOMPARE(after->strength, before.strength);
        QCOMPARE(after->primaryEmail, before.primaryEmail);
        QCOMPARE(graph.clusterFor(u"nameless@third.example"_s), std::nullopt);
        QVERIFY(clustersAreConsistent(graph));
    }

    void manualMergeOfUnclusteredAddresses()
    {
        // Neither has a contact: a cluster of two with nothing to sum.
        IdentityGraph graph(m_clock);
        graph.manualMerge(u"A@acme.example"_s, u"b@acme.example"_s);
        const QList<IdentityCluster> clusters = graph.allClusters();
        QCOMPARE(clusters.size(), 1);
        const IdentityCluster &cluster = clusters.first();
        QCOMPARE(cluster.emails, (Emails{u"a@acme.example"_s, u"b@acme.example"_s}));
        // With no contacts to choose by, either address may be the primary; the test asks only
        // that it is a member.
        QVERIFY(cluster.emails.contains(cluster.primaryEmail));
        QCOMPARE(cluster.totalMessageCount, 0);
        QCOMPARE(cluster.lastSeenDate, IdentityGraph::distantPast());
        QCOMPARE(cluster.strength, IdentityCluster::RelationshipStrength::zero);
        QCOMPARE(cluster.displayName, std::nullopt);

        // Two addresses of one cluster: nothing changes.
        graph.manualMerge(u"b@acme.example"_s, u"a@acme.example"_s);
        QCOMPARE(graph.allClusters(), clusters);

        // One clustered, one not: the other joins, contact and all.
        graph.loadContacts({identityContact(u"c@acme.example"_s, 2, 3, 30, 4, u"Cee"_s)});
        // The clustered address comes second here, yet its cluster is the one that grows: the
        // order of the arguments does not matter when only one side has a cluster.
        graph.manualMerge(u"C@acme.example"_s, u"a@acme.example"_s);
        const IdentityCluster grown = *graph.clusterFor(u"c@acme.example"_s);
        QCOMPARE(grown.id, cluster.id);
        // 0 from before plus 2 + 3 from the new contact. The cluster had no display name and takes
        // "Cee", but its primary address does not change.
        QCOMPARE(grown.totalMessageCount, 5);
        QCOMPARE(grown.lastSeenDate, identityDaysAgo(4));
        QCOMPARE(grown.displayName, u"Cee"_s);
        QCOMPARE(grown.primaryEmail, cluster.primaryEmail);
        QVERIFY(clustersAreConsistent(graph));
    }

    // When both sides have clusters, the first argument's survives with its id, primary address
    // and strength, and the second's is absorbed. Addresses and message totals are added: 8 + 5 =
    // 13 here.
    void manualMergeAcrossClustersKeepsTheFirst()
    {
        auto graph = graphOf({
            identityContact(u"a1@acme.example"_s, 1, 1, 30, 9, u"Ann"_s),
            identityContact(u"a2@acme.example"_s, 5, 1, 30, 8),
            identityContact(u"b1@beta.example"_s, 2, 2, 30, 1, u"Bea"_s),
            identityContact(u"b2@beta.example"_s, 1, 0, 30, 7),
        });
        graph->manualMerge(u"a1@acme.example"_s, u"a2@acme.example"_s);
        graph->manualMerge(u"b1@beta.example"_s, u"b2@beta.example"_s);
        const IdentityCluster first = *graph->clusterFor(u"a1@acme.example"_s);
        const IdentityCluster second = *graph->clusterFor(u"b1@beta.example"_s);

        // Neither call names the address used to look the clusters up: any member, in any case,
        // stands for its whole cluster.
        graph->manualMerge(u"A2@acme.example"_s, u"b2@BETA.example"_s);
        QCOMPARE(graph->allClusters().size(), 1);
        const IdentityCluster merged = *graph->clusterFor(u"b2@beta.example"_s);
        QCOMPARE(merged.id, first.id);
        // a2 has 5 + 1 = 6 messages against 2 for a1. It has no name, and "Ann" from a1 is not
        // used in its place, which leaves room for "Bea".
        QCOMPARE(merged.primaryEmail, u"a2@acme.example"_s);
        // The survivor's primary has no name, so it takes the absorbed one's.
        QCOMPARE(first.displayName, std::nullopt);
        QCOMPARE(merged.displayName, u"Bea"_s);
        QCOMPARE(merged.strength, first.strength);
        QCOMPARE(merged.emails, first.emails + second.emails);
        QCOMPARE(merged.totalMessageCount, first.totalMessageCount + second.totalMessageCount);
        QCOMPARE(merged.lastSeenDate, identityDaysAgo(1));
        QVERIFY(clustersAreConsistent(*graph));
    }

    // Splitting takes an address out of its cluster but recounts nothing: the total stays at 18 +
    // 2 + 2 = 22 after the 18 messages of the split address have left. Date, strength and the name
    // "Ann" stay too.
    void splittingShrinksOrDissolvesTheCluster()
    {
        auto graph = graphOf({
            identityContact(u"a@acme.example"_s, 9, 9, 30, 1, u"Ann"_s),
            identityContact(u"b@acme.example"_s, 1, 1, 30, 2),
            identityContact(u"c@acme.example"_s, 1, 1, 30, 3),
        });
        graph->manualMerge(u"a@acme.example"_s, u"b@acme.example"_s);
        graph->manualMerge(u"a@acme.example"_s, u"c@acme.example"_s);
        const IdentityCluster three = *graph->clusterFor(u"a@acme.example"_s);
        QCOMPARE(three.primaryEmail, u"a@acme.example"_s);

        // The primary goes: another address stands for the person, totals stay.
        graph->splitFromCluster(u"A@acme.example"_s);
        const IdentityCluster two = *graph->clusterFor(u"b@acme.example"_s);
        QCOMPARE(graph->clusterFor(u"a@acme.example"_s), std::nullopt);
        QCOMPARE(two.emails, (Emails{u"b@acme.example"_s, u"c@acme.example"_s}));
        // Either remaining address may take over as primary, since both have the same message
        // count; what must hold is that it is still a member.
        QVERIFY(two.emails.contains(two.primaryEmail));
        QCOMPARE(two.totalMessageCount, three.totalMessageCount);
        QCOMPARE(two.lastSeenDate, three.lastSeenDate);
        QCOMPARE(two.strength, three.strength);
        QCOMPARE(two.displayName, three.displayName);

        // An address in no cluster: nothing happens.
        graph->splitFromCluster(u"a@acme.example"_s);
        // The address left its cluster in the step before, so splitting it again must leave the
        // remaining cluster equal in each field.
        QCOMPARE(graph->allClusters(), QList<IdentityCluster>{two});

        // Two addresses: one split dissolves the cluster and both mappings.
        graph->splitFromCluster(u"c@acme.example"_s);
        QVERIFY(graph->allClusters().isEmpty());
        // The address that was not split is released as well, because a cluster of one is not
        // kept.
        QCOMPARE(graph->clusterFor(u"b@acme.example"_s), std::nullopt);
        QCOMPARE(graph->clusterFor(u"c@acme.example"_s), std::nullopt);
        // Dissolving a cluster touches only the grouping; the three contacts remain in the graph.
        QCOMPARE(graph->allContacts().size(), 3);
    }
};

ORVANE_TEST_CLASS(IdentityClusteringTests)
#include "IdentityClusteringTests.moc"
