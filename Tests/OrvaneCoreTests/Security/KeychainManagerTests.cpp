/*
 * Exercises saving, loading, finding and deleting secrets through KeychainManager, and the errors
 * it reports. There are two routes: with ORVANE_TESTING=1 secrets stay in the manager's fallback
 * memory and the installed store is not called, while tests with a SecretStoreFixture reach an
 * in-memory store whose answers can be forced, counted or delayed. Store statuses come back as
 * KeychainError values, compared whole or by case and status. The helpers storedSecret,
 * storeSecret and forgetSecret are mixed with awaited calls to show that both work on the same
 * entries. Captured log lines must report what happened without the secret.
 */
#include "SecretStoreFixture.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/OAuthToken.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using Op = InMemorySecretStore::Operation;
using Case = KeychainError::Case;

// Lets the enum be a column type in the test tables. The macro specialises a template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(KeychainError::Case)

namespace {
KeychainManager &sharedKeychain()
{
    return KeychainManager::shared();
}

// The item behind an ungrouped account name. With it a test can seed or inspect the store without
// going through the manager.
SecretItemKey item(const QString &account)
{
    return {QStringLiteral("com.orvane.keychain"), account, std::nullopt};
}
} // namespace

class KeychainManagerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each table row. The fallback memory belongs
    // to the class and not to an instance, so secrets would otherwise carry over from one test to
    // the next.
    void init() { KeychainManager::resetFallbackStorageForTesting(); }

    void theTestSwitchKeepsEverySecretInMemory()
    {
        TestEnvironment env; // ORVANE_TESTING=1
        // Installed only to show that it stays untouched: its call count must still be zero at the
        // end.
        auto store = std::make_shared<InMemorySecretStore>();
        // The installed store is shared by the whole process, so the earlier one is kept here and
        // put back at the end.
        const auto previous = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(store);

        ORV_AWAIT(sharedKeychain().save(QStringLiteral("api"), QStringLiteral("sk-1")));
        QCOMPARE(storedSecret(QStringLiteral("api")), std::optional<QString>(QStringLiteral("sk-1")));
        QVERIFY(ORV_AWAIT(sharedKeychain().exists(QStringLiteral("api"))));
        forgetSecret(QStringLiteral("api"));
        // The helper removed the very entry that save had made, so the awaited load finds nothing.
        QCOMPARE(keychainErrorOf(sharedKeychain().load(QStringLiteral("api")))->errorCase(), Case::itemNotFound);

        // A grouped value is its own entry, unseen without its group.
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("tok"), QStringLiteral("g"), QStringLiteral("group")));
        QCOMPARE(storedSecret(QStringLiteral("tok")), std::nullopt);
        QCOMPARE(ORV_AWAIT(sharedKeychain().loadString(QStringLiteral("tok"), QStringLiteral("group"))), QStringLiteral("g"));
        // Group and account are joined with a bar, which keeps "tok" in a group apart from a plain
        // "tok".
        QCOMPARE(KeychainManager::fallbackKey(QStringLiteral("tok"), QStringLiteral("group")), QStringLiteral("group|tok"));

        // The database key obeys the same switch: it is made and read back without a call to the
        // store.
        const QByteArray key = ORV_AWAIT(sharedKeychain().getOrCreateDatabaseKey());
        QCOMPARE(key.size(), 32);
        QCOMPARE(ORV_AWAIT(sharedKeychain().getOrCreateDatabaseKey()), key);

        QCOMPARE(store->callCount(), 0);
        KeychainManager::installSecretStore(previous);
    }

    void writesReplaceAndReadBack()
    {
        SecretStoreFixture f;
        LogCapture log;
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("pw"), QStringLiteral("first")));
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("pw"), QStringLiteral("second ✓")));
        // Two saves under one name leave one item, so the second write replaced the first.
        QCOMPARE(f.store->keys(), QList<SecretItemKey>{item(QStringLiteral("pw"))});
        QCOMPARE(ORV_AWAIT(sharedKeychain().loadString(QStringLiteral("pw"))), QStringLiteral("second ✓"));
        QCOMPARE(storedSecret(QStringLiteral("pw")), std::optional<QString>(QStringLiteral("second ✓")));
        QVERIFY(log.contains(QStringLiteral("Updated keychain item:")));
        // The log may name the update but not the value. The search is for part of the secret, so
        // a shortened copy would be noticed as well.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("second")), qPrintable(line));

        // Written by the helper and read by the manager, the reverse of the check further up.
        storeSecret(QStringLiteral("pw"), QStringLiteral("third"));
        QCOMPARE(ORV_AWAIT(sharedKeychain().loadString(QStringLiteral("pw"))), QStringLiteral("third"));
        ORV_AWAIT(sharedKeychain().deleteItem(QStringLiteral("pw")));
        QVERIFY(!ORV_AWAIT(sharedKeychain().exists(QStringLiteral("pw"))));
        // Deleting what is not there succeeds.
        ORV_AWAIT(sharedKeychain().deleteItem(QStringLiteral("pw")));
    }

    void readsMapStoreStatusesToErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<Case>("loadError");
        QTest::addColumn<int>("existsAnswer"); // 1 true, 0 false, -1 loadFailed, -2 locked

        // For exists an absent item is a plain "no", whereas load has nothing to return and
        // reports an error.
        QTest::newRow("absent") << int(SecretStatus::itemNotFound) << Case::itemNotFound << 0;
        // A locked store is not an absent item: the caller must not ask the
        // user to sign in again.
        QTest::newRow("locked") << int(SecretStatus::interactionNotAllowed) << Case::locked << -2;
        // One status, two readings: load calls a refusal an invalidated ACL, while exists reports
        // a general load failure with the same number.
        QTest::newRow("denied") << int(SecretStatus::authFailed) << Case::aclInvalidated << -1;
        QTest::newRow("no store") << int(SecretStatus::notAvailable) << Case::loadFailed << -1;
        // The store says yes but hands over no bytes. That is enough for exists, which needs no
        // data, but not for load.
        QTest::newRow("success without data") << int(SecretStatus::success) << Case::unexpectedData << 1;
    }

    void readsMapStoreStatusesToErrors()
    {
        QFETCH(int, status);
        QFETCH(Case, loadError);
        QFETCH(int, existsAnswer);
        SecretStoreFixture f;
        // The status is forced on lookups, so load, storedSecret and exists all meet the same
        // answer.
        f.fail(Op::lookup, status);

        const auto error = keychainErrorOf(sharedKeychain().load(QStringLiteral("k")));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), loadError);
        // Only these cases carry a store status. For the others the case alone is the whole
        // message.
        if (loadError == Case::aclInvalidated || loadError == Case::loadFailed || loadError == Case::locked)
            QCOMPARE(error->status(), std::optional<int32_t>(status));
        // The helper turns all of these failures into "no value". Code that must tell a locked
        // store from an absent secret needs the awaited load.
        QCOMPARE(storedSecret(QStringLiteral("k")), std::nullopt);

        // Zero and above is an answer, and below zero an error: -2 stands for locked and -1 for a
        // failed load, both with the forced status.
        if (existsAnswer >= 0) {
            QCOMPARE(ORV_AWAIT(sharedKeychain().exists(QStringLiteral("k"))), existsAnswer == 1);
        } else {
            const auto existsError = keychainErrorOf(sharedKeychain().exists(QStringLiteral("k")));
            QVERIFY(existsError);
            QCOMPARE(*existsError, existsAnswer == -2 ? KeychainError::locked(status) : KeychainError::loadFailed(status));
        }
    }

    void failedWritesAndDeletesCarryTheStatus()
    {
        {
            SecretStoreFixture f;
            // The store is empty, so the save has nothing to replace and ends with the status of
            // the add.
            f.fail(Op::add, SecretStatus::interactionNotAllowed);
            QCOMPARE(*keychainErrorOf(sharedKeychain().save(QStringLiteral("k"), QByteArray("v"))),
                     KeychainError::saveFailed(SecretStatus::interactionNotAllowed));
        }
        {
            // An item we may not change is deleted and added afresh; when that
            // add fails the write fails with its status.
            SecretStoreFixture f;
            f.store->add(item(QStringLiteral("k")), "old");
            // The hook is set after the seeding, so this counts only the adds made by save.
            int adds = 0;
            f.store->setHook([&adds](Op op, const SecretItemKey &) -> std::optional<int32_t> {
                if (op == Op::replace)
                    return SecretStatus::authFailed;
                // The first add meets the old item, replacing it is refused, the item is removed,
                // and the second add is the one that fails here. The error therefore carries the
                // status of that last step, not the refusal before it.
                if (op == Op::add && ++adds == 2)
                    return SecretStatus::notAvailable;
                return std::nullopt;
            });
            LogCapture log;
            QCOMPARE(*keychainErrorOf(sharedKeychain().save(QStringLiteral("k"), QByteArray("new"))),
                     KeychainError::saveFailed(SecretStatus::notAvailable));
            QVERIFY(log.contains(QStringLiteral("Failed to update keychain item")));
            // The removal ran once, between the refused change and the second add.
            QCOMPARE(f.store->callCount(Op::remove), 1);
        }
        {
            SecretStoreFixture f;
            // A refused removal is an error with its status, unlike removing something that is not
            // there, which succeeds.
            f.fail(Op::remove, SecretStatus::interactionNotAllowed);
            QCOMPARE(*keychainErrorOf(sharedKeychain().deleteItem(QStringLiteral("k"))),
                     KeychainError::deleteFailed(SecretStatus::interactionNotAllowed));
        }
    }

    void objectsComeBackEqualDatesIncluded()
    {
        SecretStoreFixture f;
        OAuthToken token;
        token.accessToken = QStringLiteral("ya29.a0");
        token.refreshToken = QStringLiteral("1//0g");
        token.tokenType = QStringLiteral("Bearer");
        // Both dates have odd milliseconds, 123 here and 456 below, so a stored form that kept
        // only whole seconds would fail the comparison.
        token.expiresAt = QDateTime::fromMSecsSinceEpoch(1714555800123, Qt::UTC);
        token.issuedAt = QDateTime::fromMSecsSinceEpoch(1714552200456, Qt::UTC);
        token.scopes = {QStringLiteral("https://mail.google.com/")};
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("com.orvane.keychain.gmail.A"), token));
        // The type is named by the caller, because the store holds only the encoded text and not
        // what it was made from.
        const OAuthToken back = ORV_AWAIT(sharedKeychain().loadObject<OAuthToken>(QStringLiteral("com.orvane.keychain.gmail.A")));
        QCOMPARE(back.accessToken, token.accessToken);
        QCOMPARE(back.refreshToken, token.refreshToken);
        QCOMPARE(back.expiresAt, token.expiresAt);
        QCOMPARE(back.issuedAt, token.issuedAt);
        QCOMPARE(back.scopes, token.scopes);

        // Text that is not the value's JSON fails with the decoder's own error.
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("broken"), QStringLiteral("{\"accessToken\": 1}")));
        // The text is valid JSON, but accessToken is a number where text is expected. The error is
        // a JsonDecodingError, so a caller that catches only KeychainError will not see it.
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                                 awaitTask(sharedKeychain().loadObject<OAuthToken>(QStringLiteral("broken"))));
    }

    void bytesThatAreNotUTF8AreNotText()
    {
        SecretStoreFixture f;
        // The length is given because the last byte is zero and would otherwise be cut off. The
        // byte 0xff cannot occur in UTF-8.
        ORV_AWAIT(sharedKeychain().save(QStringLiteral("bin"), QByteArray("\xff\xfe\x00", 3)));
        QCOMPARE(keychainErrorOf(sharedKeychain().loadString(QStringLiteral("bin")))->errorCase(), Case::dataConversionFailed);
        // The helper returns text, so here too bytes that cannot be converted look like no secret
        // at all.
        QCOMPARE(storedSecret(QStringLiteral("bin")), std::nullopt);
        // The save itself was fine: read as bytes, the item comes back whole, with its final zero.
        QCOMPARE(ORV_AWAIT(sharedKeychain().load(QStringLiteral("bin"))), QByteArray("\xff\xfe\x00", 3));
    }

    void aRefusedSaveLogsItsFailureWithoutTheValue()
    {
        SecretStoreFixture f;
        f.fail(Op::add, SecretStatus::notAvailable);
        LogCapture log;
        QCOMPARE(*keychainErrorOf(sharedKeychain().save(QStringLiteral("bearer"), QStringLiteral("s3cr3t-token"))),
                 KeychainError::saveFailed(SecretStatus::notAvailable));
        QVERIFY(log.contains(QStringLiteral("Failed to save keychain item")));
        // The number of the forced status must be in the log, so the cause can be found from the
        // log alone.
        QVERIFY(log.contains(QStringLiteral("-25291")));
        // Looks for the beginning of the value, so that logging a part of it fails too.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("s3cr3t")), qPrintable(line));
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // The expected texts borrow the status message from the code itself. These rows therefore
        // fix the sentence around the message and the place of the number, not the wording of the
        // message.
        const QString notFound = KeychainError::statusMessage(SecretStatus::itemNotFound);
        QTest::newRow("save") << KeychainError::saveFailed(-25300).description()
                              << QStringLiteral("Keychain save failed with status -25300: ") + notFound;
        QTest::newRow("load") << KeychainError::loadFailed(-25300).description()
                              << QStringLiteral("Keychain load failed with status -25300: ") + notFound;
        QTest::newRow("delete") << KeychainError::deleteFailed(-25300).description()
                                << QStringLiteral("Keychain delete failed with status -25300: ") + notFound;
        // Unlike the plain failures, this text ends with what the user has to do; the one for a
        // locked store does the same.
        QTest::newRow("acl") << KeychainError::aclInvalidated(-25293).description()
                             << QStringLiteral("Keychain ACL invalidated by code-signing change (status -25293): ")
                                    + KeychainError::statusMessage(-25293) + QStringLiteral(" — re-authentication required");
        // A status without a message of its own falls back to "Unknown error" but keeps its
        // number.
        QTest::newRow("unknown status") << KeychainError::loadFailed(-1).description()
                                        << QStringLiteral("Keychain load failed with status -1: Unknown error");
        QTest::newRow("conversion") << KeychainError::dataConversionFailed().description()
                                    << QStringLiteral("Failed to convert data for keychain storage");
        QTest::newRow("not found") << KeychainError::itemNotFound().description() << QStringLiteral("Keychain item not found");
        QTest::newRow("unexpected") << KeychainError::unexpectedData().description()
                                    << QStringLiteral("Keychain returned data in an unexpected format");
        QTest::newRow("duplicate") << KeychainError::duplicateItem().description()
                                   << QStringLiteral("Keychain item already exists");
        // Covers both a locked store and one that answered too late, since the bounded read
        // reports these with the same status.
        QTest::newRow("locked") << KeychainError::locked(-25308).description()
                                << QStringLiteral("Keychain is locked or did not answer in time (status -25308): ")
                                       + KeychainError::statusMessage(-25308) + QStringLiteral(" — try again once it is unlocked");
    }

    void errorDescriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }

    void theNoStoreMessageSaysHowToStartOne()
    {
        const QString text = KeychainError::loadFailed(SecretStatus::notAvailable).description();
        // Both ways out must be named in the text: a desktop keyring, or the file store chosen
        // through the environment.
        QVERIFY2(text.contains(QStringLiteral("gnome-keyring")) && text.contains(QStringLiteral("ORVANE_SECRET_STORE=file")),
                 qPrintable(text));
        // A program that installed no store says so rather than pretending.
        TestEnvironment env;
        // With the switch off the manager turns to the installed store. With it on, the fallback
        // memory would answer and the missing store would go unnoticed.
        env.setEnv("ORVANE_TESTING", "0");
        const auto previous = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(nullptr);
        QCOMPARE(*keychainErrorOf(sharedKeychain().load(QStringLiteral("k"))), KeychainError::loadFailed(SecretStatus::notAvailable));
        // Puts the earlier store back, so that later tests do not run without one.
        KeychainManager::installSecretStore(previous);
    }

    void theBoundedReadGivesUpAfter800ms()
    {
        SecretStoreFixture f;
        f.store->add(item(QStringLiteral("slow")), "value");
        auto release = std::make_shared<QSemaphore>();
        // One hook serves both reads by account name: "slow" is held for up to five seconds, and
        // "denied" is refused at once.
        f.store->setHook([release](Op op, const SecretItemKey &key) -> std::optional<int32_t> {
            if (op == Op::lookup && key.account == QLatin1String("slow"))
                release->tryAcquire(1, 5000);
            if (op == Op::lookup && key.account == QLatin1String("denied"))
                return SecretStatus::authFailed;
            return std::nullopt;
        });
        QElapsedTimer clock;
        clock.start();
        const SecretLookup late = ORV_AWAIT(sharedKeychain().secItemCopyMatchingWithTimeout(item(QStringLiteral("slow"))));
        // Giving up is reported as a locked store without data, so callers treat a silent store as
        // one to try again and not as an empty one.
        QCOMPARE(late.status, SecretStatus::interactionNotAllowed);
        QCOMPARE(late.data, std::nullopt);
        // The lower bound leaves 10 ms for a coarse timer. The upper one allows for a busy machine
        // but stays below the five-second hold, so passing it shows that the read did not wait for
        // the store.
        QVERIFY2(clock.elapsed() >= 790 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));

        // An answer in time comes back with its own status, failures included.
        const SecretLookup denied = ORV_AWAIT(sharedKeychain().secItemCopyMatchingWithTimeout(item(QStringLiteral("denied"))));
        QCOMPARE(denied.status, SecretStatus::authFailed);
        // Lets the lookup that is still held in the hook finish now and not after its five
        // seconds.
        release->release();
    }

    void deletingByServiceLeavesOtherServicesAlone()
    {
        SecretStoreFixture f;
        // Three accounts under one service and, below, one under another, so a removal that
        // ignored the service would be seen.
        for (const char *account : {"a", "b", "c"})
            f.store->add({QStringLiteral("svc.dev"), QLatin1String(account), std::nullopt}, "x");
        f.store->add(item(QStringLiteral("keep")), "y");
        // Needs only the service name and removes all three of its items in one call.
        ORV_AWAIT(sharedKeychain().deleteKeychainItemsViaCLI(QStringLiteral("svc.dev")));
        QCOMPARE(f.store->keys(), QList<SecretItemKey>{item(QStringLiteral("keep"))});
        // The narrower form takes service and account, and here removes the one item that is left.
        ORV_AWAIT(sharedKeychain().deleteKeychainItemByAccount(QStringLiteral("com.orvane.keychain"), QStringLiteral("keep")));
        QVERIFY(f.store->keys().isEmpty());
        // In this test run the signing queries have nothing to report: not ad-hoc signed, and no
        // code hash.
        QVERIFY(!KeychainManager::isRunningAdHocSigned());
        QCOMPARE(KeychainManager::currentCDHash(), std::nullopt);
    }
};

ORVANE_TEST_CLASS(KeychainManagerTests)
#include "KeychainManagerTests.moc"
