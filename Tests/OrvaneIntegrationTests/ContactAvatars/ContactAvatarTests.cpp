#include "ContactsTestSupport.h"

#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Enrichment/ContactEnrichmentService.h"
#include "OrvaneIntegration/System/ContactsManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

QString avatarPath(const QString &email)
{
    return QStringLiteral("/avatar/") + ContactEnrichmentService::gravatarHash(email);
}

QJsonObject answer(int status, const QString &body)
{
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}};
}

int requestsFor(const HttpsFakeServer &server, const QString &email)
{
    int count = 0;
    for (const QJsonObject &request : server.requests()) {
        if (request.value(QStringLiteral("target")).toString().startsWith(avatarPath(email)))
            ++count;
    }
    return count;
}

} // namespace

// The avatar service: "known@x.org" has a picture, "gone@x.org" is unknown
// (404), "empty@x.org" answers 200 without a body.
class ContactAvatarTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<InstalledBook> m_book;
    HttpsFakeServer m_server;

private slots:
    void initTestCase()
    {
        QString error;
        const QJsonObject routes{
            {avatarPath(QStringLiteral("known@x.org")), QJsonArray{answer(200, QStringLiteral("known-picture"))}},
            {avatarPath(QStringLiteral("gone@x.org")), QJsonArray{answer(404, QStringLiteral("not found"))}},
            {avatarPath(QStringLiteral("empty@x.org")), QJsonArray{answer(200, QString())}},
            {avatarPath(QStringLiteral("ann@x.org")), QJsonArray{answer(200, QStringLiteral("service-picture"))}}};
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));
        ContactsManager::setAvatarTLSConfigurationForTesting(m_server.trustingConfiguration());
    }

    void cleanupTestCase() { ContactsManager::setAvatarTLSConfigurationForTesting(std::nullopt); }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_book = std::make_unique<InstalledBook>();
        m_book->allow();
        UserDefaults::standard().set(ContactEnrichmentService::gravatarHostKey(),
                                     QStringLiteral("localhost:%1").arg(m_server.port()));
        ContactsManager::resetAvatarCacheForTesting();
    }

    void cleanup()
    {
        m_book.reset();
        m_env.reset();
    }

    void aThumbnailWinsAndTheServiceIsNotAsked()
    {
        StoredContact ann = entry(QStringLiteral("Ann"), QString(), {QStringLiteral("ann@x.org")});
        ann.thumbnailImageData = QByteArray("thumbnail");
        m_book->store->insert(ann);
        UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), true);
        ContactsManager manager;

        QCOMPARE(ORV_AWAIT(manager.avatarData(QStringLiteral("Ann@X.org"))).value_or(QByteArray()), QByteArray("thumbnail"));
        QCOMPARE(requestsFor(m_server, QStringLiteral("ann@x.org")), 0);
        // Still there once access is withdrawn: the cache answers first.
        PersonalDataAccess::setAccess(PersonalDataStore::contacts, false);
        QCOMPARE(ORV_AWAIT(manager.avatarData(QStringLiteral("ann@x.org"))).value_or(QByteArray()), QByteArray("thumbnail"));
    }

    void withoutTheOptInNothingIsSent()
    {
        ContactsManager manager;
        QCOMPARE(ORV_AWAIT(manager.avatarData(QStringLiteral("known@x.org"))), std::nullopt);
        QCOMPARE(requestsFor(m_server, QStringLiteral("known@x.org")), 0);
    }

    void theServicesAnswerIsCachedOnlyWhenItHasAPicture()
    {
        UserDefaults::standard().set(ContactEnrichmentService::gravatarLookupDefaultsKey(), true);
        ContactsManager manager;

        QCOMPARE(ORV_AWAIT(manager.avatarData(QStringLiteral("known@x.org"))).value_or(QByteArray()),
                 QByteArray("known-picture"));
        QCOMPARE(ORV_AWAIT(manager.avatarData(QStringLiteral("KNOWN@x.org"))).value_or(QByteArray()),
                 QByteArray("known-picture"));
        QCOMPARE(requestsFor(m_server, QStringLiteral("known@x.org")), 1);

        for (const QString &email : {QStringLiteral("gone@x.org"), QStringLiteral("empty@x.org")}) {
            const int before = requestsFor(m_server, email);
            QCOMPARE(ORV_AWAIT(manager.avatarData(email)), std::nullopt);
            QCOMPARE(ORV_AWAIT(manager.avatarData(email)), std::nullopt);
            QCOMPARE(requestsFor(m_server, email), before + 2);
        }
    }

    void theCacheFoldsCaseButNotSpaces()
    {
        ContactsManager::storeAvatarData(QByteArray("picture"), QStringLiteral("a@x.org"));
        QCOMPARE(ContactsManager::cachedAvatarData(QStringLiteral("A@X.org")).value_or(QByteArray()), QByteArray("picture"));
        QCOMPARE(ContactsManager::cachedAvatarData(QStringLiteral(" a@x.org")), std::nullopt);
        ContactsManager::resetAvatarCacheForTesting();
        QCOMPARE(ContactsManager::cachedAvatarData(QStringLiteral("a@x.org")), std::nullopt);
    }
};

ORVANE_TEST_CLASS(ContactAvatarTests)

#include "ContactAvatarTests.moc"
