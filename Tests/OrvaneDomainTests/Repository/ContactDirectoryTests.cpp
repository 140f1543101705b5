#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Mail/EmailAddress.h"

#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
ContactDirectory &contactDirectory()
{
    return test::processRepository().contacts();
}
} // namespace

// Contact rows and recipient suggestions.
class ContactDirectoryTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
    }

private Q_SLOTS:
    void contactUpsertKeepsHistoryAndReplacesNames()
    {
        awaitTask(contactDirectory().upsertContact(u"c1"_s, u"x@example.org"_s, u"X"_s, u"Acme"_s, u"CEO"_s, 5, daysAgo(10),
                                       daysAgo(1), daysAgo(10), daysAgo(1)));
        awaitTask(contactDirectory().upsertContact(u"c1"_s, u"x2@example.org"_s, std::nullopt, u"Beta"_s, std::nullopt, 99,
                                       daysAgo(50), daysAgo(0), daysAgo(50)));
        const QList<Contact> contacts = awaitTask(contactDirectory().fetchContacts());
        QCOMPARE(contacts.size(), 1);
        const Contact &c = contacts[0];
        QCOMPARE(c.email, u"x2@example.org"_s);
        QCOMPARE(c.name, std::nullopt);
        QCOMPARE(c.companyName, std::optional<QString>(u"Beta"_s));
        QCOMPARE(c.messageCount, qint64(5));
        QCOMPARE(c.firstSeenDate, daysAgo(10));
        QCOMPARE(c.lastSeenDate, daysAgo(1));
        QCOMPARE(c.createdAt, daysAgo(10));
        QVERIFY(c.updatedAt > daysAgo(1));

        ORV_AWAIT_THROWS(contactDirectory().upsertContact(u"c2"_s, u"x2@example.org"_s, std::nullopt, std::nullopt, std::nullopt,
                                              0, daysAgo(1), daysAgo(1), daysAgo(1)),
                         std::exception);
        awaitTask(contactDirectory().deleteContact(u"c1"_s));
        awaitTask(contactDirectory().deleteContact(u"nobody"_s));
        QVERIFY(awaitTask(contactDirectory().fetchContacts()).isEmpty());
    }

    void recipientSuggestions()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto mail = [&](const QString &id, double daysAgo, const QString &from, const QString &name,
                        const QStringList &to, const QStringList &cc = {}, const QStringList &bcc = {}) {
            Message m = makeMessage(id, u"a"_s, now.addSecs(qint64(-daysAgo * 86400)));
            m.fromAddress = from;
            m.fromName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            m.toAddresses = to;
            m.ccAddresses = cc;
            m.bccAddresses = bcc;
            return m;
        };
        QList<Message> all{
            mail(u"m1"_s, 0, u"alice@corp.example"_s, u"Bob Smith"_s, {u"ALAN@corp.example"_s}),
            mail(u"m2"_s, 0, u"Alice@corp.example"_s, u"bob"_s, {}, {u"carol_x@else.example"_s}),
            mail(u"m3"_s, 95, u"ancient@corp.example"_s, u"Old"_s, {}),
            mail(u"m4"_s, 0, u"me@home.example"_s, QString(), {}, {}, {u"hidden@corp.example"_s}),
            mail(u"m5"_s, 0, u"percent%sign@x.example"_s, QString(), {}),
        };
        for (int i = 0; i < 9; ++i)
            all.append(mail(u"f%1"_s.arg(i), 30, u"frequent@corp.example"_s, QString(), {}));
        db->insertAll(all);

        auto emails = [](const QList<RecipientSuggestion> &list) {
            QStringList out;
            for (const RecipientSuggestion &s : list)
                out.append(s.email.toLower());
            return out;
        };
        QVERIFY(awaitTask(contactDirectory().recipientSuggestions(u" \n "_s, 8)).isEmpty());

        const auto corp = awaitTask(contactDirectory().recipientSuggestions(u"CORP"_s, 8));
        // Two fresh occurrences outrank nine a month old, which outrank one.
        QCOMPARE(emails(corp), (QStringList{"alice@corp.example", "frequent@corp.example", "alan@corp.example"}));
        QVERIFY(std::abs(corp[0].score - std::log(3.0)) < 1e-4);
        QVERIFY(std::abs(corp[1].score - std::log(10.0) * std::exp(-1.0)) < 1e-4);
        QCOMPARE(corp[0].displayName, std::optional<QString>(u"bob"_s));
        QCOMPARE(corp[2].displayName, std::nullopt);
        QVERIFY(corp[0].source == RecipientSuggestion::Source::recents);

        QCOMPARE(emails(awaitTask(contactDirectory().recipientSuggestions(u"smith"_s, 8))), QStringList{"alice@corp.example"});
        QCOMPARE(emails(awaitTask(contactDirectory().recipientSuggestions(u"_x"_s, 8))), QStringList{"carol_x@else.example"});
        QCOMPARE(emails(awaitTask(contactDirectory().recipientSuggestions(u"t%s"_s, 8))), QStringList{"percent%sign@x.example"});
        QVERIFY(awaitTask(contactDirectory().recipientSuggestions(u"hidden"_s, 8)).isEmpty());
        QVERIFY(awaitTask(contactDirectory().recipientSuggestions(u"ancient"_s, 8)).isEmpty());
        QCOMPARE(awaitTask(contactDirectory().recipientSuggestions(u"corp"_s, 1)).size(), 1);
        QVERIFY(awaitTask(contactDirectory().recipientSuggestions(u"corp"_s, 0)).isEmpty());
    }

    // Names and addresses outside ASCII, typed as they are written or in
    // other letters' case: each finds its correspondent.
    void recipientSuggestionsFindLettersBeyondASCII_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found");
        QTest::newRow("accented capital, as written") << u"Éric"_s << u"eric@dupont.example"_s;
        QTest::newRow("accented capital, typed small") << u"éric"_s << u"eric@dupont.example"_s;
        QTest::newRow("cyrillic name") << u"Иван"_s << u"ivan@example.ru"_s;
        QTest::newRow("cyrillic name in capitals") << u"ИВАН"_s << u"ivan@example.ru"_s;
        QTest::newRow("capital in the address") << u"ørjan"_s << u"Ørjan@nordic.example"_s;
        QTest::newRow("recipient address") << u"łukasz"_s << u"Łukasz@pl.example"_s;
    }
    void recipientSuggestionsFindLettersBeyondASCII()
    {
        QFETCH(QString, typed);
        QFETCH(QString, found);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto mail = [&](const QString &id, const QString &from, const QString &name, const QStringList &to = {}) {
            Message m = makeMessage(id, u"a"_s, now);
            m.fromAddress = from;
            m.fromName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            m.toAddresses = to;
            return m;
        };
        db->insertAll(QList<Message>{
            mail(u"u1"_s, u"eric@dupont.example"_s, u"Éric Dupont"_s),
            mail(u"u2"_s, u"ivan@example.ru"_s, u"Иван Петров"_s),
            mail(u"u3"_s, u"Ørjan@nordic.example"_s, QString()),
            mail(u"u4"_s, u"me@home.example"_s, QString(), {u"Łukasz@pl.example"_s}),
            mail(u"u5"_s, u"erich@other.example"_s, u"Erich"_s),
            // The same correspondent in the other case: one suggestion still.
            mail(u"u6"_s, u"\u00F8rjan@nordic.example"_s, QString()),
        });
        QStringList emails;
        for (const RecipientSuggestion &s : awaitTask(contactDirectory().recipientSuggestions(typed, 8)))
            emails.append(foldedAddress(s.email));
        QCOMPARE(emails, QStringList{foldedAddress(found)});
    }
};

ORVANE_TEST_CLASS(ContactDirectoryTests)
#include "ContactDirectoryTests.moc"
