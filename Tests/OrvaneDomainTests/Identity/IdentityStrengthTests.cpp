/*
 * Tests how the graph scores relationships and what it derives from them: the ranked list, the
 * strengths kept in clusters, the detected companies and the order of clusters. The tests mostly
 * load ready-made contacts and clusters instead of recording messages, which lets them choose
 * counts and dates freely against a fixed clock. Strength is worked out from a contact when asked
 * for, while a cluster keeps a stored copy that recordReply refreshes. Several tests therefore
 * load a deliberately outdated copy and compare it with a newly computed one afterwards.
 */
#include "IdentityTestSupport.h"
#include "TestRegistry.h"

#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Strength = IdentityCluster::RelationshipStrength;

// Widens the float before subtracting, so the comparison runs in double. The bound is inclusive,
// so a tolerance of 0 asks for exact equality, and a NaN fails at any tolerance.
bool near(float actual, double expected, double tolerance)
{
    return std::abs(double(actual) - expected) <= tolerance;
}

} // namespace

class IdentityStrengthTests : public QObject {
    Q_OBJECT

    FixedDateProvider m_clock{identityNow()};

private Q_SLOTS:
    // The rows fit these rules: frequency is messages per 30 days divided by 20, at most 1;
    // recency falls from 1 to 0 over 90 days; mutuality is the smaller count divided by the
    // larger. The score is 0.35 frequency plus 0.35 recency plus 0.3 mutuality.
    void strengthWeighsFrequencyRecencyAndMutuality_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("firstDaysAgo");
        QTest::addColumn<double>("lastDaysAgo");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("recency");
        QTest::addColumn<double>("mutuality");
        QTest::addColumn<double>("score");
        QTest::addColumn<double>("tolerance");

        // 20 messages in 60 days are 10 per 30 days, so frequency is 0.5. The score is 0.175 +
        // 0.35 + 0.3 = 0.825.
        QTest::newRow("balanced, twenty a month") << 10LL << 10LL << 60.0 << 0.0 << 0.5 << 1.0 << 1.0 << 0.825 << 1e-6;
        // Five messages in 15 days again give 0.5, and recency is 1 - 5/90 = 0.9444. Nothing was
        // sent, so mutuality adds nothing: 0.175 + 0.3306 = 0.5056.
        QTest::newRow("received only") << 0LL << 5LL << 15.0 << 5.0 << 0.5 << 0.9444 << 0.0 << 0.5056 << 1e-4;
        // 100 days of silence is past the 90-day limit, so recency stops at 0 instead of going
        // negative. Four messages in 400 days are 0.3 per 30 days, which gives 0.015, and the
        // score is 0.00525 + 0.3.
        QTest::newRow("long silent") << 2LL << 2LL << 400.0 << 100.0 << 0.015 << 0.0 << 1.0 << 0.30525 << 1e-6;
        // A contact this new would have a huge monthly rate, so frequency is held at 1. Mutuality
        // is 1/3, and the score 0.35 + 0.35 + 0.1 = 0.8.
        QTest::newRow("known half a day") << 3LL << 1LL << 0.5 << 0.0 << 1.0 << 1.0 << 0.3333 << 0.8 << 1e-4;
        // Without messages every part is 0, recency too, although the last date is today. It also
        // guards the division of zero by zero in mutuality.
        QTest::newRow("no messages") << 0LL << 0LL << 60.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    }

    void strengthWeighsFrequencyRecencyAndMutuality()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, received);
        QFETCH(double, firstDaysAgo);
        QFETCH(double, lastDaysAgo);
        QFETCH(double, frequency);
        QFETCH(double, recency);
        QFETCH(double, mutuality);
        QFETCH(double, score);
        QFETCH(double, tolerance);

        IdentityGraph graph(m_clock);
        graph.loadContacts({identityContact(u"Jane@Acme.example"_s, sent, received, firstDaysAgo, lastDaysAgo)});
        // The contact is loaded and asked for in different letter case, so the lookup has to
        // normalise both.
        const Strength strength = graph.relationshipStrength(u"jane@acme.EXAMPLE"_s);
        QVERIFY2(near(strength.messageFrequency, frequency, tolerance),
                 qPrintable(QString::number(strength.messageFrequency)));
        // Recency and mutuality are given to four digits in the table, so they get a fixed
        // tolerance instead of the row's own.
        QVERIFY2(near(strength.recency, recency, 1e-4), qPrintable(QString::number(strength.recency)));
        QVERIFY2(near(strength.mutuality, mutuality, 1e-4), qPrintable(QString::number(strength.mutuality)));
        QVERIFY2(near(strength.score, score, tolerance), qPrintable(QString::number(strength.score)));
    }

    void anUnknownAddressHasNoStrength()
    {
        IdentityGraph graph(m_clock);
        QCOMPARE(graph.relationshipStrength(u"nobody@acme.example"_s), Strength::zero);
    }

    // A date 200 days ahead gives a recency of 1 + 200/90, about 3.2, which is not capped. The sum
    // would be about 1.53, so the cap has to be on the score.
    void aLastMessageAheadOfTheClockStillScoresAtMostOne()
    {
        IdentityGraph graph(m_clock);
        graph.loadContacts({identityContact(u"jane@acme.example"_s, 1, 1, 10, -200)});
        const Strength strength = graph.relationshipStrength(u"jane@acme.example"_s);
        QVERIFY(strength.recency > 1);
        QCOMPARE(strength.score, 1.0f);
    }

    void theStrongestRelationshipsComeFirst()
    {
        IdentityGraph graph(m_clock);
        QList<IdentityContact> contacts;
        // Frequency, and so the score, grows with the messages received.
        for (int i = 1; i <= 25; ++i)
            contacts.append(identityContact(u"c%1@acme.example"_s.arg(i), 0, i, 60, 0));
        // With 60 days of history frequency is i/40, from 0.025 for c1 to 0.625 for c25. Recency
        // is 1 and mutuality 0 throughout, so no two scores are equal and the order is certain.
        graph.loadContacts(contacts);

        const QList<IdentityGraph::RelationshipEntry> top = graph.topRelationships();
        // The default limit is 20, so of the 25 contacts c25 down to c6 remain and the five
        // weakest drop out.
        QCOMPARE(top.size(), 20);
        QCOMPARE(top.first().email, u"c25@acme.example"_s);
        QCOMPARE(top.last().email, u"c6@acme.example"_s);
        for (qsizetype i = 1; i < top.size(); ++i)
            QVERIFY(top.at(i - 1).strength > top.at(i).strength);
        QCOMPARE(top.first().strength, graph.relationshipStrength(u"c25@acme.example"_s).score);
        // A limit of zero or less gives an empty list, and one above the number of contacts gives
        // them all.
        QVERIFY(graph.topRelationships(0).isEmpty());
        QVERIFY(graph.topRelationships(-1).isEmpty());
        QCOMPARE(graph.topRelationships(100).size(), 25);
    }

    // A reply changes the sender's reply count and average time, then refreshes the clusters of
    // both addresses. It is not a message, so messagesReceived stays at 2.
    void repliesAverageTheirTimesAndRefreshClusterStrengths()
    {
        IdentityGraph graph(m_clock);
        graph.loadContacts({identityContact(u"jane@acme.example"_s, 2, 2, 60, 1),
                            identityContact(u"boss@acme.example"_s, 4, 1, 30, 10)});
        // Clusters loaded with strengths of another time.
        const Strength stale{.score = 0.99f, .messageFrequency = 0.99f, .recency = 0.99f, .mutuality = 0.99f};
        graph.loadClusters({
            IdentityCluster{.id = u"C1"_s, .primaryEmail = u"jane@acme.example"_s,
                            .emails = {u"jane@acme.example"_s, u"jane@home.example"_s}, .strength = stale,
                            .lastSeenDate = identityNow(), .totalMessageCount = 4},
            IdentityCluster{.id = u"C2"_s, .primaryEmail = u"boss@acme.example"_s,
                            .emails = {u"boss@acme.example"_s, u"stranger@acme.example"_s}, .strength = stale,
                            .lastSeenDate = identityNow(), .totalMessageCount = 5},
        });

        // Fetches the contact again on each call, so a check never looks at a copy from before the
        // last reply. If the contact is gone, the empty record makes the checks fail.
        const auto janeNow = [&] {
            for (const IdentityContact &contact : graph.allContacts())
                if (contact.email == u"jane@acme.example"_s)
                    return contact;
            return IdentityContact();
        };
        graph.recordReply(u"Jane@acme.example"_s, u"boss@acme.example"_s, 600);
        QCOMPARE(janeNow().averageResponseTimeSeconds, 600.0);
        // The average over both replies is (600 + 300) / 2 = 450.
        graph.recordReply(u"jane@acme.example"_s, u"boss@acme.example"_s, 300);
        QCOMPARE(janeNow().averageResponseTimeSeconds, 450.0);
        // A reply without a time is counted, but it leaves the average at 450 instead of pulling
        // it down as a zero would.
        graph.recordReply(u"jane@acme.example"_s, u"boss@acme.example"_s);
        const IdentityContact jane = janeNow();
        QCOMPARE(jane.averageResponseTimeSeconds, 450.0);
        QCOMPARE(jane.repliesReceived, 3);
        QCOMPARE(jane.messagesReceived, 2);

        // Both clusters are refreshed from their primaries; replies do not count.
        QCOMPARE(graph.clusterFor(u"jane@home.example"_s)->strength,
                 graph.relationshipStrength(u"jane@acme.example"_s));
        QCOMPARE(graph.clusterFor(u"boss@acme.example"_s)->strength,
                 graph.relationshipStrength(u"boss@acme.example"_s));
    }

    // Neither address of the reply has a contact, but each belongs to a cluster whose primary
    // does. The clusters are refreshed from those primaries, and no contact is created for the
    // sender.
    void aReplyFromAnAddressWithoutAContactOnlyRefreshesClusters()
    {
        IdentityGraph graph(m_clock);
        const QList<IdentityContact> contacts{identityContact(u"boss@acme.example"_s, 4, 1, 30, 10),
                                              identityContact(u"jane@acme.example"_s, 2, 2, 60, 1)};
        graph.loadContacts(contacts);
        const Strength stale{.score = 0.99f, .messageFrequency = 0.99f, .recency = 0.99f, .mutuality = 0.99f};
        graph.loadClusters({
            IdentityCluster{.id = u"C1"_s, .primaryEmail = u"boss@acme.example"_s,
                            .emails = {u"boss@acme.example"_s, u"stranger@acme.example"_s}, .strength = stale},
            IdentityCluster{.id = u"C2"_s, .primaryEmail = u"jane@acme.example"_s,
                            .emails = {u"jane@acme.example"_s, u"assistant@acme.example"_s}, .strength = stale},
        });
        graph.recordReply(u"Stranger@acme.example"_s, u"assistant@acme.example"_s, 60);
        QCOMPARE(graph.allContacts().size(), 2);
        // Matches by address because the graph's listing order is not assumed; both contacts must
        // equal the loaded ones in full.
        for (const IdentityContact &contact : graph.allContacts())
            QCOMPARE(contact, contact.email == contacts[0].email ? contacts[0] : contacts[1]);
        QCOMPARE(graph.clusterFor(u"stranger@acme.example"_s)->strength,
                 graph.relationshipStrength(u"boss@acme.example"_s));
        QCOMPARE(graph.clusterFor(u"assistant@acme.example"_s)->strength,
                 graph.relationshipStrength(u"jane@acme.example"_s));
    }

    // A company needs at least two addresses at a domain that is not free mail: solo.example has
    // one, and gmail.com is left out despite its two.
    void companiesAreTheDomainsOfMoreThanOneAddress()
    {
        IdentityGraph graph(m_clock);
        for (const QString &email : {u"a@acme.example"_s, u"b@acme.example"_s, u"c@Acme.Example"_s, u"d@beta.example"_s,
                                     u"e@beta.example"_s, u"f@solo.example"_s, u"g@gmail.com"_s, u"h@gmail.com"_s})
            graph.recordContact(email, std::nullopt, u"account-1"_s, MessageDirection::received, identityNow());
        // A second message from the same address must not count it twice, so acme.example stays at
        // 3.
        graph.recordContact(u"a@acme.example"_s, std::nullopt, u"account-1"_s, MessageDirection::sent, identityNow());

        const QList<IdentityGraph::CompanyEntry> companies = graph.detectedCompanies();
        QCOMPARE(companies, (QList<IdentityGraph::CompanyEntry>{{u"acme.example"_s, 3}, {u"beta.example"_s, 2}}));

        QStringList acme;
        for (const IdentityContact &contact : graph.contactsForCompany(u"ACME.example"_s))
            acme.append(contact.email);
        acme.sort();
        QCOMPARE(acme, (QStringList{u"a@acme.example"_s, u"b@acme.example"_s, u"c@acme.example"_s}));
        QVERIFY(graph.contactsForCompany(u"gmail.com"_s).isEmpty());
        QVERIFY(graph.contactsForCompany(u"unknown.example"_s).isEmpty());
    }

    // Loading stores a record with its address as written but finds it under the normal form. Only
    // recording files an address under a domain, so a loaded contact does not appear under its
    // company.
    void loadedContactsKeepTheirRecordAndFileNoCompany()
    {
        IdentityGraph graph(m_clock);
        const IdentityContact upper = identityContact(u"Jane@ACME.example"_s, 1, 2, 30, 1, u"Jane"_s);
        const IdentityContact other = identityContact(u"bob@acme.example"_s, 1, 1);
        IdentityContact replacement = upper;
        replacement.email = u"jane@acme.example"_s;
        replacement.messagesSent = 7;
        graph.loadContacts({upper, other});
        QCOMPARE(graph.allContacts().size(), 2);
        QVERIFY(graph.allContacts().contains(upper));
        QCOMPARE(graph.relationshipStrength(u"jane@acme.example"_s),
                 graph.relationshipStrength(u"JANE@acme.example"_s));
        QVERIFY(graph.relationshipStrength(u"jane@acme.example"_s).score > 0);
        QVERIFY(graph.contactsForCompany(u"acme.example"_s).isEmpty());

        // A later record of the same address replaces it; others stay.
        graph.loadContacts({replacement});
        QCOMPARE(graph.allContacts().size(), 2);
        QVERIFY(graph.allContacts().contains(replacement));
        QVERIFY(graph.allContacts().contains(other));
    }

    // Clusters come with the highest message count first: 9, 5, 2. That differs from both the
    // loading order and the alphabetical order of the ids, so neither could pass by accident.
    void clustersAreListedByTheirMessages()
    {
        IdentityGraph graph(m_clock);
        graph.loadClusters({
            IdentityCluster{.id = u"few"_s, .primaryEmail = u"a@x.example"_s, .emails = {u"a@x.example"_s},
                            .totalMessageCount = 2},
            IdentityCluster{.id = u"many"_s, .primaryEmail = u"b@x.example"_s, .emails = {u"B@x.example"_s},
                            .totalMessageCount = 9},
            IdentityCluster{.id = u"some"_s, .primaryEmail = u"c@x.example"_s, .emails = {u"c@x.example"_s},
                            .totalMessageCount = 5},
        });
        QStringList ids;
        for (const IdentityCluster &cluster : graph.allClusters())
            ids.append(cluster.id);
        QCOMPARE(ids, (QStringList{u"many"_s, u"some"_s, u"few"_s}));
        // Cluster lookup ignores letter case too.
        QCOMPARE(graph.clusterFor(u"A@x.example"_s)->id, u"few"_s);
    }
};

ORVANE_TEST_CLASS(IdentityStrengthTests)
#include "IdentityStrengthTests.moc"
