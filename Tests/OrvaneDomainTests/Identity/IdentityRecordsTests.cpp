/*
 * Tests the JSON form of contacts and clusters, along with a few basic values of the record types.
 * Two builders supply records with their optional fields set; the tests write them with toJson,
 * edit the JSON through objectOf and withoutKey, and read it back with fromJson. Together they fix
 * the format: absent optionals are left out, required keys must be present, and a value of the
 * wrong type fails the whole record.
 */
#include "IdentityTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Sets every optional field the tests rely on, so removing a key really takes something away. The
// average of 450.5 would not survive being handled as a whole number.
IdentityContact fullContact()
{
    IdentityContact contact = identityContact(u"jane@acme.example"_s, 3, 4, 40, 2, u"Jane Doe"_s);
    contact.repliesReceived = 2;
    contact.companyName = u"Acme"_s;
    contact.title = u"Engineer"_s;
    contact.avatarURL = u"https://pictures.example/jane.png"_s;
    contact.averageResponseTimeSeconds = 450.5;
    return contact;
}

// The strength parts are floats, and they must come back from JSON as exactly the same floats for
// the round trip to compare equal.
IdentityCluster fullCluster()
{
    return IdentityCluster{.id = u"5C2F1A0E-6B1D-4E0B-9B8A-2D7C3F4E5A61"_s,
                           .primaryEmail = u"jane@acme.example"_s,
                           .emails = {u"jane@acme.example"_s, u"jane@home.example"_s},
                           .displayName = u"Jane Doe"_s,
                           .companyName = u"Acme"_s,
                           .title = u"Engineer"_s,
                           .avatarURL = u"https://pictures.example/jane.png"_s,
                           .strength = {.score = 0.825f, .messageFrequency = 0.5f, .recency = 1, .mutuality = 1},
                           .lastSeenDate = identityNow(),
                           .totalMessageCount = 20};
}

// Text that does not parse gives an empty object rather than an error, so a broken record shows up
// as missing keys.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Removes a top-level key, or one inside a nested object when the path has a single dot, as in
// "strength.mutuality". A deeper path is taken as one plain key. The object is passed by value, so
// the caller's copy stays intact.
QByteArray withoutKey(QJsonObject object, const QString &path)
{
    const QStringList keys = path.split(u'.');
    if (keys.size() == 2) {
        QJsonObject inner = object.value(keys[0]).toObject();
        inner.remove(keys[1]);
        // toObject() returned a copy, so the shortened inner object has to be put back to take
        // effect.
        object.insert(keys[0], inner);
    } else {
        object.remove(path);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class IdentityRecordsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three sent and four received make 7; the two replies are already messages and are not added
    // again.
    void aContactCountsMessagesBothWaysButNotReplies()
    {
        const IdentityContact contact = fullContact();
        QCOMPARE(contact.totalMessages(), 7);
    }

    void aContactWithoutOptionalsWritesOnlyTheRequiredKeys()
    {
        const IdentityContact contact = identityContact(u"jane@acme.example"_s, 3, 4, 40, 2);
        const QJsonObject object = objectOf(contact.toJson());
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Unset
        // optionals have no key at all, not even a null.
        QCOMPARE(object.keys(), (QStringList{u"accountID"_s, u"email"_s, u"firstSeen"_s, u"lastSeen"_s,
                                             u"messagesReceived"_s, u"messagesSent"_s, u"repliesReceived"_s}));
        // The contact was last seen two days before the test clock's 1 March 2026, 12:00 UTC.
        // Dates are written in UTC with milliseconds.
        QCOMPARE(object.value(u"lastSeen"_s).toString(), u"2026-02-27T12:00:00.000Z"_s);
        QCOMPARE(IdentityContact::fromJson(contact.toJson()), contact);
    }

    void everyFieldReadsBackUnchanged()
    {
        QCOMPARE(IdentityContact::fromJson(fullContact().toJson()), fullContact());
        const IdentityCluster cluster = fullCluster();
        QCOMPARE(IdentityCluster::fromJson(cluster.toJson()), cluster);

        // A cluster no address of which had a contact keeps the distant past.
        IdentityCluster empty = cluster;
        // Year 1 checks that the date format keeps its four-digit year and reads back to the very
        // same moment.
        empty.lastSeenDate = IdentityGraph::distantPast();
        empty.displayName.reset();
        const QJsonObject object = objectOf(empty.toJson());
        QCOMPARE(object.value(u"lastSeenDate"_s).toString(), u"0001-01-01T00:00:00.000Z"_s);
        QVERIFY(!object.contains(u"displayName"_s));
        QCOMPARE(IdentityCluster::fromJson(empty.toJson()), empty);
    }

    // The last column says whether reading may succeed. The rows cover optional keys, required
    // keys and a required key inside the nested strength.
    void readingNeedsEveryKeyButTheOptionalOnes_data()
    {
        QTest::addColumn<bool>("cluster");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("reads");

        QTest::newRow("contact without name") << false << u"name"_s << true;
        QTest::newRow("contact without average") << false << u"averageResponseTimeSeconds"_s << true;
        QTest::newRow("contact without lastSeen") << false << u"lastSeen"_s << false;
        QTest::newRow("contact without messagesSent") << false << u"messagesSent"_s << false;
        QTest::newRow("contact without accountID") << false << u"accountID"_s << false;
        QTest::newRow("cluster without avatar") << true << u"avatarURL"_s << true;
        QTest::newRow("cluster without strength") << true << u"strength"_s << false;
        QTest::newRow("strength without mutuality") << true << u"strength.mutuality"_s << false;
        QTest::newRow("cluster without emails") << true << u"emails"_s << false;
        QTest::newRow("cluster without totalMessageCount") << true << u"totalMessageCount"_s << false;
    }

    void readingNeedsEveryKeyButTheOptionalOnes()
    {
        QFETCH(bool, cluster);
        QFETCH(QString, removed);
        QFETCH(bool, reads);
        const QByteArray full = cluster ? fullCluster().toJson() : fullContact().toJson();
        const QByteArray json = withoutKey(objectOf(full), removed);
        try {
            if (cluster) {
                const IdentityCluster read = IdentityCluster::fromJson(json);
                // The only cluster row allowed to read is the one without an avatar, so the field
                // must be empty here.
                QCOMPARE(read.avatarURL, std::nullopt);
            } else {
                const IdentityContact read = IdentityContact::fromJson(json);
                // Applies to the row that removes the name; the other rows pass this check
                // whatever the name is.
                QVERIFY(removed != u"name"_s || !read.name);
                QCOMPARE(read.email, fullContact().email);
            }
            // Reached only if nothing was thrown, so a required key that went unnoticed fails
            // here.
            QVERIFY2(reads, "read without a required key");
        } catch (const JsonDecodingError &error) {
            QVERIFY2(!reads, qPrintable(error.description()));
            // The error must point at the removed key. For "strength.mutuality" only the first
            // part, "strength", is compared.
            QVERIFY(error.path().startsWith(removed.section(u'.', 0, 0)));
        }
    }

    // An optional field may be absent, but when present it must have the right type: a numeric
    // name fails the record instead of being read as no name. A date without a zone is refused
    // because it does not fix a moment.
    void wrongTypesAndDatesFailTheWholeRecord_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("count as text") << u"messagesSent"_s << QJsonValue(u"3"_s);
        QTest::newRow("date as number") << u"firstSeen"_s << QJsonValue(12.5);
        QTest::newRow("date without zone") << u"firstSeen"_s << QJsonValue(u"2026-02-27T12:00:00.000"_s);
        QTest::newRow("name as number") << u"name"_s << QJsonValue(1);
    }

    void wrongTypesAndDatesFailTheWholeRecord()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject object = objectOf(fullContact().toJson());
        // insert() replaces the existing value, so the record stays complete and only the type or
        // format is wrong.
        object.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                                 IdentityContact::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // The addresses are read into a set, so three listed entries become two and the repeat is not
    // an error.
    void anAddressListedTwiceIsHeldOnce()
    {
        QJsonObject object = objectOf(fullCluster().toJson());
        object.insert(u"emails"_s, QJsonArray{u"jane@acme.example"_s, u"jane@home.example"_s, u"jane@acme.example"_s});
        const IdentityCluster read = IdentityCluster::fromJson(QJsonDocument(object).toJson());
        QCOMPARE(read.emails, (QSet<QString>{u"jane@acme.example"_s, u"jane@home.example"_s}));
    }

    void zeroStrengthAndANewGraphHoldNothing()
    {
        const IdentityCluster::RelationshipStrength zero = IdentityCluster::RelationshipStrength::zero;
        QCOMPARE(zero.score, 0.0f);
        QCOMPARE(zero.messageFrequency, 0.0f);
        QCOMPARE(zero.recency, 0.0f);
        QCOMPARE(zero.mutuality, 0.0f);

        // Built without a clock and const, so these queries must work on a graph that was given
        // nothing and must not change it.
        const IdentityGraph graph;
        QVERIFY(graph.allContacts().isEmpty());
        QVERIFY(graph.allClusters().isEmpty());
        QVERIFY(graph.detectedCompanies().isEmpty());
        QVERIFY(graph.topRelationships().isEmpty());
    }
};

ORVANE_TEST_CLASS(IdentityRecordsTests)
#include "IdentityRecordsTests.moc"
