/*
 * Checks what writing a fetched body leaves in the database: the message's columns, its attachment
 * rows, and which messages still count as body-less and so get fetched again. Each test starts
 * from one seeded message of account "a" and writes through a new BodyStore over the shared
 * database. Most tests await a write and read the rows back. Two of them control timing instead,
 * by blocking the writer or by holding envelope page turns, and so fix the order in which queued
 * writes land. SQLite triggers and a commit hook make visible what the rows alone would not show,
 * such as which columns a statement named.
 */
#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Repository/BodyStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QTest>

#include <sqlite3.h>

#include <future>
#include <list>
#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Every call makes a new store, so whatever lets separate calls share a transaction or wait for
// envelope pages cannot live in a single BodyStore object.
BodyStore bodyStore()
{
    return BodyStore(DatabaseManager::shared(), test::processRepository().changes());
}

AttachmentDescriptor part(const QString &partNumber, const QString &name)
{
    AttachmentDescriptor d;
    // A new id on every call, as a fresh parse would give. Two parts with the same part number
    // therefore never match by id.
    d.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    d.filename = name;
    d.mimeType = u"application/pdf"_s;
    d.size = 100;
    d.remotePartID = partNumber;
    d.transferEncoding = u"base64"_s;
    return d;
}

// An absent text or HTML means the message had no such part, which is not the same as an empty
// one.
MessageBody fetched(std::optional<QString> text, std::optional<QString> html, QList<AttachmentDescriptor> parts = {})
{
    MessageBody b;
    b.textBody = std::move(text);
    b.htmlBody = std::move(html);
    b.attachments = std::move(parts);
    return b;
}

} // namespace

class BodyStoreTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
        // Belongs to "a" and not to "b", and is not inbox mail. The account check and the inbox
        // selection below both rely on that.
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.folderPath = u"Work"_s;
        m.providerUID = u"12"_s;
        m.messageIDRfc5322 = u"<m@x>"_s;
        db->insert(m);
    }

private Q_SLOTS:
    // A refetch parses fresh part ids; the server's part numbers say the
    // attachments are the ones already stored.
    void refetchAddsNoAttachmentRows()
    {
        const QList<AttachmentDescriptor> parts{part(u"2"_s, u"a.pdf"_s), part(u"3"_s, u"b.pdf"_s)};
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, fetched(u"Hi"_s, std::nullopt, parts), u"Hi"_s,
                                    BodyStore::Extras::attachments));
        QList<AttachmentDescriptor> again{part(u"2"_s, u"a.pdf"_s), part(u"3"_s, u"b.pdf"_s),
                                          part(u"4"_s, u"c.pdf"_s)};
        // An inline part keeps the Content-ID its body's cid: images name.
        again[2].contentID = u"logo@x"_s;
        again[2].isInline = true;
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, fetched(u"Hi"_s, std::nullopt, again), u"Hi"_s,
                                    BodyStore::Extras::attachments));
        // Two rows from the first write plus part 4. Matching by id would have left five, since
        // all ids in the second list are new.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = 'm'"_s), 3);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE remotePartID = '2'"_s), 1);
        const Message row = db->stored(u"m"_s);
        QVERIFY(row.hasAttachments);
        // The inline part counts towards the total like the other two.
        QCOMPARE(row.attachmentCount, 3);
        const auto inlinePart =
            db->row(u"SELECT transferEncoding, contentID FROM attachments WHERE remotePartID = '4'"_s);
        QCOMPARE(inlinePart->text(u"transferEncoding"_s), u"base64"_s);
        QCOMPARE(inlinePart->text(u"contentID"_s), u"logo@x"_s);
    }

    // Many bodies in one transaction: one whose write fails leaves nothing
    // of itself (its row stays body-less, to be fetched again) and takes
    // none of the others with it.
    void groupWriteKeepsEachBodyApart()
    {
        for (const QString &id : {u"m2"_s, u"m3"_s})
            db->insert(makeMessage(id, u"a"_s));
        // ABORT undoes only the failing insert and leaves the transaction open. Any change already
        // made to m2's message row therefore has to be taken back by the store itself.
        db->execute(u"CREATE TRIGGER refuse_m2 BEFORE INSERT ON attachments WHEN NEW.messageID = 'm2' "
                    u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        QList<BodyStore::FetchedBody> bodies;
        // The last value is the snippet, here simply the message id, so each row shows which body
        // it came from.
        for (const QString &id : {u"m"_s, u"m2"_s, u"m3"_s})
            bodies.append({id, fetched(u"Text of "_s + id, std::nullopt, {part(u"2"_s, id + u".pdf"_s)}), id});
        const QList<std::exception_ptr> failures =
            awaitTask(bodyStore().storeBodies(u"a"_s, bodies, BodyStore::Extras::attachments));
        QCOMPARE(failures.size(), 3);
        // One entry per body in the order given, and a null pointer means that the body was
        // stored.
        QVERIFY(!failures[0] && failures[1] && !failures[2]);
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u"Text of m"_s));
        QCOMPARE(db->stored(u"m3"_s).snippet, std::optional<QString>(u"m3"_s));
        QCOMPARE(db->stored(u"m2"_s).bodyText, std::nullopt);
        QVERIFY(!db->stored(u"m2"_s).hasAttachments);
        // One attachment each for "m" and "m3"; the refused one for "m2" left no row.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 2);
    }

    // Groups that wait for the writer together are written in one
    // transaction, each as its own call asked (account, extras) and each
    // body under its own savepoint; every caller hears its own failures.
    void groupsWaitingTogetherShareOneTransaction()
    {
        Message other = makeMessage(u"o"_s, u"b"_s);
        // An existing snippet, so that the later check can tell "written as none" from "left
        // alone".
        other.snippet = u"envelope"_s;
        db->insert(other);
        for (const QString &id : {u"m2"_s, u"m3"_s})
            db->insert(makeMessage(id, u"a"_s));
        db->execute(u"CREATE TRIGGER IF NOT EXISTS refuse_m2 BEFORE INSERT ON attachments WHEN NEW.messageID = 'm2' "
                    u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        // The writer is held while the three groups queue up behind it; the
        // commit hook counts the transactions from here on.
        int commits = 0;
        std::promise<void> release;
        // A shared future can be copied, so the block below can hold it by value even where it has
        // to be copyable itself.
        std::shared_future<void> released = release.get_future().share();
        orvane::Task<> held = DatabaseManager::shared().write([&commits, released](DatabaseConnection &connection) {
            // Installed inside the held write, so the commit of that write is counted too. The
            // callback returns 0 because any other value would turn the commit into a rollback.
            sqlite3_commit_hook(connection.handle(), [](void *count) { return ++*static_cast<int *>(count), 0; },
                                &commits);
            // Keeps the only writer busy until the promise is set, so the three groups started
            // meanwhile have to wait together.
            released.wait();
        });
        const auto group = [](QString account, QList<BodyStore::FetchedBody> bodies, BodyStore::Extras extras) {
            // The store is a temporary that is gone when this returns, so the returned task has to
            // carry on without it.
            return bodyStore().storeBodies(std::move(account), std::move(bodies), extras);
        };
        auto first = group(u"a"_s, {{u"m"_s, fetched(u"Text of m"_s, std::nullopt, {part(u"2"_s, u"m.pdf"_s)}), u"m"_s}},
                           BodyStore::Extras::attachments);
        // Asks for no extras although the body has an attachment. If the first group's setting
        // were applied to the whole transaction, this attachment would be stored.
        auto second = group(u"b"_s, {{u"o"_s, fetched(u"Text of o"_s, std::nullopt, {part(u"2"_s, u"o.pdf"_s)}), std::nullopt}},
                            BodyStore::Extras::none);
        // One body that the trigger refuses and one that works, so the failure has to reach this
        // caller at position 0 and no other caller.
        auto third = group(u"a"_s,
                           {{u"m2"_s, fetched(u"Text of m2"_s, std::nullopt, {part(u"2"_s, u"m2.pdf"_s)}), u"m2"_s},
                            {u"m3"_s, fetched(u"Text of m3"_s, std::nullopt), u"m3"_s}},
                           BodyStore::Extras::attachments);
        release.set_value();
        awaitTask(std::move(held));
        const QList<std::exception_ptr> firstFailures = awaitTask(std::move(first));
        const QList<std::exception_ptr> secondFailures = awaitTask(std::move(second));
        const QList<std::exception_ptr> thirdFailures = awaitTask(std::move(third));
        // The hook points at a local counter and must be gone before the test returns. It is
        // removed before this write commits, so this commit is not counted.
        awaitTask(DatabaseManager::shared().write(
            [](DatabaseConnection &connection) { sqlite3_commit_hook(connection.handle(), nullptr, nullptr); }));
        QCOMPARE(commits, 2); // the held write's, then the bodies'
        QVERIFY(firstFailures.size() == 1 && !firstFailures[0]);
        QVERIFY(secondFailures.size() == 1 && !secondFailures[0]);
        // The list is numbered within the caller's own group: m2 is 0 and m3 is 1, whatever else
        // shared the transaction.
        QVERIFY(thirdFailures.size() == 2 && thirdFailures[0] && !thirdFailures[1]);
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u"Text of m"_s));
        QVERIFY(db->stored(u"m"_s).hasAttachments);
        // Its own extras: no attachment, and the snippet it was given (none).
        QCOMPARE(db->stored(u"o"_s).bodyText, std::optional<QString>(u"Text of o"_s));
        QCOMPARE(db->stored(u"o"_s).snippet, std::nullopt);
        QVERIFY(!db->stored(u"o"_s).hasAttachments);
        QCOMPARE(db->stored(u"m2"_s).bodyText, std::nullopt);
        QCOMPARE(db->stored(u"m3"_s).snippet, std::optional<QString>(u"m3"_s));
        // Only m's attachment is left: "o" asked for none, m2 was rolled back and m3 had no part.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 1);
    }

    // An envelope page waiting for the writer goes before the body writes,
    // but no more than pagesBeforeBodies pages in a row do: pages that keep
    // coming hold the bodies back that long and no longer.
    void envelopePagesGoBeforeBodies()
    {
        DatabaseManager &database = DatabaseManager::shared();
        // A write queued behind whatever the writer has: once it is done, so
        // is everything queued before it.
        const auto writerRoundTrip = [&database] { awaitTask(database.write([](DatabaseConnection &) {})); };
        // The oldest turn is at the front. A turn lasts as long as its object, so removing the
        // front element ends that page.
        std::list<std::unique_ptr<BodyStore::EnvelopePageTurn>> pages;
        // Taken before the bodies are queued, so that they find a page already waiting.
        pages.push_back(std::make_unique<BodyStore::EnvelopePageTurn>(database));
        // Started but not awaited, because it cannot finish until the page turns below let it
        // through.
        auto stored = bodyStore().storeBodies(u"a"_s, {{u"m"_s, fetched(u"Text of m"_s, std::nullopt), u"m"_s}},
                                              BodyStore::Extras::none);
        // Ends all but one of the turns the limit allows, and the bodies must still be waiting
        // after each. With a limit of 4 this runs three times.
        for (int committed = 1; committed < BodyStore::pagesBeforeBodies; ++committed) {
            writerRoundTrip();
            QCOMPARE(db->stored(u"m"_s).bodyText, std::nullopt);
            // The next page is waiting before this one ends.
            pages.push_back(std::make_unique<BodyStore::EnvelopePageTurn>(database));
            pages.pop_front();
        }
        writerRoundTrip();
        QCOMPARE(db->stored(u"m"_s).bodyText, std::nullopt);
        // Added before the old turn ends, so there is never a moment without a waiting page. What
        // lets the bodies go is then the count, not an empty queue.
        pages.push_back(std::make_unique<BodyStore::EnvelopePageTurn>(database));
        pages.pop_front();
        // The fourth page in a row has committed: the bodies go, though a
        // page still waits.
        const QList<std::exception_ptr> failures = awaitTask(std::move(stored));
        QVERIFY(failures.size() == 1 && !failures[0]);
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u"Text of m"_s));
        // Ends the turn still held, so the next write meets no page at all.
        pages.clear();

        // With no page waiting, bodies go at once.
        awaitTask(bodyStore().storeBodies(u"a"_s, {{u"m"_s, fetched(u"Again"_s, std::nullopt), u"m"_s}},
                                          BodyStore::Extras::none));
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u"Again"_s));
    }

    void bodyColumnsAndExtras()
    {
        // A snippet to be overwritten and no list header, so both writes below have something to
        // change.
        db->execute(u"UPDATE messages SET snippet = 'old', listUnsubscribeHeader = NULL WHERE id = 'm'"_s);
        MessageBody body = fetched(std::nullopt, u"<p>x</p>"_s, {part(u"2"_s, u"a.pdf"_s)});
        body.headers = {{u"list-unsubscribe"_s, u"<mailto:u@x>"_s}};
        // The plain form stores the body only.
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, body, std::nullopt, BodyStore::Extras::none));
        Message row = db->stored(u"m"_s);
        QCOMPARE(row.bodyHTML, std::optional<QString>(u"<p>x</p>"_s));
        // With HTML present the missing text stays null; the empty string is stored only when both
        // are missing.
        QCOMPARE(row.bodyText, std::nullopt);
        // The old snippet is gone: passing none clears the column and does not mean "keep".
        QCOMPARE(row.snippet, std::nullopt);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 0);
        QCOMPARE(row.listUnsubscribeHeader, std::nullopt);

        // The fetches' form adds the list header and the attachments.
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, body, u"x"_s, BodyStore::Extras::attachmentsAndUnsubscribe));
        QCOMPARE(db->stored(u"m"_s).listUnsubscribeHeader, std::optional<QString>(u"<mailto:u@x>"_s));
        // A different value for a header already on the row. The first one stored wins, so the
        // second write must not replace it.
        body.headers = {{u"List-Unsubscribe"_s, u"<mailto:other@x>"_s}};
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, body, u"x"_s, BodyStore::Extras::attachmentsAndUnsubscribe));
        QCOMPARE(db->stored(u"m"_s).listUnsubscribeHeader, std::optional<QString>(u"<mailto:u@x>"_s));
        // Still one row after two writes of the same part.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 1);
    }

    // What the envelope stored already is not named again: each column the
    // body write sets costs the indexes that hold it an update.
    void theBodyLeavesWhatTheEnvelopeSetAlone()
    {
        // The row already holds what the first write below would set, except for the body itself.
        db->execute(u"UPDATE messages SET snippet = 'Hi', hasAttachments = 1, attachmentCount = 1, "
                    "listUnsubscribeHeader = '<mailto:u@x>' WHERE id = 'm'"_s);
        const QStringList watched{u"snippet"_s, u"hasAttachments"_s, u"attachmentCount"_s, u"listUnsubscribeHeader"_s};
        db->execute(u"CREATE TABLE touched (col TEXT)"_s);
        // SQLite fires an UPDATE OF trigger when the statement names the column, even if the value
        // stays the same. That is what makes a needless assignment visible here.
        for (const QString &column : watched)
            db->execute(u"CREATE TRIGGER touched_%1 AFTER UPDATE OF %1 ON messages BEGIN "
                        "INSERT INTO touched VALUES ('%1'); END"_s.arg(column));
        const auto touched = [&] {
            QStringList columns;
            for (const Row &row : db->rows(u"SELECT col FROM touched ORDER BY col"_s))
                columns.append(row.text(u"col"_s));
            // Empties the record, so each call reports only the writes since the one before.
            db->execute(u"DELETE FROM touched"_s);
            return columns;
        };
        MessageBody body = fetched(u"Hi"_s, std::nullopt, {part(u"2"_s, u"a.pdf"_s)});
        // Differs from the stored header, yet must not cause a write, because a header already
        // present is kept.
        body.headers = {{u"List-Unsubscribe"_s, u"<mailto:other@x>"_s}};
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, body, u"Hi"_s, BodyStore::Extras::attachmentsAndUnsubscribe));
        QCOMPARE(touched(), QStringList());
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u"Hi"_s));
        // The attachment row itself is new even though the count on the message was already right.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 1);

        // What differs is written, in the same statement.
        body.attachments.append(part(u"3"_s, u"b.pdf"_s));
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, body, u"Hello"_s, BodyStore::Extras::attachmentsAndUnsubscribe));
        // The second part changes the count from 1 to 2 and the snippet is new. hasAttachments was
        // already set, so it is not named. The names come back sorted, not in the order of
        // writing.
        QCOMPARE(touched(), (QStringList{u"attachmentCount"_s, u"snippet"_s}));
        const Message row = db->stored(u"m"_s);
        QCOMPARE(row.snippet, std::optional<QString>(u"Hello"_s));
        QCOMPARE(row.attachmentCount, 2);
        QCOMPARE(row.listUnsubscribeHeader, std::optional<QString>(u"<mailto:u@x>"_s));
        // The triggers go before the table, since a later update of messages would otherwise fire
        // one that writes to a missing table.
        for (const QString &column : watched)
            db->execute(u"DROP TRIGGER touched_%1"_s.arg(column));
        db->execute(u"DROP TABLE touched"_s);
    }

    // A body with no part at all must still leave the body-less selection,
    // or every pass fetches it again.
    void emptyBodyCountsAsStored()
    {
        QCOMPARE(awaitTask(bodyStore().bodyless({u"m"_s})), QStringList{u"m"_s});
        awaitTask(bodyStore().storeBody(u"m"_s, u"a"_s, fetched(std::nullopt, std::nullopt), std::nullopt,
                                    BodyStore::Extras::none));
        // Stored as an empty string and not as null: null is what marks a message as not fetched
        // yet.
        QCOMPARE(db->stored(u"m"_s).bodyText, std::optional<QString>(u""_s));
        QVERIFY(awaitTask(bodyStore().hasBody(u"m"_s)));
        QCOMPARE(awaitTask(bodyStore().bodyless({u"m"_s})), QStringList());
        QCOMPARE(awaitTask(bodyStore().newestBodyless(u"a"_s, false, 10, QDateTime::currentDateTimeUtc())), QStringList());
    }

    void anotherAccountsRowIsNotWritten()
    {
        // The message id exists but belongs to "a". The write ends without an error and changes
        // nothing, attachments included.
        awaitTask(bodyStore().storeBody(u"m"_s, u"b"_s, fetched(u"Hi"_s, std::nullopt, {part(u"2"_s, u"a.pdf"_s)}),
                                    u"Hi"_s, BodyStore::Extras::attachmentsAndUnsubscribe));
        QCOMPARE(db->stored(u"m"_s).bodyText, std::nullopt);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 0);
    }

    void locations()
    {
        Message noUID = makeMessage(u"n"_s, u"a"_s);
        // Without a server UID the message's own id becomes the fetch id, as the check on "n"
        // shows.
        noUID.providerUID = std::nullopt;
        db->insert(noUID);
        Message emptyUID = makeMessage(u"e"_s, u"a"_s);
        // An empty UID is not a missing one: it is passed on as it is, with no fallback to the
        // message id.
        emptyUID.providerUID = u""_s;
        db->insert(emptyUID);

        QCOMPARE(awaitTask(bodyStore().location(u"m"_s)),
                 (BodyStore::Location{u"Work"_s, u"12"_s, u"<m@x>"_s}));
        QCOMPARE(awaitTask(bodyStore().location(u"n"_s)), (BodyStore::Location{std::nullopt, u"n"_s, std::nullopt}));
        QCOMPARE(awaitTask(bodyStore().location(u"gone"_s)), BodyStore::fallbackLocation(u"gone"_s));
        const auto many = awaitTask(bodyStore().locations({u"m"_s, u"n"_s, u"e"_s, u"gone"_s}));
        // Looking up one unknown id gives a fallback, but the lookup of many leaves it out, so
        // four ids give three entries.
        QCOMPARE(many.size(), 3);
        QCOMPARE(many.value(u"e"_s).fetchID, u""_s);
        QCOMPARE(many.value(u"n"_s).fetchID, u"n"_s);
    }

    void bodylessSelections()
    {
        QList<Message> rows;
        for (int i = 0; i < 1000; ++i) {
            Message m = makeMessage(u"r%1"_s.arg(i), u"a"_s, daysAgo(i));
            // Even numbers are inbox mail, and every tenth row has a body, which makes 100 of the
            // 1000. Row r0 is the newest and a lower number is always newer.
            m.isInbox = i % 2 == 0;
            if (i % 10 == 0)
                m.bodyText = u"stored"_s;
            rows.append(m);
        }
        db->insertAll(rows);
        QStringList ids;
        for (int i = 0; i < 1000; ++i)
            ids.append(u"r%1"_s.arg(i));
        ids.append(u"unknown"_s);
        // 1000 rows less the 100 with a body. The unknown id is not reported as body-less.
        QCOMPARE(awaitTask(bodyStore().bodyless(ids)).size(), 900);
        const QStringList inbox = awaitTask(bodyStore().newestBodyless(u"a"_s, true, 3, QDateTime::currentDateTimeUtc()));
        // Row r0 is newer than these but has its body, so the list starts at r2.
        QCOMPARE(inbox, (QStringList{u"r2"_s, u"r4"_s, u"r6"_s}));
        const QStringList other = awaitTask(bodyStore().newestBodyless(u"a"_s, false, 2, QDateTime::currentDateTimeUtc()));
        QCOMPARE(other, (QStringList{u"m"_s, u"r1"_s})); // the seeded row is the newest
        QCOMPARE(awaitTask(bodyStore().newestBodyless(u"b"_s, true, 10, QDateTime::currentDateTimeUtc())), QStringList());
    }

    // A message whose body fetch keeps failing leaves the selection once it
    // has failed `limit` times, until its set-aside ends; each failure after
    // that sets it aside again. Another account's failure counts nothing.
    void failedFetchesSetAMessageAside()
    {
        using namespace std::chrono_literals;
        Message m = makeMessage(u"stuck"_s, u"a"_s, daysAgo(0));
        m.isInbox = true;
        db->insert(m);
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        // A limit of 10 is more than the rows there are, so the message can be absent only because
        // it was set aside.
        const auto inbox = [](const QDateTime &at) {
            return awaitTask(bodyStore().newestBodyless(u"a"_s, true, 10, at)).contains(u"stuck"_s);
        };
        const auto fail = [](const QString &account, const QDateTime &at) {
            // Three failures are allowed, then six hours aside. The result is the end of that
            // time, or nothing while the message may still be fetched.
            return awaitTask(bodyStore().recordFetchFailure(u"stuck"_s, account, at, 3, 6h));
        };
        QVERIFY(inbox(start));
        QCOMPARE(fail(u"a"_s, start), std::nullopt);
        // The message belongs to "a", so this failure is not counted; otherwise the next one would
        // be the third and set it aside too early.
        QCOMPARE(fail(u"b"_s, start), std::nullopt);
        QCOMPARE(fail(u"a"_s, start.addSecs(60)), std::nullopt);
        QVERIFY(inbox(start.addSecs(61)));
        const QDateTime third = start.addSecs(120);
        // The six hours run from the failure that reached the limit, not from the first one.
        QCOMPARE(fail(u"a"_s, third), std::optional(third.addSecs(6 * 3600)));
        QVERIFY(!inbox(third));
        QVERIFY(!inbox(third.addSecs(6 * 3600 - 1)));
        // The end itself is no longer part of the set-aside: one second earlier the message is
        // hidden, at the exact second it is back.
        QVERIFY(inbox(third.addSecs(6 * 3600)));
        // Seven hours later the message is open to fetching again, but the count is kept, so a
        // single further failure is enough to set it aside.
        const QDateTime fourth = third.addSecs(7 * 3600);
        QCOMPARE(fail(u"a"_s, fourth), std::optional(fourth.addSecs(6 * 3600)));
        QVERIFY(!inbox(fourth.addSecs(3600)));
        // Four failures of "a" and none for "b"; the end of the set-aside did not reset the
        // number.
        QCOMPARE(db->integer(u"SELECT attempts FROM body_fetch_failures WHERE messageID = 'stuck'"_s), 4);
    }
};
ORVANE_TEST_CLASS(BodyStoreTests)

#include "BodyStoreTests.moc"
