#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/WatchForReply.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QFile>

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
AccountStore &accountStore()
{
    return test::processRepository().accounts();
}

SendIdentity identity(const QString &id, const QString &account, const QString &address, bool isDefault)
{
    SendIdentity i;
    i.id = id;
    i.accountID = account;
    i.fromName = u"Me"_s;
    i.fromAddress = address;
    i.isDefault = isDefault;
    return i;
}
} // namespace

// Account rows, labels and send identities.
class AccountStoreTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
    }

private Q_SLOTS:
    void accountRows()
    {
        db->addAccount(u"b"_s, EmailProvider::gmail, 0);
        db->addAccount(u"c"_s, EmailProvider::imap, -1);
        QStringList order;
        for (const Account &account : awaitTask(accountStore().fetchAccounts()))
            order.append(account.id);
        QCOMPARE(order, (QStringList{"c", "a", "b"}));

        const Account stale = *awaitTask(accountStore().fetchAccount(u"a"_s));
        awaitTask(accountStore().updateAccountDisplayName(u"a"_s, u"Work"_s));
        awaitTask(accountStore().updateAccountSortOrders(
            {*awaitTask(accountStore().fetchAccount(u"b"_s)), stale, *awaitTask(accountStore().fetchAccount(u"c"_s))}));
        Account a = *awaitTask(accountStore().fetchAccount(u"a"_s));
        QCOMPARE(a.sortOrder, qint64(1));
        QCOMPARE(a.displayName, u"Work"_s); // the stale copy did not undo the rename
        QCOMPARE(awaitTask(accountStore().fetchAccount(u"b"_s))->sortOrder, qint64(0));

        Account ghost = stale;
        ghost.id = u"ghost"_s;
        ORV_AWAIT_THROWS(accountStore().updateAccountSortOrders({stale, ghost}), RecordNotFoundError);
        QCOMPARE(awaitTask(accountStore().fetchAccount(u"a"_s))->sortOrder, qint64(1));

        const QDateTime stamped = a.updatedAt;
        awaitTask(accountStore().setSyncEnabled(u"a"_s, false));
        a = *awaitTask(accountStore().fetchAccount(u"a"_s));
        QVERIFY(!a.isEnabled);
        QCOMPARE(a.updatedAt, stamped);
        awaitTask(accountStore().setSyncEnabled(u"nobody"_s, false));

        ORV_AWAIT_THROWS(accountStore().insertAccount(a), std::exception);
        a.displayName = u"Again"_s;
        awaitTask(accountStore().updateAccount(a));
        QCOMPARE(awaitTask(accountStore().fetchAccount(u"a"_s))->displayName, u"Again"_s);
        db->insert(makeMessage(u"m"_s, u"a"_s));
        awaitTask(accountStore().deleteAccount(u"a"_s));
        QCOMPARE(awaitTask(accountStore().fetchAccount(u"a"_s)), std::nullopt);
        QVERIFY(!awaitTask(test::processRepository().messages().fetchMessage(u"m"_s)));
    }

    // A removed account leaves nothing of its own behind, in the tables that
    // name it without a reference to its row, among the queued outbox files
    // or in the attachment cache, and takes nothing of another account.
    void deletingAnAccountTakesAllOfItAndNothingElse()
    {
        db->addAccount(u"b"_s);
        QStringList files;
        QStringList cached;
        AttachmentCache &cache = test::processRepository().attachmentCache();
        for (const QString &account : {u"a"_s, u"b"_s}) {
            const QString message = u"out-"_s + account;
            db->insert(makeMessage(message, account));
            db->execute(u"INSERT INTO pending_server_changes (accountID, messageID, kind, flag, value, createdAt) "
                        "VALUES (?, ?, 'flag', 'seen', 1, ?)"_s,
                        {account, message, RecordClock::now()});
            db->insertRecord(WatchForReply(message, std::nullopt, account, RecordClock::now().addDays(2)));
            db->execute(u"INSERT INTO vacation_replies (id, senderEmail, repliedAt, vacationPeriodID, accountID) "
                        "VALUES (?, 'anna@example.org', '2026-01-01', 'p', ?)"_s,
                        {u"v-"_s + account, account});
            Attachment attachment;
            attachment.messageID = message;
            attachment.filename = u"plan.pdf"_s;
            attachment.mimeType = u"application/pdf"_s;
            attachment.downloadState = DownloadState::downloaded;
            attachment.localPath =
                OutboxManager::saveAttachmentToDisk("bytes", message, attachment.id, attachment.filename);
            files.append(*attachment.localPath);
            db->insertRecord(attachment);
            Attachment received;
            received.messageID = message;
            received.filename = u"photo.jpg"_s;
            received.mimeType = u"image/jpeg"_s;
            db->insertRecord(received);
            awaitTask(cache.store(received.id, "jpeg"));
            cached.append(received.id);
        }
        QVERIFY(QFile::exists(files[0]));

        awaitTask(accountStore().deleteAccount(u"a"_s));

        for (const QString &table : {u"messages"_s, u"pending_server_changes"_s, u"watch_for_reply"_s,
                                     u"vacation_replies"_s, u"mailbox_counts"_s}) {
            QVERIFY2(db->integer(u"SELECT count(*) FROM "_s + table + u" WHERE accountID = 'a'"_s) == 0,
                     qPrintable(table));
            QVERIFY2(table == u"mailbox_counts"_s
                         || db->integer(u"SELECT count(*) FROM "_s + table + u" WHERE accountID = 'b'"_s) == 1,
                     qPrintable(table));
        }
        QVERIFY(!QFile::exists(files[0]));
        QVERIFY(!QFileInfo::exists(QFileInfo(files[0]).path()));
        QVERIFY(QFile::exists(files[1]));
        QVERIFY(!awaitTask(cache.holds(cached[0])));
        QVERIFY(awaitTask(cache.holds(cached[1])));
    }

    void unreadCountsAndLabels()
    {
        db->addAccount(u"b"_s);
        auto labelled = [](const QString &id, const QString &account, const QStringList &labels) {
            Message m = makeMessage(id, account);
            m.labels = labels;
            return m;
        };
        Message readB = labelled(u"readB"_s, u"b"_s, {u"Work"_s});
        readB.isRead = true;
        Message archivedB = labelled(u"archivedB"_s, u"b"_s, {u"CATEGORY_SOCIAL"_s});
        archivedB.isArchived = true;
        db->insertAll({labelled(u"a1"_s, u"a"_s, {u"INBOX"_s, u"Work"_s, u"Work"_s}),
                       labelled(u"a2"_s, u"a"_s, {u"category_promo"_s, u"CATEGORYX"_s, u"Inbox"_s, u"a/b"_s}),
                       readB, archivedB});

        QCOMPARE(awaitTask(accountStore().fetchUnreadCounts()), (QHash<QString, qint64>{{u"a"_s, 2}}));

        QHash<QString, qint64> perAccount;
        for (const AccountLabel &label : awaitTask(accountStore().fetchLabelsPerAccount()))
            perAccount.insert(label.accountID + u':' + label.label, label.count);
        QCOMPARE(perAccount.value(u"a:Work"_s), qint64(2));
        QCOMPARE(perAccount.value(u"a:INBOX"_s), qint64(1));
        QCOMPARE(perAccount.value(u"b:CATEGORY_SOCIAL"_s), qint64(1));

        QCOMPARE(awaitTask(accountStore().fetchAllDistinctLabels()), (QStringList{"Inbox", "Work", "a/b"}));
        const auto user = awaitTask(accountStore().fetchUserLabelsPerAccount());
        QCOMPARE(user.value(u"a"_s), (QStringList{"CATEGORYX", "Inbox", "Work", "a/b", "category_promo"}));
        QCOMPARE(user.value(u"b"_s), QStringList{"Work"});
    }

    void oneDefaultIdentityPerAccount()
    {
        awaitTask(accountStore().saveIdentity(identity(u"i1"_s, u"a"_s, u"z@example.org"_s, true)));
        awaitTask(accountStore().saveIdentity(identity(u"i2"_s, u"a"_s, u"b@example.org"_s, false)));
        awaitTask(accountStore().saveIdentity(identity(u"i3"_s, u"a"_s, u"y@example.org"_s, true)));
        QList<SendIdentity> list = awaitTask(accountStore().identities(u"a"_s));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].id, u"i3"_s);
        QCOMPARE(list[1].fromAddress, u"b@example.org"_s);
        QVERIFY(!list[2].isDefault);

        // A duplicate address fails and leaves the default where it was.
        ORV_AWAIT_THROWS(accountStore().saveIdentity(identity(u"i4"_s, u"a"_s, u"z@example.org"_s, true)), std::exception);
        QCOMPARE(awaitTask(accountStore().identities(u"a"_s))[0].id, u"i3"_s);

        awaitTask(accountStore().deleteIdentity(u"i3"_s));
        awaitTask(accountStore().deleteIdentity(u"missing"_s));
        list = awaitTask(accountStore().identities(u"a"_s));
        QVERIFY(std::none_of(list.begin(), list.end(), [](const SendIdentity &i) { return i.isDefault; }));
    }
};

ORVANE_TEST_CLASS(AccountStoreTests)
#include "AccountStoreTests.moc"
