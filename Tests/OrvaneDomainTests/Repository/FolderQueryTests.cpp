#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The selection a sidebar tag names.
ViewSelection view(const QString &tag)
{
    return ViewSelection::parse(tag);
}

QDateTime minutesAgo(int minutes)
{
    return baseTime().addSecs(-60 * minutes);
}

// One small mailbox over three accounts, each message named after what makes
// it special; dates descend in list order (c's inbox message is the newest).
QList<Message> mailbox()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Message> all;
    auto add = [&](const QString &id, const QString &account, int age, auto &&adjust) {
        Message message = makeMessage(id, account, minutesAgo(age));
        adjust(message);
        all.append(message);
    };
    const auto inInbox = [](Message &m) {
        m.isInbox = true;
        m.labels = {u"INBOX"_s};
    };
    add(u"otherAccountInbox"_s, u"c"_s, 5, inInbox);
    add(u"inbox"_s, u"a"_s, 10, inInbox);
    add(u"inboxSnoozed"_s, u"a"_s, 20, [&](Message &m) {
        inInbox(m);
        m.snoozedUntil = now.addSecs(7200);
    });
    add(u"setAsideLower"_s, u"a"_s, 30, [](Message &m) {
        m.isInbox = true;
        m.labels = {u"INBOX"_s, u"set_aside"_s};
    });
    add(u"done"_s, u"a"_s, 40, [](Message &m) {
        m.isInbox = true;
        m.isDone = true;
    });
    add(u"archived"_s, u"a"_s, 50, [&](Message &m) {
        inInbox(m);
        m.isArchived = true;
    });
    add(u"trashed"_s, u"a"_s, 60, [&](Message &m) {
        inInbox(m);
        m.isTrashed = true;
    });
    add(u"draft"_s, u"a"_s, 70, [](Message &m) { m.isDraft = true; });
    add(u"sentB"_s, u"b"_s, 80, [](Message &m) { m.labels = {u"SENT"_s}; });
    add(u"sentSubfolder"_s, u"a"_s, 90, [](Message &m) { m.folderPath = u"Sent/2019"_s; });
    add(u"labelSlash"_s, u"a"_s, 100, [](Message &m) { m.labels = {u"Work/Urgent"_s}; });
    add(u"labelUnderscore"_s, u"a"_s, 110, [](Message &m) { m.labels = {u"a_b"_s}; });
    add(u"labelLookalike"_s, u"a"_s, 120, [](Message &m) { m.labels = {u"axb"_s, u"a%b"_s}; });
    add(u"spamB"_s, u"b"_s, 130, [](Message &m) { m.folderPath = u"spam"_s; });
    add(u"bundled"_s, u"a"_s, 140, [](Message &m) { m.bundleID = u"x"_s; });
    add(u"bundledTrashed"_s, u"a"_s, 150, [](Message &m) {
        m.bundleID = u"x"_s;
        m.isTrashed = true;
    });
    add(u"pinned"_s, u"b"_s, 160, [](Message &m) { m.isPinned = true; });
    add(u"outbox"_s, u"a"_s, 170, [](Message &m) { m.outboxStatus = OutboxStatus::pending; });
    add(u"outboxSent"_s, u"a"_s, 175, [](Message &m) {
        m.outboxStatus = OutboxStatus::sent;
        m.folderPath = u"Sent"_s;
    });
    add(u"wokeUp"_s, u"a"_s, 180, [&](Message &m) { m.snoozedUntil = now.addSecs(-3600); });
    add(u"snoozedSoon"_s, u"b"_s, 190, [&](Message &m) { m.snoozedUntil = now.addSecs(3600); });
    add(u"gmailImportant"_s, u"b"_s, 200, [](Message &m) { m.folderPath = u"[Gmail]/Important"_s; });
    add(u"receipts"_s, u"a"_s, 210, [](Message &m) { m.folderPath = u"INBOX/Receipts"_s; });
    add(u"quoteLabel"_s, u"a"_s, 220, [](Message &m) { m.labels = {u"say \"hi\" \\o/"_s}; });
    add(u"spamLabelA"_s, u"a"_s, 230, [](Message &m) { m.labels = {u"Spam"_s}; });
    add(u"draftFolderB"_s, u"b"_s, 240, [](Message &m) { m.folderPath = u"draft"_s; });
    return all;
}

// The mailbox in accounts a, b and c; answers a and b, the accounts the
// views are asked over.
QList<Account> seedMailbox(RepositoryDatabase &db)
{
    const QList<Account> ab = {db.addAccount(u"a"_s), db.addAccount(u"b"_s)};
    db.addAccount(u"c"_s);
    db.insertAll(mailbox());
    return ab;
}

} // namespace

class FolderQueryTests : public RepositoryTestCase {
    Q_OBJECT
    QList<Account> ab;

public:
    FolderQueryTests() : RepositoryTestCase(Seeding::once) {}

protected:
    void seed() override { ab = seedMailbox(*db); }

private Q_SLOTS:
    void folderPathsPageAndCount_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withAccounts");
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        QTest::newRow("unified inbox drops snoozed, set aside in any case, done, archived, trashed")
            << "ALL_INBOXES" << true << QStringList{"inbox"};
        QTest::newRow("no accounts, nothing") << "ALL_INBOXES" << false << none;
        QTest::newRow("account folder without accounts") << "a/INBOX" << false << none;
        QTest::newRow("sent") << "ALL_SENT" << true << QStringList{"sentB"};
        QTest::newRow("drafts, flagged or in the drafts folder in any case")
            << "ALL_DRAFTS" << true << QStringList{"draft", "draftFolderB"};
        QTest::newRow("trash") << "ALL_TRASH" << true << QStringList{"trashed", "bundledTrashed"};
        QTest::newRow("spam folder or label in any case") << "ALL_SPAM" << true
                                                          << QStringList{"spamB", "spamLabelA"};
        QTest::newRow("pinned") << "ALL_PINNED" << true << QStringList{"pinned"};
        QTest::newRow("snoozed, soonest to wake first") << "ALL_SNOOZED" << true
                                                        << QStringList{"snoozedSoon", "inboxSnoozed"};
        QTest::newRow("set aside") << "ALL_SET_ASIDE" << true << QStringList{"setAsideLower"};
        QTest::newRow("outbox, without what was sent") << "ALL_OUTBOX" << true << QStringList{"outbox"};
        QTest::newRow("bundle, untrashed") << "BUNDLE/x" << true << QStringList{"bundled"};
        QTest::newRow("bundle with a further component") << "BUNDLE/x/y" << true << none;
        QTest::newRow("account inbox, without the snoozed") << "a/INBOX" << true << QStringList{"inbox"};
        QTest::newRow("account outside the list") << "c/INBOX" << true << none;
        QTest::newRow("account sent") << "b/Sent" << true << QStringList{"sentB"};
        QTest::newRow("server subfolder of Sent is its own folder") << "a/Sent/2019" << true
                                                                    << QStringList{"sentSubfolder"};
        QTest::newRow("server subfolder of INBOX is its own folder") << "a/INBOX/Receipts" << true
                                                                     << QStringList{"receipts"};
        QTest::newRow("label holding a slash") << "a/LABEL/Work/Urgent" << true << QStringList{"labelSlash"};
        QTest::newRow("label holding quotes and backslashes") << "a/LABEL/say \"hi\" \\o/" << true
                                                              << QStringList{"quoteLabel"};
        QTest::newRow("underscore is no wildcard") << "a/LABEL/a_b" << true << QStringList{"labelUnderscore"};
        QTest::newRow("percent is no wildcard") << "a/LABEL/a%b" << true << QStringList{"labelLookalike"};
        QTest::newRow("bare LABEL is a folder name") << "a/LABEL" << true << none;
        QTest::newRow("lower-case inbox is the folder-or-label view")
            << "a/inbox" << true << QStringList{"inbox", "inboxSnoozed", "setAsideLower", "archived", "trashed"};
        QTest::newRow("provider folder, case ignored") << "b/[gmail]/important" << true
                                                       << QStringList{"gmailImportant"};
        QTest::newRow("archive") << "a/Archive" << true << QStringList{"archived"};
        QTest::newRow("account snoozed") << "a/Snoozed" << true << QStringList{"inboxSnoozed"};
        QTest::newRow("account trash") << "a/Trash" << true << QStringList{"trashed", "bundledTrashed"};
        QTest::newRow("account set aside") << "a/Set Aside" << true << QStringList{"setAsideLower"};
        QTest::newRow("account drafts") << "a/Drafts" << true << QStringList{"draft"};
        QTest::newRow("account drafts by folder") << "b/Drafts" << true << QStringList{"draftFolderB"};
        QTest::newRow("account outbox, without what was sent") << "a/Outbox" << true << QStringList{"outbox"};
        QTest::newRow("account pinned") << "b/Pinned" << true << QStringList{"pinned"};
        QTest::newRow("pinned of another account") << "a/Pinned" << true << none;
        QTest::newRow("bare INBOX") << "INBOX" << true << none;
        QTest::newRow("tag") << "TAG/x" << true << none;
        QTest::newRow("shared") << "SHARED/a" << true << none;
        QTest::newRow("search") << "SEARCH/a" << true << none;
        QTest::newRow("empty") << "" << true << none;
    }

    void folderPathsPageAndCount()
    {
        QFETCH(QString, path);
        QFETCH(bool, withAccounts);
        QFETCH(QStringList, expected);
        const QList<Account> accounts = withAccounts ? ab : QList<Account>();
        auto &repo = test::processRepository().messages();
        QCOMPARE(idsOf(awaitTask(repo.fetchMessagesForFolderPath(view(path), accounts))), expected);
        QCOMPARE(awaitTask(repo.countMessagesForFolderPath(view(path), accounts)), qint64(expected.size()));
    }

    void allMailKeepsEverythingButTrashAndHonoursTheLimit()
    {
        auto &repo = test::processRepository().messages();
        QCOMPARE(awaitTask(repo.countMessagesForFolderPath(ViewSelection::parse(u"ALL_MAIL"_s), ab)), qint64(23));
        QCOMPARE(idsOf(awaitTask(repo.fetchMessagesForFolderPath(ViewSelection::parse(u"ALL_MAIL"_s), ab, 3))),
                 (QStringList{"inbox", "inboxSnoozed", "setAsideLower"}));
    }

    void snoozedListsSpanEveryAccount()
    {
        auto &repo = test::processRepository().messages();
        QCOMPARE(idsOf(awaitTask(repo.fetchSnoozedMessages())), (QStringList{"snoozedSoon", "inboxSnoozed"}));
        QCOMPARE(awaitTask(repo.fetchSnoozedCount()), qint64(2));
    }

    void everyFolderReadsItsOwnIndexInOrder()
    {
        // The first page walks an index in the view's order and stops, and
        // the count reads the kept count or an index alone: a page that sorted
        // the mailbox, a count that read each row, or a folder of one account
        // that walked all of the account's mail took from a third of a second
        // to over a second at 100,000 messages.
        const QSet<QString> accounts{u"a"_s, u"b"_s};
        QStringList paths{u"ALL_INBOXES"_s, u"ALL_SENT"_s,   u"ALL_DRAFTS"_s,    u"ALL_TRASH"_s,  u"ALL_SPAM"_s,
                          u"ALL_MAIL"_s,    u"ALL_PINNED"_s, u"ALL_SNOOZED"_s,   u"ALL_SET_ASIDE"_s, u"ALL_OUTBOX"_s};
        for (const QString &folder : {u"INBOX"_s, u"Set Aside"_s, u"Sent"_s, u"Drafts"_s, u"Trash"_s, u"Archive"_s,
                                      u"Outbox"_s, u"Pinned"_s, u"Snoozed"_s, u"All Mail"_s, u"Spam"_s,
                                      u"Follow-Up"_s, u"Archive/2019"_s, u"LABEL/Work/Urgent"_s})
            paths.append(u"a/"_s + folder);
        auto plan = [&](const QString &sql, const StatementArguments &arguments) {
            QStringList steps;
            for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN "_s + sql, arguments))
                steps.append(row.text(u"detail"_s));
            return steps;
        };
        // Every step that reads messages goes through an index.
        auto readsIndexesOnly = [](const QStringList &steps) {
            return std::none_of(steps.begin(), steps.end(), [](const QString &step) {
                return step.contains(u" messages"_s) && !step.contains(u" INDEX "_s);
            });
        };
        auto query = [&](const QString &path) {
            return FolderPathQuery::messageQuery(view(path), accounts, baseTime());
        };
        for (const QString &path : paths) {
            const auto request = query(path);
            QVERIFY(request);
            StatementArguments pageArguments = request->arguments;
            pageArguments.emplace_back(50);
            const QStringList page =
                plan(FolderPathQuery::pageStatement(view(path), *request), pageArguments);
            const QString pageText = path + u": "_s + page.join(u" | "_s);
            QVERIFY2(readsIndexesOnly(page) && !pageText.contains(u"TEMP B-TREE"_s), qPrintable(pageText));
            const QString entries = u"SEARCH message_folders USING PRIMARY KEY (folderName=? AND folderAccountID=?)"_s;
            if (request->folderEntries)
                QVERIFY2(page.first() == entries, qPrintable(pageText));
            else if (!request->pageIndex.isEmpty())
                QVERIFY2(pageText.contains(u"USING INDEX "_s + request->pageIndex), qPrintable(pageText));

            const FolderPathQuery::CountStatement countStatement = FolderPathQuery::countStatement(*request);
            const QStringList count = plan(countStatement.sql, countStatement.arguments);
            const QString countText = path + u": "_s + count.join(u" | "_s);
            QVERIFY2(readsIndexesOnly(count), qPrintable(countText));
            if (request->folderEntries)
                QVERIFY2(count == QStringList{entries}, qPrintable(countText));
            else if (!request->countMailbox.isEmpty())
                QVERIFY2(countText.contains(u"SEARCH mailbox_counts USING PRIMARY KEY"_s), qPrintable(countText));
            else if (!request->countIndex.isEmpty())
                QVERIFY2(countText.contains(u"INDEX "_s + request->countIndex), qPrintable(countText));
        }
        // The busy views keep their counts; a folder or label of one account
        // reads its entries.
        QCOMPARE(query(u"ALL_INBOXES"_s)->countMailbox, u"inbox"_s);
        QCOMPARE(query(u"a/All Mail"_s)->countMailbox, u"allMail"_s);
        QVERIFY(query(u"a/Archive/2019"_s)->folderEntries);
        QVERIFY(query(u"a/LABEL/Work/Urgent"_s)->folderEntries);
    }

    void snoozeOrderOnlyForSnoozeViews()
    {
        QVERIFY(FolderPathQuery::isSnoozedView(ViewSelection::parse(u"ALL_SNOOZED"_s)));
        QVERIFY(FolderPathQuery::isSnoozedView(ViewSelection::parse(u"a/Snoozed"_s)));
        QVERIFY(!FolderPathQuery::isSnoozedView(ViewSelection::parse(u"a/Archive/Snoozed"_s)));
        QVERIFY(!FolderPathQuery::isSnoozedView(ViewSelection::parse(u"a/snoozed"_s)));
    }

    void labelViewOfTheReadingInterface_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("label INBOX in any account, by label not flag")
            << "INBOX" << QString()
            << QStringList{"otherAccountInbox", "inbox", "inboxSnoozed", "setAsideLower", "archived", "trashed"};
        QTest::newRow("unified inbox over every account, without the snoozed")
            << "ALL_INBOXES" << QString() << QStringList{"otherAccountInbox", "inbox"};
        QTest::newRow("unified inbox of one account") << "ALL_INBOXES" << "c" << QStringList{"otherAccountInbox"};
        QTest::newRow("ALL_SPAM is a plain label here") << "ALL_SPAM" << QString() << QStringList{};
        QTest::newRow("snoozed") << "ALL_SNOOZED" << QString() << QStringList{"snoozedSoon", "inboxSnoozed"};
        QTest::newRow("drafts") << "ALL_DRAFTS" << QString() << QStringList{"draft"};
        QTest::newRow("underscore matches itself only") << "a_b" << QString() << QStringList{"labelUnderscore"};
        QTest::newRow("label with a slash") << "Work/Urgent" << QString() << QStringList{"labelSlash"};
    }

    void labelViewOfTheReadingInterface()
    {
        QFETCH(QString, folder);
        QFETCH(QString, account);
        QFETCH(QStringList, expected);
        const auto accountID = account.isEmpty() ? std::nullopt : std::optional<QString>(account);
        QCOMPARE(idsOf(awaitTask(test::processRepository().messages().fetchMessages(folder, accountID))), expected);
    }

    void labelViewPagesAndKeepsTrashInAllMail()
    {
        auto &repo = test::processRepository().messages();
        QCOMPARE(idsOf(awaitTask(repo.fetchMessages(u"ALL_MAIL"_s, std::nullopt, 2, 1))),
                 (QStringList{"inbox", "inboxSnoozed"}));
        const QStringList allOfA = idsOf(awaitTask(repo.fetchMessages(u"ALL_MAIL"_s, u"a"_s)));
        QVERIFY(allOfA.contains(u"trashed"_s));
        QCOMPARE(allOfA.size(), 19);
    }
};

// The mailbox counts and the folder entries the writes keep,
// against the rows themselves after each kind of change a message goes
// through.
class KeptCountTests : public RepositoryTestCase {
    Q_OBJECT
    QList<Account> ab;

protected:
    void seed() override { ab = seedMailbox(*db); }

private Q_SLOTS:
    void keptCountsFollowEveryWrite_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("as seeded") << QStringList{};
        QTest::newRow("trashed") << QStringList{u"UPDATE messages SET isTrashed = 1 WHERE id = 'inbox'"_s};
        QTest::newRow("restored from the trash") << QStringList{u"UPDATE messages SET isTrashed = 0"_s};
        QTest::newRow("done") << QStringList{u"UPDATE messages SET isDone = 1 WHERE id = 'inbox'"_s};
        QTest::newRow("set aside, then back")
            << QStringList{u"UPDATE messages SET labels = '[\"INBOX\",\"SET_ASIDE\"]' WHERE id = 'otherAccountInbox'"_s,
                           u"UPDATE messages SET labels = '[\"INBOX\"]' WHERE id = 'setAsideLower'"_s};
        QTest::newRow("archived, drafted and back to the inbox")
            << QStringList{u"UPDATE messages SET isArchived = 1, isDraft = 1 WHERE id = 'inbox'"_s,
                           u"UPDATE messages SET isInbox = 1, isArchived = 0, isDraft = 0, isDone = 0 "
                           "WHERE id IN ('archived', 'draft', 'sentB')"_s};
        QTest::newRow("moved to another account") << QStringList{u"UPDATE messages SET accountID = 'b'"_s};
        QTest::newRow("woken and snoozed")
            << QStringList{u"UPDATE messages SET snoozedUntil = NULL WHERE id = 'inboxSnoozed'"_s,
                           u"UPDATE messages SET snoozedUntil = '2999-01-01 00:00:00.000' WHERE id = 'inbox'"_s};
        QTest::newRow("a body arrives, read") << QStringList{u"UPDATE messages SET bodyText = 'x', isRead = 1"_s};
        QTest::newRow("relabelled, in another letter case")
            << QStringList{u"UPDATE messages SET labels = '[\"work\\/urgent\",\"x\"]' WHERE id = 'labelUnderscore'"_s,
                           u"UPDATE messages SET labels = '[]' WHERE id = 'labelSlash'"_s};
        QTest::newRow("filed in a folder named as its label")
            << QStringList{u"UPDATE messages SET folderPath = 'WORK/URGENT' WHERE id = 'labelSlash'"_s,
                           u"UPDATE messages SET folderPath = 'Sent/2019' WHERE id IN ('inbox', 'receipts')"_s};
        QTest::newRow("labels that were no JSON list for a while")
            << QStringList{u"UPDATE messages SET labels = 'INBOX' WHERE id = 'inbox'"_s,
                           u"UPDATE messages SET labels = '[\"x\"]' WHERE id = 'inbox'"_s};
        QTest::newRow("redated") << QStringList{u"UPDATE messages SET date = '2001-01-01 00:00:00.000'"_s};
        QTest::newRow("deleted") << QStringList{u"DELETE FROM messages WHERE id IN ('inbox', 'trashed', 'sentB')"_s};
        QTest::newRow("account removed with its mail") << QStringList{u"DELETE FROM accounts WHERE id = 'a'"_s};
    }

    void keptCountsFollowEveryWrite()
    {
        QFETCH(QStringList, statements);
        for (const QString &statement : statements)
            db->execute(statement);
        Message arrived = makeMessage(u"arrived"_s, u"b"_s, baseTime());
        arrived.isInbox = true;
        arrived.labels = {u"INBOX"_s};
        db->insert(arrived);
        auto &repo = test::processRepository().messages();
        for (const QString &path : {u"ALL_INBOXES"_s, u"ALL_MAIL"_s, u"ALL_SENT"_s, u"a/INBOX"_s, u"b/INBOX"_s,
                                    u"a/All Mail"_s, u"b/All Mail"_s, u"b/Sent"_s, u"a/Archive"_s}) {
            const qint64 rows = awaitTask(repo.fetchMessagesForFolderPath(view(path), ab, 1000)).size();
            QCOMPARE(awaitTask(repo.countMessagesForFolderPath(view(path), ab)), rows);
        }
        // A folder or label of one account lists what the messages' own
        // folder and labels say, newest first.
        const QString labelTest = RepositorySql::labelCondition(u"labels"_s);
        const QList<std::tuple<QString, QString, QString>> folders = {
            {u"a"_s, u"inbox"_s, QString()},         {u"a"_s, u"Sent/2019"_s, QString()},
            {u"a"_s, u"work/urgent"_s, QString()},   {u"a"_s, u"x"_s, QString()},
            {u"b"_s, u"[gmail]/important"_s, QString()}, {u"a"_s, u"Archive/2019"_s, QString()},
            {u"a"_s, u"Work/Urgent"_s, u"LABEL/"_s}, {u"a"_s, u"INBOX"_s, u"LABEL/"_s},
            {u"a"_s, u"x"_s, u"LABEL/"_s}};
        for (const auto &[account, name, kind] : folders) {
            const QString path = account + u'/' + kind + name;
            const QStringList expected = idsOf(awaitTask(repo.fetchMessagesForFolderPath(view(path), ab, 1000)));
            QStringList stored;
            const std::vector<Row> rows = kind.isEmpty()
                ? db->rows(u"SELECT id FROM messages NOT INDEXED WHERE accountID = ? AND (folderPath = ? COLLATE "
                           "NOCASE OR "_s + labelTest + u") ORDER BY date DESC, id DESC"_s,
                           {account, name, RepositorySql::labelPattern(name)})
                : db->rows(u"SELECT id FROM messages NOT INDEXED WHERE accountID = ? AND "_s + labelTest
                               + u" ORDER BY date DESC, id DESC"_s,
                           {account, RepositorySql::labelPattern(name)});
            for (const Row &row : rows)
                stored.append(row.text(u"id"_s));
            QCOMPARE(expected, stored);
            QCOMPARE(awaitTask(repo.countMessagesForFolderPath(view(path), ab)), qint64(stored.size()));
        }
    }

    void pagesFollowOneAnotherInEveryKindOfView_data()
    {
        QTest::addColumn<QString>("sentFrom"); // the archived message's sender; empty: as made
        QTest::addColumn<QString>("priority");
        QTest::newRow("ASCII capitals") << QString() << u"ARCHIVED@sender.example"_s;
        // Stored folded, as the list of priority senders stores it.
        QTest::newRow("capital beyond A to Z") << u"\u00C5RCHIVED@sender.example"_s << u"\u00E5rchived@sender.example"_s;
    }

    void pagesFollowOneAnotherInEveryKindOfView()
    {
        // Pages of two, each after the last one's end, list the view's
        // messages once each in the view's order; with priority senders first,
        // theirs come before the rest.
        QFETCH(QString, sentFrom);
        QFETCH(QString, priority);
        if (!sentFrom.isEmpty())
            db->execute(u"UPDATE messages SET fromAddress = ? WHERE id = 'archived'"_s, {sentFrom});
        db->execute(u"INSERT INTO priority_senders (id, email, addedAt) VALUES ('p', ?, ?)"_s, {priority, baseTime()});
        auto &repo = test::processRepository().messages();
        for (const QString &path : {u"a/inbox"_s, u"a/LABEL/INBOX"_s, u"a/All Mail"_s, u"ALL_MAIL"_s}) {
            for (const bool priorityFirst : {false, true}) {
                QStringList expected = idsOf(awaitTask(repo.fetchMessagesForFolderPath(view(path), ab, 1000)));
                if (priorityFirst)
                    std::stable_partition(expected.begin(), expected.end(),
                                          [](const QString &id) { return id == u"archived"_s; });
                QStringList paged;
                std::optional<MessageListCursor> after;
                for (int page = 0; page < 20; ++page) {
                    const MessageListPage next =
                        awaitTask(repo.fetchMessagesForFolderPathPage(view(path), ab, 2, after, priorityFirst));
                    paged += idsOf(next.messages);
                    if (!next.end)
                        break;
                    after = next.end;
                }
                QCOMPARE(paged, expected);
            }
        }
    }

    void listedInViewAreTheAskedRowsTheViewHolds()
    {
        // Asked for some ids (one twice, one unknown, some outside the view),
        // a view answers each of its own rows once, as its page reads them.
        auto &repo = test::processRepository().messages();
        const QStringList asked{u"inbox"_s,  u"inbox"_s,    u"trashed"_s,       u"sentB"_s,     u"archived"_s,
                                u"unknown"_s, u"labelSlash"_s, u"otherAccountInbox"_s, u"receipts"_s, u"bundled"_s};
        for (const QString &path : {u"ALL_INBOXES"_s, u"ALL_MAIL"_s, u"ALL_SENT"_s, u"ALL_TRASH"_s, u"a/INBOX"_s,
                                    u"a/All Mail"_s, u"a/INBOX/Receipts"_s, u"a/LABEL/Work/Urgent"_s,
                                    u"BUNDLE/x"_s}) {
            QHash<QString, ListedMessage> expected;
            for (const ListedMessage &row :
                 awaitTask(repo.fetchMessagesForFolderPathPage(view(path), ab, 1000, std::nullopt, false)).messages)
                if (asked.contains(row.id))
                    expected.insert(row.id, row);
            QVERIFY2(!expected.isEmpty(), qPrintable(path));
            const QList<ListedMessage> listed = awaitTask(repo.fetchListedInView(view(path), ab, asked));
            QHash<QString, ListedMessage> got;
            for (const ListedMessage &row : listed)
                got.insert(row.id, row);
            QVERIFY2(listed.size() == got.size(), qPrintable(path));
            QVERIFY2(got == expected, qPrintable(path + u": "_s + QStringList(got.keyBegin(), got.keyEnd()).join(u',')));
        }
    }

    void pageRowsCarryTheListedColumnsAndWhetherABodyIsStored()
    {
        // A page row reads like the whole stored message cut down to what a
        // list shows, with either body (text or HTML) read as stored.
        db->execute(u"UPDATE messages SET bodyText = 'plain' WHERE id = 'inbox'"_s);
        db->execute(u"UPDATE messages SET bodyHTML = '<p>html</p>' WHERE id = 'pinned'"_s);
        auto &repo = test::processRepository().messages();
        const MessageListPage page =
            awaitTask(repo.fetchMessagesForFolderPathPage(view(u"ALL_MAIL"_s), ab, 1000, std::nullopt, false));
        QVERIFY(page.messages.size() > 10);
        QStringList withBody;
        for (const ListedMessage &row : page.messages) {
            const std::optional<Message> stored = awaitTask(repo.fetchMessage(row.id));
            QVERIFY(stored);
            QCOMPARE(row, ListedMessage::of(*stored));
            if (row.hasBody)
                withBody.append(row.id);
        }
        withBody.sort();
        QCOMPARE(withBody, (QStringList{u"inbox"_s, u"pinned"_s}));
    }
};

ORVANE_TEST_CLASS(FolderQueryTests)
ORVANE_TEST_CLASS(KeptCountTests)
#include "FolderQueryTests.moc"
