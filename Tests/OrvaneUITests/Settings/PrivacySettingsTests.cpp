/*
 * Checks the Privacy tab's switches, expiry picker and masked addresses, the texts of encryption
 * key rows, and the Screener tab's lists of blocked and allowed senders. The privacy tests write
 * through the model or straight into the standard UserDefaults, then ask the model, the
 * remote-image policy or the outbox what they make of it. The sender tests go through asynchronous
 * tasks that must be awaited, and compare the model's lists with the rows in the database. init()
 * clears the settings and the sender table before each row, because both are shared by the whole
 * class.
 */
#include "SchedulingFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "SettingsEngines.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"
#include "OrvaneUI/Settings/EncryptionKeysModel.h"
#include "OrvaneUI/Settings/PrivacySettingsModel.h"
#include "OrvaneUI/Settings/ScreenerTabModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// "value|entryType" of every stored row, by value.
QStringList storedSenderRows()
{
    // The rows are turned into plain strings inside the read, while the connection is at hand.
    // Sorting by value makes the result independent of the order of insertion.
    return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
        QStringList rows;
        for (const Row &row : db.fetchAll(u"SELECT value, entryType FROM blocked_senders ORDER BY value"_s))
            rows.append(row.text(u"value"_s) + u'|' + row.text(u"entryType"_s));
        return rows;
    }));
}

} // namespace

// The Privacy tab over the real settings file, read back by the remote-image
// policy and the outbox; the Screener tab's two sender lists over the real
// blocked-sender store of an encrypted database.
class PrivacySettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    UserDefaults &defaults() { return UserDefaults::standard(); }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        TestEnvironment::clearStandardSettings();
        // Empties just the sender table, since the database itself lives for the whole class.
        db->execute(u"DELETE FROM blocked_senders"_s);
    }

    // Which of the four protections are on, and the row beneath them.
    void protectionStatus_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("status");
        QTest::newRow("fresh") << QVariantMap{} << u"Privacy protection is active"_s;
        // With Gravatar as the one switch that is on, the status still counts as active, but with
        // a wording of its own.
        QTest::newRow("Gravatar alone")
            << QVariantMap{{u"blockTrackingPixels"_s, false}, {u"privacy.blockRemoteImages"_s, false},
                           {u"privacy.senderLogosEnabled"_s, false}, {u"privacy.gravatarLookupEnabled"_s, true}}
            << u"Privacy protection is active with Gravatar lookup enabled"_s;
        // An empty status stands for no protection at all.
        QTest::newRow("all four off")
            << QVariantMap{{u"blockTrackingPixels"_s, false}, {u"privacy.blockRemoteImages"_s, false},
                           {u"privacy.senderLogosEnabled"_s, false}, {u"privacy.gravatarLookupEnabled"_s, false}}
            << QString();
        // The text "no" is not a switch value, so the block keeps its default of on. Gravatar is
        // not stored and defaults to off, so the plain wording is expected although the other two
        // are off.
        QTest::newRow("remote-image block as text reads as on")
            << QVariantMap{{u"blockTrackingPixels"_s, false}, {u"privacy.blockRemoteImages"_s, u"no"_s},
                           {u"privacy.senderLogosEnabled"_s, false}}
            << u"Privacy protection is active"_s;
    }
    void protectionStatus()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, status);
        // Stored before the model is built, so the status reflects values found at the start.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            defaults().set(it.key(), it.value());
        PrivacySettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QCOMPARE(tab.protectionStatus(), status);
        if (stored.isEmpty()) {
            QVERIFY(tab.blockTrackingPixels() && tab.blockRemoteImages() && tab.senderLogos());
            QVERIFY(!tab.gravatarLookup() && !tab.showAdvanced());
            // Showing the defaults must not store them, or a fresh profile would look like one
            // where the user had chosen.
            QVERIFY(defaults().storedKeys().isEmpty());
        }
    }

    // One switch is held under two keys with opposite meanings: blocking false goes with loading
    // true. Writing just one of them would leave their readers in disagreement.
    void blockRemoteImagesWritesBothKeysOpposite()
    {
        PrivacySettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.setBlockRemoteImages(false);
        QCOMPARE(defaults().boolValue(u"privacy.blockRemoteImages"_s), std::optional(false));
        // This key is worded the other way round, so it must turn true when blocking is switched
        // off.
        QCOMPARE(defaults().boolValue(u"orvane.pref.loadRemoteImages"_s), std::optional(true));
        // The reading pane's policy now lets a stranger's images load.
        QVERIFY(test::processRemoteImages().shouldLoadImages(u"m1"_s, u"someone@example.net"_s, u"INBOX"_s));
        // Switching back must rewrite both keys, not remove them: each is expected to hold a
        // value.
        tab.setBlockRemoteImages(true);
        QCOMPARE(defaults().boolValue(u"privacy.blockRemoteImages"_s), std::optional(true));
        QCOMPARE(defaults().boolValue(u"orvane.pref.loadRemoteImages"_s), std::optional(false));
        QVERIFY(tab.blockRemoteImages());
    }

    void expiryPickerAndTheOutbox()
    {
        PrivacySettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        QCOMPARE(tab.ttlLabels(), (QStringList{u"1 Day"_s, u"1 Week"_s, u"30 Days"_s, u"90 Days"_s, u"Never"_s}));
        tab.chooseTTL(int(tab.ttlLabels().indexOf(u"30 Days"_s)));
        QCOMPARE(defaults().stringValue(u"expiringEmailTTL"_s), std::optional(u"30d"_s));
        // Taken once and used on both sides, so the passing of time during the test cannot make
        // the dates differ.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The stored "30d" must come out as 30 times 86400, or 2592000 seconds after the given
        // moment.
        QCOMPARE(OutboxManager::defaultExpirationDate(now), std::optional(now.addSecs(30 * 86400)));

        // "2d" is not one of the picker's choices. The tab shows Never and the outbox sets no
        // date, so what is displayed matches what happens to a message. The model sees the new
        // value without being told to reload.
        defaults().set(u"expiringEmailTTL"_s, u"2d"_s);
        QCOMPARE(tab.ttlLabels().at(tab.ttlIndex()), u"Never"_s);
        QCOMPARE(OutboxManager::defaultExpirationDate(now), std::nullopt);
    }

    void maskedAddresses()
    {
        PrivacySettingsModel tab(defaults());
        tab.useServices(test::withSettingsEngines({}));
        tab.loadMaskedAddresses();
        // The blanks and the line break around the address are trimmed before it is stored.
        tab.setNewMaskedAddress(u"  alice+shop@example.com\n"_s);
        tab.addMaskedAddress();
        QCOMPARE(defaults().stringArrayValue(PrivacySettingsModel::maskedAddressesKey()),
                 std::optional(QStringList{u"alice+shop@example.com"_s}));
        QCOMPARE(tab.newMaskedAddress(), QString());

        // The same spelling again changes nothing and keeps the field.
        tab.setNewMaskedAddress(u"alice+shop@example.com"_s);
        tab.addMaskedAddress();
        QCOMPARE(tab.maskedAddresses().size(), 1);
        QCOMPARE(tab.newMaskedAddress(), u"alice+shop@example.com"_s);
        // Capitals make a different entry, as spellings are compared exactly.
        tab.setNewMaskedAddress(u"Alice+shop@example.com"_s);
        tab.addMaskedAddress();
        QCOMPARE(tab.maskedAddresses(), (QStringList{u"alice+shop@example.com"_s, u"Alice+shop@example.com"_s}));

        // A list written by hand with a repeat loses every copy of the one removed.
        defaults().set(PrivacySettingsModel::maskedAddressesKey(), QStringList{u"a"_s, u"b"_s, u"a"_s});
        // The list was changed behind the model's back, so it has to be loaded again before the
        // removal can work on it.
        tab.loadMaskedAddresses();
        tab.removeMaskedAddress(u"a"_s);
        QCOMPARE(defaults().stringArrayValue(PrivacySettingsModel::maskedAddressesKey()),
                 std::optional(QStringList{u"b"_s}));
        // Removing the last entry stores an empty list; the key does not go away.
        tab.removeMaskedAddress(u"b"_s);
        QVERIFY(defaults().hasStoredValue(PrivacySettingsModel::maskedAddressesKey()));
        QCOMPARE(defaults().stringArrayValue(PrivacySettingsModel::maskedAddressesKey()), std::optional(QStringList{}));

        // Anything but a list of texts reads as none.
        defaults().set(PrivacySettingsModel::maskedAddressesKey(), u"a@example.com"_s);
        // A single address stored as a text is not promoted to a list of one.
        tab.loadMaskedAddresses();
        QVERIFY(tab.maskedAddresses().isEmpty());
    }

    void keyRowTexts_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("fileName");
        // The at sign becomes "_at_" and ".asc" is appended; the rest of the address is unchanged.
        QTest::newRow("one at sign") << u"alice@example.com"_s << u"alice_at_example.com.asc"_s;
        QTest::newRow("no at sign") << u"alice"_s << u"alice.asc"_s;
    }
    void keyRowTexts()
    {
        QFETCH(QString, email);
        QFETCH(QString, fileName);
        QCOMPARE(EncryptionKeysModel::proposedFileName(email), fileName);
        // The short form is the last 16 of the 40 characters.
        QCOMPARE(EncryptionKeysModel::shortFingerprint(u"0123456789ABCDEF0123456789ABCDEF01234567"_s),
                 u"89ABCDEF01234567"_s);
        // A fingerprint shorter than that is returned whole, with no padding.
        QCOMPARE(EncryptionKeysModel::shortFingerprint(u"ABCD"_s), u"ABCD"_s);
    }

    // The two lists of the Screener tab and what the store keeps of them.
    void senderListAdds_data()
    {
        QTest::addColumn<bool>("allowList");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("stored");
        // The blocked field takes domains only, so an address is refused with a message of its own
        // rather than cut down to its domain.
        QTest::newRow("an address as a blocked domain")
            << false << u"bob@x.org"_s
            << u"Domain entries must not contain '@'. Enter just the domain, e.g. example.com"_s << QStringList{};
        QTest::newRow("a word as a blocked domain")
            << false << u"localhost"_s << u"Enter a valid domain name, e.g. example.com"_s << QStringList{};
        // Trimmed and put in lower case before storing: "Example.COM " becomes "example.com".
        QTest::newRow("a blocked domain with a blank after it")
            << false << u"Example.COM "_s << QString() << QStringList{u"example.com|domain"_s};
        // The allow list takes both kinds and tells them apart itself: this one is stored as an
        // address, the next one as a domain.
        QTest::newRow("an address to allow")
            << true << u"Bob@X.org "_s << QString() << QStringList{u"bob@x.org|whitelistAddress"_s};
        QTest::newRow("a domain to allow") << true << u"\tpartner.example"_s << QString()
                                           << QStringList{u"partner.example|whitelistDomain"_s};
        QTest::newRow("a word to allow")
            << true << u"localhost"_s << u"Enter a valid domain name, e.g. example.com"_s << QStringList{};
    }
    void senderListAdds()
    {
        QFETCH(bool, allowList);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        // The store is shared with the model's services, so it is held by a shared pointer and not
        // owned by the test alone.
        auto store = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
        ScreenerTabModel tab(defaults());
        tab.useServices(test::withSettingsEngines({.blockedSenders = store}));
        if (allowList) {
            tab.setNewAllowedEntry(typed);
            // Adding is possible for each typed text of the table, including those that will be
            // refused. The button asks for something typed; whether it is valid is decided by the
            // add.
            QVERIFY(tab.canAllow());
            awaitTask(tab.addAllowedEntryTask());
            QCOMPARE(tab.domainAllowErrorText(), error);
            // On an error the field keeps exactly what was typed, blanks included, so it can be
            // corrected. On success it is cleared.
            QCOMPARE(tab.newAllowedEntry(), error.isEmpty() ? QString() : typed);
        } else {
            tab.setNewBlockedDomain(typed);
            QVERIFY(tab.canBlockDomain());
            awaitTask(tab.addBlockedDomainTask());
            QCOMPARE(tab.domainBlockErrorText(), error);
            QCOMPARE(tab.newBlockedDomain(), error.isEmpty() ? QString() : typed);
        }
        // Read from the table itself, so a refused entry is shown to have left no row behind.
        QCOMPARE(storedSenderRows(), stored);
        // Listed under its own heading only.
        QCOMPARE(tab.blockedDomains().size() + tab.allowedEntries().size(), qsizetype(stored.size()));
        // Together with the sum above this fixes both lists: with one allowed row stored, the
        // blocked list must have 0 entries and the allowed list 1.
        QCOMPARE(tab.blockedDomains().size(), allowList ? 0 : stored.size());
    }

    void senderListsFollowTheStore()
    {
        auto store = std::make_shared<BlockedSenderManager>(DatabaseManager::shared());
        ScreenerTabModel tab(defaults());
        tab.useServices(test::withSettingsEngines({.blockedSenders = store}));
        tab.setNewBlockedDomain(u"   "_s);
        // Unlike an invalid word, blanks alone already disable the add.
        QVERIFY(!tab.canBlockDomain());

        tab.setNewBlockedDomain(u"localhost"_s);
        awaitTask(tab.addBlockedDomainTask());
        // The error has to be there first, or its absence after the next add would prove nothing.
        QVERIFY(!tab.domainBlockErrorText().isEmpty());
        // The next good add takes the error line away.
        tab.setNewBlockedDomain(u"spam.example"_s);
        awaitTask(tab.addBlockedDomainTask());
        QCOMPARE(tab.domainBlockErrorText(), QString());
        tab.setNewAllowedEntry(u"friend@spam.example"_s);
        awaitTask(tab.addAllowedEntryTask());
        // value(0) gives an invalid QVariant on an empty list, so a missing entry fails the
        // comparison instead of tripping an assertion.
        QCOMPARE(tab.blockedDomains().value(0).toMap().value(u"value"_s), QVariant(u"spam.example"_s));
        QCOMPARE(tab.allowedEntries().value(0).toMap().value(u"isDomain"_s), QVariant(false));
        // The pipeline's lookup: the allowed address through its blocked domain.
        QVERIFY(store->isBlocked(u"other@spam.example"_s));
        // The allowed address wins over the block on its domain, while the other address at the
        // same domain above stays blocked.
        QVERIFY(!store->isBlocked(u"friend@spam.example"_s));

        // Removal goes by the stored value alone. Taking the domain off must leave the allowed
        // address at that domain in place, since the two are separate rows.
        awaitTask(tab.removeEntryTask(u"spam.example"_s));
        QVERIFY(tab.blockedDomains().isEmpty());
        QCOMPARE(storedSenderRows(), QStringList{u"friend@spam.example|whitelistAddress"_s});
    }
};

ORVANE_TEST_CLASS(PrivacySettingsTests)

#include "PrivacySettingsTests.moc"
