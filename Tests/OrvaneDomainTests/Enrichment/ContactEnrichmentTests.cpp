#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

struct SettableClock final : DateProvider {
    QDateTime current = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QDateTime now() const override { return current; }
};

const QString category = u"com.orvane.app.ContactEnrichment"_s;

void setLookup(bool on)
{
    UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), on);
}

} // namespace

class ContactEnrichmentTests : public RepositoryTestCase {
    Q_OBJECT

    SettableClock m_clock;
    std::shared_ptr<ContactEnrichmentService> m_service;

    void addContact(const QString &email, qint64 messageCount = 1, std::optional<QString> avatarURL = std::nullopt,
                    std::optional<QString> enrichmentData = std::nullopt)
    {
        Contact contact;
        contact.email = email;
        contact.messageCount = messageCount;
        contact.avatarURL = std::move(avatarURL);
        contact.enrichmentData = std::move(enrichmentData);
        db->insertRecord(contact);
    }

    std::optional<QString> column(const QString &name, const QString &email)
    {
        return db->row(u"SELECT %1 FROM contacts WHERE email = ?"_s.arg(name), {email})->optionalText(name);
    }

    std::optional<EnrichedContact> enrich(const QString &email) { return awaitTask(m_service->enrich(email)); }

protected:
    void seed() override
    {
        m_clock = SettableClock();
        m_service = std::make_shared<ContactEnrichmentService>(DatabaseManager::shared(), m_clock);
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarLookupDefaultsKey());
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarHostKey());
        db->execute(u"DROP TRIGGER IF EXISTS refuse"_s);
    }

private Q_SLOTS:
    void switchedOffARecordHoldsOnlyTheAddressAndItsDomain()
    {
        addContact(u"alice@example.com"_s);
        QVERIFY(!ContactEnrichmentService::isGravatarLookupEnabled());
        const std::optional<EnrichedContact> record = enrich(u" Alice@Example.COM\t"_s);
        QVERIFY(record);
        QCOMPARE(record->email, u"alice@example.com"_s);
        QCOMPARE(record->domain, u"example.com"_s);
        QCOMPARE(record->photoURL, std::nullopt);

        const QJsonObject stored = QJsonDocument::fromJson(column(u"enrichmentData"_s, record->email)->toUtf8()).object();
        QCOMPARE(stored.keys(), (QStringList{u"domain"_s, u"email"_s, u"enrichedAt"_s}));
        QCOMPARE(stored.value(u"email"_s).toString(), u"alice@example.com"_s);
        QCOMPARE(stored.value(u"domain"_s).toString(), u"example.com"_s);
        QVERIFY(stored.value(u"enrichedAt"_s).isDouble());
        QCOMPARE(json::decode<EnrichedContact>(column(u"enrichmentData"_s, record->email)->toUtf8()), *record);
        QCOMPARE(column(u"avatarURL"_s, record->email), std::nullopt);
    }

    void switchedOnTheAvatarAddressFillsOnlyAnEmptyAvatar()
    {
        addContact(u"alice@example.com"_s);
        addContact(u"bob@example.com"_s, 1, u"https://pictures.example/bob.png"_s);
        setLookup(true);
        const std::optional<EnrichedContact> alice = enrich(u"Alice@Example.com"_s);
        QVERIFY(alice && alice->photoURL);
        QCOMPARE(*alice->photoURL, u"https://www.gravatar.com/avatar/c160f8cc69a4f0bf2b0362752353d060?d=404"_s);
        QCOMPARE(column(u"avatarURL"_s, u"alice@example.com"_s), alice->photoURL);

        const std::optional<EnrichedContact> bob = enrich(u"bob@example.com"_s);
        QVERIFY(bob && bob->photoURL);
        QCOMPARE(column(u"avatarURL"_s, u"bob@example.com"_s), u"https://pictures.example/bob.png"_s);

        // Switched off again, the record loses its avatar address; the row keeps its avatar.
        setLookup(false);
        m_clock.current = m_clock.current.addSecs(60);
        QCOMPARE(enrich(u"alice@example.com"_s)->photoURL, std::nullopt);
        QCOMPARE(column(u"avatarURL"_s, u"alice@example.com"_s), alice->photoURL);
    }

    void aFreshRecordIsServedFromTheCacheUntilItAgesOrTheSwitchChanges()
    {
        addContact(u"alice@example.com"_s);
        const EnrichedContact first = *enrich(u"alice@example.com"_s);
        // A write would replace the marker.
        db->execute(u"UPDATE contacts SET enrichmentData = 'marker'"_s);

        m_clock.current = first.enrichedAt.addSecs(qint64(ContactEnrichmentService::cacheMaxAgeSeconds) - 1);
        QCOMPARE(enrich(u"ALICE@example.com "_s)->enrichedAt, first.enrichedAt);
        QCOMPARE(column(u"enrichmentData"_s, first.email), u"marker"_s);

        // The switch turned on: rebuilt at once, however young the record.
        setLookup(true);
        const EnrichedContact withAvatar = *enrich(u"alice@example.com"_s);
        QCOMPARE(withAvatar.enrichedAt, m_clock.current);
        QVERIFY(withAvatar.photoURL);
        QVERIFY(column(u"enrichmentData"_s, first.email) != u"marker"_s);

        // Seven days old: rebuilt; until then the cache answers whatever its age.
        db->execute(u"UPDATE contacts SET enrichmentData = 'marker'"_s);
        m_clock.current = withAvatar.enrichedAt.addSecs(qint64(ContactEnrichmentService::cacheMaxAgeSeconds));
        QCOMPARE(m_service->cachedEnrichment(u" alice@example.com"_s), withAvatar);
        const EnrichedContact aged = *enrich(u"alice@example.com"_s);
        QCOMPARE(aged.enrichedAt, m_clock.current);
        QVERIFY(column(u"enrichmentData"_s, first.email) != u"marker"_s);
    }

    void aFailedWriteStillAnswersAndIsNotTriedAgain()
    {
        addContact(u"alice@example.com"_s);
        db->execute(u"CREATE TRIGGER refuse BEFORE UPDATE ON contacts BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s);
        LogRecorder log;
        const std::optional<EnrichedContact> record = enrich(u"alice@example.com"_s);
        QVERIFY(record);
        const QStringList failures = log.matching(u"Failed to persist enrichment for "_s);
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures.first().contains(u"refused by the test"_s));
        db->execute(u"DROP TRIGGER refuse"_s);

        QCOMPARE(enrich(u"alice@example.com"_s), record);
        QCOMPARE(column(u"enrichmentData"_s, u"alice@example.com"_s), std::nullopt);
    }

    void textWithoutAnAtSignIsNoAddress()
    {
        LogRecorder log;
        QCOMPARE(enrich(u"alice.example.com"_s), std::nullopt);
        QCOMPARE(m_service->cachedEnrichment(u"alice.example.com"_s), std::nullopt);
        QCOMPARE(log.countIn(category, QString()), 0);
    }

    void theBatchTakesTheMostFrequentUnenrichedContacts()
    {
        addContact(u"often@example.com"_s, 5);
        addContact(u"sometimes@example.com"_s, 3);
        addContact(u"rarely@example.com"_s, 1);
        addContact(u"no address"_s, 10);
        addContact(u"done@example.com"_s, 20, std::nullopt, u"{}"_s);
        {
            LogRecorder log;
            awaitTask(m_service->enrichTopContacts(50));
            QCOMPARE(log.countIn(category, QString()), 1);
            QCOMPARE(log.count(u"Skipping batch contact enrichment because Gravatar lookup is disabled"_s, QtDebugMsg),
                     1);
        }
        setLookup(true);
        const QList<std::pair<qint64, QString>> runs{
            {2, u"1/2"_s},  // the two most frequent: one is no address
            {50, u"2/3"_s}, // the rest, and the one without "@" again
            {50, u"0/1"_s},
            {0, u"0/0"_s},
        };
        for (const auto &[limit, counts] : runs) {
            LogRecorder log;
            awaitTask(m_service->enrichTopContacts(limit));
            QCOMPARE(log.count(u"Starting batch enrichment for top %1 contacts"_s.arg(limit), QtInfoMsg), 1);
            QCOMPARE(log.count(u"Batch enrichment complete: %1 contacts enriched"_s.arg(counts), QtInfoMsg), 1);
        }
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM contacts WHERE enrichmentData IS NULL"_s), 1);
        QCOMPARE(column(u"enrichmentData"_s, u"done@example.com"_s), u"{}"_s);
    }
};

ORVANE_TEST_CLASS(ContactEnrichmentTests)
#include "ContactEnrichmentTests.moc"
