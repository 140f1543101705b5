/*
 * Checks the avatar addresses built by ContactEnrichmentService from outside the program. One test
 * hands a list of texts to a Python process and compares the digests it prints with gravatarHash.
 * The other points the avatar host, through the shared UserDefaults, at a local capture server,
 * enriches one contact by the batch and one address by a direct call, then reads the server's log.
 * The settings go in before the service is built, and the log is read after both tasks have been
 * awaited.
 */
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The avatar addresses checked from outside: the digest against Python's
// hashlib, and the avatar host pointed at a server that records every
// connection, which must see none.
class AvatarAddressTests : public RepositoryTestCase {
    Q_OBJECT

private Q_SLOTS:
    // Normalising trims spaces, tabs, no-break and ideographic spaces and lower-cases beyond ASCII
    // too, but a trailing line feed stays part of the hashed text. A null address hashes like an
    // empty one.
    void theHashIsTheMd5OfTheNormalisedAddress()
    {
        // Each address with the text Python is given for it.
        const QList<std::pair<QString, QString>> cases{
            {u"alice@example.com"_s, u"alice@example.com"_s},
            {u" Alice@Example.COM\t"_s, u"alice@example.com"_s},
            {u"\u00a0J\u00d6RG@B\u00dcRO.example\u3000"_s, u"j\u00f6rg@b\u00fcro.example"_s},
            {u"a@b\n"_s, u"a@b\n"_s},
            {QString(), QString()},
        };
        QJsonArray texts;
        for (const auto &[given, normalised] : cases)
            texts.append(normalised);
        QProcess python;
        // The script reads one JSON array from its input and prints one digest per line, so a
        // single process serves all the cases in their order.
        python.start(u"python3"_s, {u"-c"_s, u"import hashlib, json, sys\n"
                                             "for t in json.load(sys.stdin): print(hashlib.md5(t.encode()).hexdigest())"_s});
        QVERIFY(python.waitForStarted());
        python.write(QJsonDocument(texts).toJson());
        // json.load reads up to the end of its input; with the channel left open Python would keep
        // waiting and never exit.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        QCOMPARE(python.exitCode(), 0);
        // Skipping empty parts drops the piece after the last line feed. No digest is lost by it,
        // since even the empty text has one of 32 hex digits.
        const QStringList digests = QString::fromLatin1(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // The loop below indexes both lists with one counter, so their sizes have to agree first.
        QCOMPARE(digests.size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i)
            QCOMPARE(ContactEnrichmentService::gravatarHash(cases[i].first), digests[i]);
    }

    void buildingAvatarAddressesConnectsNowhere()
    {
        FixtureServer capture;
        QString error;
        QVERIFY2(capture.start(u"capture_server.py"_s, {}, &error), qPrintable(error));
        const QString host = u"127.0.0.1:"_s + QString::number(capture.info().value(u"httpsPort"_s).toInt());
        UserDefaults::standard().set(ContactEnrichmentService::gravatarHostKey(), host);
        UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), true);
        Contact contact;
        contact.email = u"alice@example.com"_s;
        db->insertRecord(contact);

        ContactEnrichmentService service(DatabaseManager::shared());
        awaitTask(service.enrichTopContacts(50));
        const std::optional<EnrichedContact> record = service.cachedEnrichment(u"alice@example.com"_s);
        QVERIFY(record && record->photoURL);
        // The digest is written out here rather than computed, so this check does not lean on
        // gravatarHash. The host appears with its port, exactly as it was set.
        QCOMPARE(*record->photoURL,
                 u"https://"_s + host + u"/avatar/c160f8cc69a4f0bf2b0362752353d060?d=404"_s);
        QCOMPARE(*awaitTask(service.enrich(u"bob@example.com"_s))->photoURL,
                 ContactEnrichmentService::gravatarAvatarURL(u"bob@example.com"_s)->toString());

        // The batch and the card's call ran the event loop through their
        // database work: a fetch either had started would be logged by now.
        QFile log(capture.info().value(u"log"_s).toString());
        // A log that does not exist counts as no connection; one that exists must open and hold
        // nothing but white space.
        QVERIFY(!log.exists() || (log.open(QIODevice::ReadOnly) && log.readAll().trimmed().isEmpty()));
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarHostKey());
        UserDefaults::standard().remove(ContactEnrichmentService::gravatarLookupDefaultsKey());
    }
};

ORVANE_TEST_CLASS(AvatarAddressTests)
#include "AvatarAddressTests.moc"
