/*
 * Pins down the catalogue of known mail providers and the Microsoft sign-in settings, both of
 * which are looked up without any state kept between tests. The provider tests check the table
 * itself first, then lookup by id and by domain, where a subdomain or a whole address must lead to
 * the same entry as the bare domain. The Graph tests check the scope lists and the admin consent
 * address, which is put together from authority, tenant and query.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/WellKnownProvider.h"

#include <QTest>

using namespace orvane;

class WellKnownProviderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catalogueShape()
    {
        const QList<WellKnownProvider> &all = WellKnownProvider::all();
        QStringList ids;
        for (const WellKnownProvider &entry : all)
            ids << entry.id;
        // The comparison includes the order, so moving an entry in the catalogue fails here just
        // like adding or removing one.
        QCOMPARE(ids, (QStringList{"gmail", "outlook", "yahoo", "icloud", "aol", "fastmail", "protonmail", "zoho"}));
        QCOMPARE(WellKnownProvider::domainMapping().size(), 23);

        // Only the bridge is local, off the standard ports and without TLS.
        for (const WellKnownProvider &entry : all) {
            // Comparing two bools checks both directions: the bridge must have the local host, and
            // no other entry may have it.
            const bool bridge = entry.id == QLatin1String("protonmail");
            QCOMPARE(entry.imapHost == QLatin1String("127.0.0.1"), bridge);
            QCOMPARE(entry.smtpHost == QLatin1String("127.0.0.1"), bridge);
            QCOMPARE(entry.useTLS, !bridge);
            QCOMPARE(entry.imapPort, bridge ? quint16(1143) : quint16(993));
        }
        QCOMPARE(WellKnownProvider::protonMailBridge().smtpPort, quint16(1025));

        // No key is a trailing part of another (after a dot or otherwise).
        const QStringList keys = WellKnownProvider::domainMapping().keys();
        for (const QString &a : keys) {
            QCOMPARE(a, a.toLower());
            for (const QString &b : keys)
                QVERIFY2(a == b || !a.endsWith(b), qPrintable(a + QLatin1String(" / ") + b));
        }
    }

    void lookupByID()
    {
        QCOMPARE(WellKnownProvider::providerForID(QStringLiteral("protonmail"))->name, QStringLiteral("ProtonMail Bridge"));
        // Ids are matched exactly, including case, so the capital G finds nothing.
        // "protonMailBridge" is the name of the accessor used above, while the id of that entry is
        // "protonmail".
        QCOMPARE(WellKnownProvider::providerForID(QStringLiteral("Gmail")), std::nullopt);
        QCOMPARE(WellKnownProvider::providerForID(QStringLiteral("protonMailBridge")), std::nullopt);
        QCOMPARE(wellKnownAuthMethodFromString(QStringLiteral("appSpecificPassword")),
                 std::optional(WellKnownAuthMethod::appSpecificPassword));
        QCOMPARE(wellKnownAuthMethodFromString(QStringLiteral("OAuth")), std::nullopt);
    }

    void lookupByDomain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id"); // empty: none

        QTest::newRow("mapped") << "gmail.com" << "gmail";
        QTest::newRow("mixed case") << "GMail.COM" << "gmail";
        QTest::newRow("older alternative") << "googlemail.com" << "gmail";
        QTest::newRow("subdomain") << "eu.fastmail.com" << "fastmail";
        QTest::newRow("deep subdomain") << "a.b.yahoo.co.uk" << "yahoo";
        QTest::newRow("whole address") << "alice@icloud.com" << "icloud";
        QTest::newRow("whole address, capitals") << "Bob@Outlook.COM" << "outlook";
        QTest::newRow("short alias") << "pm.me" << "protonmail";
        // A bare character suffix is another provider's domain: a password
        // typed for it must never be sent to the mapped service.
        QTest::newRow("no dot before the key") << "notgmail.com" << "";
        QTest::newRow("no dot, whole address") << "eve@notgmail.com" << "";
        // The text is not trimmed. A space before the key is no dot, and a dot or space after it
        // means that the text no longer ends in the key.
        QTest::newRow("space in front") << " gmail.com" << "";
        QTest::newRow("dot after") << "gmail.com." << "";
        QTest::newRow("space after") << "gmail.com " << "";
        QTest::newRow("key as a prefix") << "gmail.com.evil.example" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unmapped") << "example.org" << "";
        // The text ends in a dot followed by the key, as a subdomain does, and it is accepted
        // although nothing stands before the dot.
        QTest::newRow("just the dot and key") << ".gmail.com" << "gmail";
    }

    void lookupByDomain()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        const std::optional<WellKnownProvider> found = WellKnownProvider::providerForDomain(text);
        // No match becomes a null QString, which equals the empty id in the table. A wrong match
        // shows its id in the failure message.
        QCOMPARE(found ? found->id : QString(), id);
    }
};

class GraphOAuthConfigTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scopesAndRedirect()
    {
        using namespace GraphOAuthConfig;
        QCOMPARE(graphScopes(), (QStringList{"Mail.ReadWrite", "Mail.Send", "MailboxSettings.Read", "User.Read",
                                             "offline_access"}));
        QCOMPARE(scopes(), graphScopes());
        QCOMPARE(imapScopes().size(), 6);
        QVERIFY(imapScopes()[0].startsWith(QStringLiteral("https://")));
        QVERIFY(imapScopes()[0].endsWith(QStringLiteral("/IMAP.AccessAsUser.All")));
        QVERIFY(imapScopes()[1].endsWith(QStringLiteral("/SMTP.Send")));
        QVERIFY(imapScopes().contains(QStringLiteral("offline_access")));
        QCOMPARE(redirectURI(), QStringLiteral("msauth.com.orvane.app://auth"));
        // Paths are added with their own leading slash, as the expected address in
        // adminConsentAddress() shows, so a slash at the end would be doubled.
        QVERIFY(!authorityBase().endsWith(u'/'));
        QVERIFY(graphBaseURL().endsWith(QStringLiteral("/v1.0")));
    }

    void adminConsentAddress()
    {
        using namespace GraphOAuthConfig;
        const std::optional<QUrl> url = adminConsentURL(QStringLiteral("client-1"));
        QVERIFY(url);
        // The scope parameter has four of the five Graph scopes; offline_access is left out. They
        // are joined by spaces, which appear as %20 in the fully encoded form.
        QCOMPARE(url->toString(QUrl::FullyEncoded),
                 authorityBase()
                     + QStringLiteral("/common/adminconsent?client_id=client-1&redirect_uri=msauth.com.orvane.app://auth"
                                      "&scope=Mail.ReadWrite%20Mail.Send%20MailboxSettings.Read%20User.Read"));

        const std::optional<QUrl> custom =
            adminConsentURL(QStringLiteral("c"), QStringLiteral("contoso.onmicrosoft.com"),
                            QStringLiteral("https://localhost/cb?x=1&y=2"));
        QVERIFY(custom);
        QCOMPARE(custom->path(), QStringLiteral("/contoso.onmicrosoft.com/adminconsent"));
        // The caller's redirect replaces the built-in one, one query item
        // whatever it holds.
        QCOMPARE(custom->query(QUrl::FullyEncoded).split(u'&').size(), 3);
        QVERIFY(custom->query(QUrl::FullyEncoded).contains(QStringLiteral("redirect_uri=https://localhost/cb%3Fx%3D1%26y%3D2")));

        // A tenant with a space gives no address at all. An empty tenant is accepted and leaves an
        // empty path segment, hence the two slashes below.
        QCOMPARE(adminConsentURL(QStringLiteral("c"), QStringLiteral("my tenant")), std::nullopt);
        const std::optional<QUrl> empty = adminConsentURL(QStringLiteral("c"), QString());
        QVERIFY(empty);
        QCOMPARE(empty->path(), QStringLiteral("//adminconsent"));
    }
};

ORVANE_TEST_CLASS(WellKnownProviderTests)
ORVANE_TEST_CLASS(GraphOAuthConfigTests)

#include "ServiceCatalogTests.moc"
