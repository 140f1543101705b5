#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/RecordSupport.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MessageRepository &repo()
{
    return MessageRepository::shared();
}

QDateTime daysAgo(int days)
{
    return baseTime().addDays(-days);
}

EmailTemplate makeTemplate(const QString &id, const QString &name, qint64 usage = 0)
{
    EmailTemplate t;
    t.id = id;
    t.name = name;
    t.bodyText = u"Hello"_s;
    t.usageCount = usage;
    return t;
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

// Contacts, drafts, bundles and templates; account rows, labels and send
// identities.
class RecordFamilyTests : public QObject {
    Q_OBJECT
    std::unique_ptr<RepositoryDatabase> db;

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<RepositoryDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        db->wipe();
        db->addAccount(u"a"_s);
    }

    void contactUpsertKeepsHistoryAndReplacesNames()
    {
        awaitTask(repo().upsertContact(u"c1"_s, u"x@example.org"_s, u"X"_s, u"Acme"_s, u"CEO"_s, 5, daysAgo(10),
                                       daysAgo(1), daysAgo(10), daysAgo(1)));
        awaitTask(repo().upsertContact(u"c1"_s, u"x2@example.org"_s, std::nullopt, u"Beta"_s, std::nullopt, 99,
                                       daysAgo(50), daysAgo(0), daysAgo(50)));
        const QList<Contact> contacts = awaitTask(repo().fetchContacts());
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

        ORV_AWAIT_THROWS(repo().upsertContact(u"c2"_s, u"x2@example.org"_s, std::nullopt, std::nullopt, std::nullopt,
                                              0, daysAgo(1), daysAgo(1), daysAgo(1)),
                         std::exception);
        awaitTask(repo().deleteContact(u"c1"_s));
        awaitTask(repo().deleteContact(u"nobody"_s));
        QVERIFY(awaitTask(repo().fetchContacts()).isEmpty());
    }

    void draftsInsertUpsertAndDelete()
    {
        Message draft = makeMessage(u"d"_s, u"a"_s, daysAgo(3));
        draft.isDraft = true;
        draft.subject = u"First"_s;
        draft.snippet = u"first snippet"_s;
        awaitTask(repo().insertDraft(draft));
        ORV_AWAIT_THROWS(repo().insertDraft(draft), std::exception);

        Message edit = draft;
        edit.subject = u"Second"_s;
        edit.toAddresses = {u"bob@example.org"_s};
        edit.attachmentCount = 2;
        edit.hasAttachments = true;
        edit.snippet = u"ignored"_s;
        edit.date = daysAgo(0);
        edit.folderPath = u"Elsewhere"_s;
        awaitTask(repo().upsertDraft(edit));
        Message stored = db->stored(u"d"_s);
        QCOMPARE(stored.subject, std::optional<QString>(u"Second"_s));
        QCOMPARE(stored.toAddresses, QStringList{u"bob@example.org"_s});
        QCOMPARE(stored.attachmentCount, qint64(2));
        QCOMPARE(stored.snippet, std::optional<QString>(u"first snippet"_s));
        QCOMPARE(stored.date, daysAgo(3));
        QCOMPARE(stored.folderPath, std::nullopt);
        QVERIFY(stored.updatedAt > daysAgo(3));

        Message fresh = makeMessage(u"fresh"_s, u"a"_s);
        fresh.isDraft = true;
        awaitTask(repo().upsertDraft(fresh));
        QVERIFY(awaitTask(repo().fetchMessage(u"fresh"_s)));

        db->insert(makeMessage(u"real"_s, u"a"_s));
        awaitTask(repo().deleteDraft(u"real"_s));
        awaitTask(repo().deleteDraft(u"d"_s));
        QVERIFY(awaitTask(repo().fetchMessage(u"real"_s)));
        QVERIFY(!awaitTask(repo().fetchMessage(u"d"_s)));
    }

    void bundlesLeaveTrashOut()
    {
        auto bundled = [](const QString &id, const QString &bundle, int age, bool trashed) {
            Message m = makeMessage(id, u"a"_s, daysAgo(age));
            m.bundleID = bundle;
            m.isTrashed = trashed;
            return m;
        };
        db->insertAll({bundled(u"x1"_s, u"x"_s, 3, false), bundled(u"x2"_s, u"x"_s, 1, false),
                       bundled(u"x3"_s, u"x"_s, 0, true), bundled(u"y1"_s, u"y"_s, 0, true),
                       makeMessage(u"loose"_s, u"a"_s)});
        QCOMPARE(idsOf(awaitTask(repo().fetchBundleMessages(u"x"_s))), (QStringList{"x2", "x1"}));
        QCOMPARE(idsOf(awaitTask(repo().fetchBundleMessages(u"x"_s, 1))), QStringList{"x2"});
        QCOMPARE(awaitTask(repo().fetchBundleMessageCounts()), (QHash<QString, qint64>{{u"x"_s, 2}}));
        QCOMPARE(awaitTask(repo().fetchBundleLastReceived()), (QHash<QString, QDateTime>{{u"x"_s, daysAgo(1)}}));
    }

    void templatesSaveListAndCountUses()
    {
        awaitTask(repo().saveTemplate(makeTemplate(u"t1"_s, u"alpha"_s, 1)));
        awaitTask(repo().saveTemplate(makeTemplate(u"t2"_s, u"Beta"_s, 7)));
        EmailTemplate renamed = makeTemplate(u"t1"_s, u"gamma"_s, 1);
        awaitTask(repo().saveTemplate(renamed));
        QStringList names;
        for (const EmailTemplate &t : awaitTask(repo().fetchTemplates()))
            names.append(t.name);
        QCOMPARE(names, (QStringList{"Beta", "gamma"}));

        // Two uses from the same stale copy count twice.
        const EmailTemplate stale = makeTemplate(u"t1"_s, u"gamma"_s, 1);
        awaitTask(repo().recordTemplateUsage(stale));
        awaitTask(repo().recordTemplateUsage(stale));
        const QList<EmailTemplate> byUse = awaitTask(repo().fetchEmailTemplates());
        QCOMPARE(byUse[0].id, u"t2"_s);
        QCOMPARE(byUse[1].usageCount, qint64(3));
        QVERIFY(byUse[1].lastUsedAt);
        ORV_AWAIT_THROWS(repo().recordTemplateUsage(makeTemplate(u"missing"_s, u"m"_s)), RecordNotFoundError);

        EmailTemplate orphan = makeTemplate(u"t3"_s, u"o"_s);
        orphan.accountID = u"nobody"_s;
        ORV_AWAIT_THROWS(repo().saveTemplate(orphan), std::exception);
        awaitTask(repo().deleteTemplate(u"t2"_s));
        awaitTask(repo().deleteTemplate(u"missing"_s));
        QCOMPARE(awaitTask(repo().fetchTemplates()).size(), 1);
    }

    void accountRows()
    {
        db->addAccount(u"b"_s, EmailProvider::gmail, 0);
        db->addAccount(u"c"_s, EmailProvider::imap, -1);
        QStringList order;
        for (const Account &account : awaitTask(repo().fetchAccounts()))
            order.append(account.id);
        QCOMPARE(order, (QStringList{"c", "a", "b"}));

        const Account stale = *awaitTask(repo().fetchAccount(u"a"_s));
        awaitTask(repo().updateAccountDisplayName(u"a"_s, u"Work"_s));
        awaitTask(repo().updateAccountSortOrders(
            {*awaitTask(repo().fetchAccount(u"b"_s)), stale, *awaitTask(repo().fetchAccount(u"c"_s))}));
        Account a = *awaitTask(repo().fetchAccount(u"a"_s));
        QCOMPARE(a.sortOrder, qint64(1));
        QCOMPARE(a.displayName, u"Work"_s); // the stale copy did not undo the rename
        QCOMPARE(awaitTask(repo().fetchAccount(u"b"_s))->sortOrder, qint64(0));

        Account ghost = stale;
        ghost.id = u"ghost"_s;
        ORV_AWAIT_THROWS(repo().updateAccountSortOrders({stale, ghost}), RecordNotFoundError);
        QCOMPARE(awaitTask(repo().fetchAccount(u"a"_s))->sortOrder, qint64(1));

        const QDateTime stamped = a.updatedAt;
        awaitTask(repo().setSyncEnabled(u"a"_s, false));
        a = *awaitTask(repo().fetchAccount(u"a"_s));
        QVERIFY(!a.isEnabled);
        QCOMPARE(a.updatedAt, stamped);
        awaitTask(repo().setSyncEnabled(u"nobody"_s, false));

        ORV_AWAIT_THROWS(repo().insertAccount(a), std::exception);
        a.displayName = u"Again"_s;
        awaitTask(repo().updateAccount(a));
        QCOMPARE(awaitTask(repo().fetchAccount(u"a"_s))->displayName, u"Again"_s);
        db->insert(makeMessage(u"m"_s, u"a"_s));
        awaitTask(repo().deleteAccount(u"a"_s));
        QCOMPARE(awaitTask(repo().fetchAccount(u"a"_s)), std::nullopt);
        QVERIFY(!awaitTask(repo().fetchMessage(u"m"_s)));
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

        QCOMPARE(awaitTask(repo().fetchUnreadCounts()), (QHash<QString, qint64>{{u"a"_s, 2}}));

        QHash<QString, qint64> perAccount;
        for (const AccountLabel &label : awaitTask(repo().fetchLabelsPerAccount()))
            perAccount.insert(label.accountID + u':' + label.label, label.count);
        QCOMPARE(perAccount.value(u"a:Work"_s), qint64(2));
        QCOMPARE(perAccount.value(u"a:INBOX"_s), qint64(1));
        QCOMPARE(perAccount.value(u"b:CATEGORY_SOCIAL"_s), qint64(1));

        QCOMPARE(awaitTask(repo().fetchAllDistinctLabels()), (QStringList{"Inbox", "Work", "a/b"}));
        const auto user = awaitTask(repo().fetchUserLabelsPerAccount());
        QCOMPARE(user.value(u"a"_s), (QStringList{"CATEGORYX", "Inbox", "Work", "a/b", "category_promo"}));
        QCOMPARE(user.value(u"b"_s), QStringList{"Work"});
    }

    void oneDefaultIdentityPerAccount()
    {
        awaitTask(repo().saveIdentity(identity(u"i1"_s, u"a"_s, u"z@example.org"_s, true)));
        awaitTask(repo().saveIdentity(identity(u"i2"_s, u"a"_s, u"b@example.org"_s, false)));
        awaitTask(repo().saveIdentity(identity(u"i3"_s, u"a"_s, u"y@example.org"_s, true)));
        QList<SendIdentity> list = awaitTask(repo().identities(u"a"_s));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].id, u"i3"_s);
        QCOMPARE(list[1].fromAddress, u"b@example.org"_s);
        QVERIFY(!list[2].isDefault);

        // A duplicate address fails and leaves the default where it was.
        ORV_AWAIT_THROWS(repo().saveIdentity(identity(u"i4"_s, u"a"_s, u"z@example.org"_s, true)), std::exception);
        QCOMPARE(awaitTask(repo().identities(u"a"_s))[0].id, u"i3"_s);

        awaitTask(repo().deleteIdentity(u"i3"_s));
        awaitTask(repo().deleteIdentity(u"missing"_s));
        list = awaitTask(repo().identities(u"a"_s));
        QVERIFY(std::none_of(list.begin(), list.end(), [](const SendIdentity &i) { return i.isDefault; }));
    }
};

ORVANE_TEST_CLASS(RecordFamilyTests)
#include "AccountStoreTests.moc"
