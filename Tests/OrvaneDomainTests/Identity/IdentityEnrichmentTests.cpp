/*
 * Tests enrichContact with a real enrichment service and database: the service works out details
 * for an address, stores its record in the contacts row, and the graph fills gaps in the contact
 * and its cluster from the result. Seeding clears the lookup settings and builds a new service and
 * graph over the shared database. The tests add the row and set the lookup switch before they call
 * enrichContact. Two of them hold the database's writer so that the call stops midway, then change
 * or drop the graph while it waits.
 */
#include "IdentityTestSupport.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"

#include <QTest>

#include <latch>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Writes to the shared defaults, so the value outlasts the test that set it; seed() removes it
// again.
void setLookup(bool on)
{
    UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), on);
}

// Keeps the database's one writer busy from construction until release()
// (or the end of the scope), so the enrichment service's write, queued
// behind it, leaves enrichContact waiting for as long as a test needs.
class HeldWriter {
public:
    // Returns only once the block is running inside the writer. Without this wait, a write started
    // by the test could get in first and finish before the test looks. It relies on the write
    // starting without being awaited; otherwise the constructor would wait forever.
    HeldWriter()
        : m_block(DatabaseManager::shared().write([this](DatabaseConnection &) {
              m_holding.count_down();
              m_release.wait();
          }))
    {
        m_holding.wait();
    }
    // Also runs when a failed check leaves the test early, so the writer does not stay blocked.
    ~HeldWriter() { release(); }

    void release()
    {
        // Makes the destructor's call harmless after an explicit release(): a second count_down
        // would take the latch below zero, and a second await would use a task already moved from.
        if (m_released)
            return;
        m_released = true;
        m_release.count_down();
        // Waits for the block to end, because it captures this and uses latches that are destroyed
        // with the object.
        awaitTask(std::move(m_block));
    }

private:
    std::latch m_holding{1};
    std::latch m_release{1};
    bool m_released = false;
    // Declared last because members are initialised in declaration order: the block started here
    // uses both latches, so they must exist first.
    orvane::Task<> m_block;
};

// Gives the URL as fully encoded text, the form the expected avatarURL values take. The result is
// dereferenced unchecked, so the address must be one the service gives a URL for.
QString avatarOf(const QString &email)
{
    return ContactEnrichmentService::gravatarAvatarURL(email)->toString(QUrl::FullyEncoded);
}

} // namespace

// enrichContact over the real enrichment service and its contacts rows.
class IdentityEnrichmentTests : public RepositoryTestCase {
    Q_OBJECT

    FixedDateProvider m_clock{identityNow()};
    std::shared_ptr<ContactEnrichmentService> m_enrichment;
    // Shared, so that a test can drop its own reference while an enrichContact call is still
    // running.
    std::shared_ptr<IdentityGraph> m_graph;

    // The service stores its record in this row, so a test adds it under the lower-case address
    // before enriching.
    void addRow(const QString &email)
    {
        Contact row;
        row.email = email;
        row.messageCount = 3;
        db->insertRecord(row);
    }

    // Reads the column straight from the database, past the service's cache. The row must exist,
    // as the lookup is dereferenced; nullopt then means that nothing has been stored in it.
    std::optional<QString> storedEnrichment(const QString &email)
    {
        return db->row(u"SELECT enrichmentData FROM contacts WHERE email = ?"_s, {email})
            ->optionalText(u"enrichmentData"_s);
    }

    // Compares the address exactly, so pass the form the contact holds. With no match it returns a
    // default record, which makes a comparison with a real contact fail.
    IdentityContact contactOf(const QString &email) const
    {
        for (const IdentityContact &contact : m_graph->allContacts())
            if (contact.email == email)
                return contact;
        return {};
    }

protected:
    // Removing both settings keeps values left by an earlier test from deciding whether a lookup
    // happens or which URL comes out. The graph shares the service, so tests can inspect the cache
    // it fills.
    void seed() override
    {
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarLookupDefaultsKey());
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarHostKey());
        m_enrichment = std::make_shared<ContactEnrichmentService>(DatabaseManager::shared());
        m_graph = std::make_shared<IdentityGraph>(m_clock, m_enrichment);
    }

private Q_SLOTS:
    // The row exists and lookups are on, so the missing graph contact is the only thing that can
    // stop the call. It must leave no cache entry, no stored record and no new contact.
    void anAddressWithoutAContactIsNotLookedUp()
    {
        addRow(u"ghost@acme.example"_s);
        setLookup(true);
        QCOMPARE(awaitTask(m_graph->enrichContact(u"Ghost@acme.example"_s)), std::nullopt);
        QCOMPARE(m_enrichment->cachedEnrichment(u"ghost@acme.example"_s), std::nullopt);
        QCOMPARE(storedEnrichment(u"ghost@acme.example"_s), std::nullopt);
        QVERIFY(m_graph->allContacts().isEmpty());
    }

    void missingFieldsAreFilledOnTheContactAndItsCluster_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<std::optional<QString>>("company");

        QTest::newRow("company domain") << u"jane@acme.example"_s << false << std::optional(u"Acme"_s);
        // The name comes from the first label of the domain, not the registered part:
        // MAIL.big-corp.example gives "mail", then "Mail".
        QTest::newRow("first label only") << u"jane@MAIL.big-corp.example"_s << false << std::optional(u"Mail"_s);
        // A free mail domain says nothing about an employer, so no company is filled in.
        QTest::newRow("free mail") << u"jane@gmail.com"_s << false << std::optional<QString>();
        QTest::newRow("with an avatar") << u"jane@acme.example"_s << true << std::optional(u"Acme"_s);
    }

    void missingFieldsAreFilledOnTheContactAndItsCluster()
    {
        QFETCH(QString, email);
        QFETCH(bool, lookup);
        QFETCH(std::optional<QString>, company);
        const QString address = email.toLower();
        addRow(address);
        setLookup(lookup);
        // The unnamed address has more mail, so it is the primary and the
        // cluster starts without a name.
        m_graph->recordContact(email, u"Jane Doe"_s, u"account-1"_s, MessageDirection::received, identityDaysAgo(2));
        for (int i = 0; i < 3; ++i)
            m_graph->recordContact(u"jd@home.example"_s, std::nullopt, u"account-1"_s, MessageDirection::received,
                                   identityDaysAgo(1));
        m_graph->manualMerge(address, u"jd@home.example"_s);
        QCOMPARE(m_graph->clusterFor(address)->displayName, std::nullopt);

        const std::optional<IdentityContact> enriched = awaitTask(m_graph->enrichContact(email));
        QVERIFY(enriched);
        // With lookups off the avatar must stay absent, while the company is still derived from
        // the address.
        const std::optional<QString> avatar = lookup ? std::optional(avatarOf(address)) : std::nullopt;
        QCOMPARE(enriched->companyName, company);
        QCOMPARE(enriched->avatarURL, avatar);
        QCOMPARE(enriched->name, u"Jane Doe"_s);
        QCOMPARE(enriched->title, std::nullopt);
        // The returned record must be the one the graph now holds, not a separate enriched copy.
        QCOMPARE(contactOf(address), *enriched);
        // The service ran and stored its record in the row.
        QVERIFY(storedEnrichment(address));

        const IdentityCluster cluster = *m_graph->clusterFor(address);
        QCOMPARE(cluster.displayName, u"Jane Doe"_s);
        QCOMPARE(cluster.companyName, company);
        QCOMPARE(cluster.avatarURL, avatar);
        QCOMPARE(cluster.strength, m_graph->relationshipStrength(u"jd@home.example"_s));
    }

    // Contact and cluster hold different values in each filled field, so copying from one to the
    // other would show up, as would the service's own "Acme" and avatar.
    void filledFieldsAreNeverOverwritten()
    {
        addRow(u"jane@acme.example"_s);
        setLookup(true);
        IdentityContact jane = identityContact(u"jane@acme.example"_s, 1, 1, 30, 1, u"J. Doe"_s);
        jane.companyName = u"Acme Holdings"_s;
        jane.title = u"Engineer"_s;
        jane.avatarURL = u"https://pictures.example/jane.png"_s;
        m_graph->loadContacts({jane});
        const IdentityCluster cluster{.id = u"C1"_s,
                                      .primaryEmail = u"jane@acme.example"_s,
                                      .emails = {u"jane@acme.example"_s, u"jd@home.example"_s},
                                      .displayName = u"Jane"_s,
                                      .companyName = u"Acme Group"_s,
                                      .title = u"Lead"_s,
                                      .avatarURL = u"https://pictures.example/cluster.png"_s,
                                      .lastSeenDate = identityNow(),
                                      .totalMessageCount = 2};
        m_graph->loadClusters({cluster});

        QCOMPARE(awaitTask(m_graph->enrichContact(u"jane@acme.example"_s)), jane);
        // Compares the whole cluster, so its counts, date and strength must stay as loaded too.
        QCOMPARE(m_graph->clusterFor(u"jane@acme.example"_s), cluster);
    }

    // Shows that the graph reads contact and cluster again after the wait. Writing back copies
    // taken before it would lose the owner's changes.
    void aChangeMadeDuringTheWaitIsKept()
    {
        addRow(u"jane@acme.example"_s);
        setLookup(true);
        m_graph->loadContacts({identityContact(u"jane@acme.example"_s, 1, 1)});
        m_graph->loadClusters({IdentityCluster{.id = u"C1"_s,
                                               .primaryEmail = u"jane@acme.example"_s,
                                               .emails = {u"jane@acme.example"_s, u"jd@home.example"_s}}});

        HeldWriter writer;
        orvane::Task<std::optional<IdentityContact>> task = m_graph->enrichContact(u"jane@acme.example"_s);
        // The service waits to write its record; meanwhile the owner changes both.
        QVERIFY(!task.isReady());
        IdentityContact changed = identityContact(u"jane@acme.example"_s, 2, 1);
        changed.avatarURL = u"https://pictures.example/new.png"_s;
        changed.title = u"CTO"_s;
        m_graph->loadContacts({changed});
        // Edits a copy and loads it back under the same id, so only the company is set; title and
        // avatar stay open.
        IdentityCluster cluster = *m_graph->clusterFor(u"jane@acme.example"_s);
        cluster.companyName = u"Cluster Co"_s;
        m_graph->loadClusters({cluster});

        writer.release();
        const std::optional<IdentityContact> enriched = awaitTask(std::move(task));
        QVERIFY(enriched);
        QCOMPARE(enriched->avatarURL, changed.avatarURL);
        QCOMPARE(enriched->title, u"CTO"_s);
        QCOMPARE(enriched->messagesSent, 2);
        // The company was still empty after the change, so the service's value goes in beside the
        // owner's avatar, title and sent count of 2.
        QCOMPARE(enriched->companyName, u"Acme"_s);
        QCOMPARE(contactOf(u"jane@acme.example"_s), *enriched);

        const IdentityCluster after = *m_graph->clusterFor(u"jane@acme.example"_s);
        // The cluster keeps its own company, and its empty avatar and title are filled from the
        // contact as changed during the wait, not from the service's avatar.
        QCOMPARE(after.companyName, u"Cluster Co"_s);
        QCOMPARE(after.avatarURL, changed.avatarURL);
        QCOMPARE(after.title, u"CTO"_s);
    }

    void theGraphOutlivesItsOwnerWhileEnriching()
    {
        addRow(u"jane@acme.example"_s);
        setLookup(true);
        m_graph->loadContacts({identityContact(u"jane@acme.example"_s, 1, 1)});
        HeldWriter writer;
        orvane::Task<std::optional<IdentityContact>> task = m_graph->enrichContact(u"jane@acme.example"_s);
        QVERIFY(!task.isReady());
        // Drops the test's reference while the call is suspended. The running task has to keep the
        // graph alive itself, or it would resume on a destroyed object.
        m_graph.reset();
        writer.release();
        const std::optional<IdentityContact> enriched = awaitTask(std::move(task));
        QVERIFY(enriched);
        QCOMPARE(enriched->avatarURL, avatarOf(u"jane@acme.example"_s));
    }
};

// The include that follows brings in moc's output, which must come after the class because its
// Q_OBJECT is in a source file.
ORVANE_TEST_CLASS(IdentityEnrichmentTests)
#include "IdentityEnrichmentTests.moc"
