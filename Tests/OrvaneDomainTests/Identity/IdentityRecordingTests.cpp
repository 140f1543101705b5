/*
 * Tests what recordContact keeps for a message: the address in normal form, the company domain it
 * is filed under, the counts and dates, and the first usable name. Each test builds its own graph
 * on a fixed clock, feeds it through the record() helper and reads the contacts back. The last
 * test clusters two addresses first and then checks that further recording leaves the cluster
 * alone.
 */
#include "IdentityTestSupport.h"
#include "TestRegistry.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Direction = MessageDirection;

// Sorted, so a comparison does not depend on the order in which the graph lists its contacts.
QStringList emailsOf(const QList<IdentityContact> &contacts)
{
    QStringList emails;
    for (const IdentityContact &contact : contacts)
        emails.append(contact.email);
    emails.sort();
    return emails;
}

} // namespace

class IdentityRecordingTests : public QObject {
    Q_OBJECT

    FixedDateProvider m_clock{identityNow()};

    // Fills in the arguments a test does not care about. Direction comes before date here as well,
    // but the account moves to the end so that it can be left out.
    void record(IdentityGraph &graph, const QString &email, std::optional<QString> name = std::nullopt,
                Direction direction = Direction::received, const QDateTime &date = identityNow(),
                const QString &account = u"account-1"_s)
    {
        graph.recordContact(email, name, account, direction, date);
    }

private Q_SLOTS:
    // Outer spaces, tabs and no-break spaces are dropped and letters lowered, but a trailing line
    // break stays part of both address and domain. An address needs an at sign to be recorded at
    // all.
    void anAddressIsRecordedUnderItsNormalForm_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("key");    // empty: nothing recorded
        QTest::addColumn<QString>("domain"); // null: filed under no domain

        QTest::newRow("case, spaces and tab") << u"  Alice@Example.COM\t"_s << u"alice@example.com"_s
                                              << u"example.com"_s;
        QTest::newRow("no-break space") << u"\u00A0bob@example.com"_s << u"bob@example.com"_s << u"example.com"_s;
        QTest::newRow("trailing line break") << u"bob@example.com\n"_s << u"bob@example.com\n"_s
                                             << u"example.com\n"_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("spaces only") << u"  \t "_s << QString() << QString();
        QTest::newRow("no at sign") << u"Alice Example"_s << QString() << QString();
        QTest::newRow("two at signs") << u"a@b@Example.org"_s << u"a@b@example.org"_s << u"example.org"_s;
        // The domain here is empty but not null: the contact is filed under the empty domain,
        // unlike free mail, whose null means it is filed nowhere.
        QTest::newRow("ends in at") << u"x@"_s << u"x@"_s << u""_s;
        QTest::newRow("free mail") << u"Carol@GMail.com"_s << u"carol@gmail.com"_s << QString();
        QTest::newRow("free mail, regional") << u"dan@yahoo.co.uk"_s << u"dan@yahoo.co.uk"_s << QString();
    }

    void anAddressIsRecordedUnderItsNormalForm()
    {
        QFETCH(QString, email);
        QFETCH(QString, key);
        QFETCH(QString, domain);
        IdentityGraph graph(m_clock);
        record(graph, email);
        // The same raw text goes in a second time as a sent message. Both must land on one
        // contact, with one message counted each way.
        record(graph, email, std::nullopt, Direction::sent);

        if (key.isEmpty()) {
            QVERIFY(graph.allContacts().isEmpty());
            // A rejected address must not leave an entry under the empty domain either.
            QVERIFY(graph.contactsForCompany(QString()).isEmpty());
            return;
        }
        const QList<IdentityContact> contacts = graph.allContacts();
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().email, key);
        QCOMPARE(contacts.first().messagesReceived, 1);
        QCOMPARE(contacts.first().messagesSent, 1);
        if (domain.isNull()) {
            // Free mail still makes a contact; only the lookup by its domain comes back empty.
            QCOMPARE(graph.contactsForCompany(IdentityGraph::extractDomain(key)), QList<IdentityContact>());
        } else {
            // Filed once, however often it is recorded.
            QCOMPARE(emailsOf(graph.contactsForCompany(domain)), QStringList{key});
        }
    }

    // The first recorded message sets firstSeen and the account. Later ones add to the counts and
    // can only move lastSeen forward.
    void countsAndDatesFollowTheMessages()
    {
        IdentityGraph graph(m_clock);
        const QDateTime first = identityDaysAgo(10);
        const QDateTime later = identityDaysAgo(2);
        record(graph, u"alice@example.com"_s, std::nullopt, Direction::received, first);
        record(graph, u"ALICE@example.com"_s, std::nullopt, Direction::sent, later, u"account-2"_s);
        // An older message moves neither date.
        record(graph, u"alice@example.com"_s, std::nullopt, Direction::received, identityDaysAgo(20));

        const IdentityContact contact = graph.allContacts().value(0);
        QCOMPARE(contact.messagesReceived, 2);
        QCOMPARE(contact.messagesSent, 1);
        QCOMPARE(contact.repliesReceived, 0);
        // The message of 20 days ago came in last, so firstSeen stays at 10 days: it is the date
        // of the first recording, not the earliest date.
        QCOMPARE(contact.firstSeen, first);
        QCOMPARE(contact.lastSeen, later);
        // The second message came through account-2, yet the contact stays with the account that
        // first recorded it.
        QCOMPARE(contact.accountID, u"account-1"_s);
        QCOMPARE(contact.averageResponseTimeSeconds, std::nullopt);
        QCOMPARE(contact.companyName, std::nullopt);
    }

    // The recording that creates the contact stores its name as given, even an empty one. Later
    // recordings fill the name only while it is absent, and only with text that is not empty.
    void theFirstNameSticks_data()
    {
        QTest::addColumn<QList<std::optional<QString>>>("names");
        QTest::addColumn<std::optional<QString>>("kept");

        using Names = QList<std::optional<QString>>;
        QTest::newRow("absent, then two names")
            << Names{std::nullopt, u"Jane"_s, u"Janet"_s} << std::optional(u"Jane"_s);
        // An empty string counts as a name already present, so "Jane" can no longer replace it.
        QTest::newRow("empty first, forever") << Names{u""_s, u"Jane"_s} << std::optional(u""_s);
        QTest::newRow("empty later is no name") << Names{std::nullopt, u""_s, u"Jane"_s} << std::optional(u"Jane"_s);
        QTest::newRow("never named") << Names{std::nullopt, std::nullopt} << std::optional<QString>();
    }

    void theFirstNameSticks()
    {
        QFETCH(QList<std::optional<QString>>, names);
        QFETCH(std::optional<QString>, kept);
        IdentityGraph graph(m_clock);
        for (const std::optional<QString> &name : names)
            record(graph, u"jane@example.com"_s, name);
        QCOMPARE(graph.allContacts().value(0).name, kept);
    }

    // Recording updates the contacts only. A cluster's count, dates and strength stay as
    // clustering left them, even when one of its addresses gets new mail.
    void recordingLeavesTheAddressesClusterAsItWas()
    {
        IdentityGraph graph(m_clock);
        record(graph, u"jane@acme.example"_s, u"Jane Doe"_s, Direction::received, identityDaysAgo(30));
        record(graph, u"jane@home.example"_s, u"Jane Doe"_s, Direction::sent, identityDaysAgo(20));
        // The two addresses share the name Jane Doe, which is enough for clustering to join them.
        graph.runAutoClustering();
        const std::optional<IdentityCluster> before = graph.clusterFor(u"jane@acme.example"_s);
        QVERIFY(before);

        record(graph, u"jane@acme.example"_s, u"Jane Doe"_s, Direction::sent, identityNow());
        record(graph, u"jane@acme.example"_s, u"Jane Doe"_s, Direction::received, identityNow());
        // Compares the whole cluster with the copy taken before, so a change to any compared field
        // would fail here.
        QCOMPARE(graph.clusterFor(u"jane@acme.example"_s), before);
        QCOMPARE(graph.allClusters().size(), 1);
        QCOMPARE(graph.allContacts().size(), 2);
    }
};

ORVANE_TEST_CLASS(IdentityRecordingTests)
#include "IdentityRecordingTests.moc"
