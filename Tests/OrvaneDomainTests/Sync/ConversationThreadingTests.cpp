/*
 * Stores small scripted conversations through SyncStore::persist, then reads the rows back to see
 * which thread id each message ended up with. The expected ids come from
 * ConversationThreading::threadID, called with an account and the Message-ID of the earliest
 * ancestor known by then. Pages are awaited one after another, because the cases turn on what is
 * already stored when a message arrives. The last cases pass header values straight to
 * ConversationThreading::messageIDs and store nothing.
 */
#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/WatchForReply.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/ConversationThreading.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// One message of the conversation a <- b <- c <- d, e: b names a in
// References; c and d name only their parent; e names the root and b in
// References and d as its parent.
MessageEnvelope conversationEnvelope(const QString &name)
{
    MessageEnvelope e;
    e.id = u"row-"_s + name;
    // The UID is the letter's character code, "97" for a and "101" for e, so one-letter names get
    // distinct UIDs within INBOX.
    e.providerUID = QString::number(name.front().unicode());
    e.messageIDHeader = u"<"_s + name + u"@x>"_s;
    e.fromAddress = u"anna@example.org"_s;
    e.date = baseTime();
    e.folderPath = u"INBOX"_s;
    e.labels = {u"INBOX"_s};
    // A name outside b to e, such as a or z, matches no branch and keeps both headers empty.
    if (name == u"b"_s) {
        e.inReplyTo = u"<a@x>"_s;
        e.references = {u"<a@x>"_s};
    } else if (name == u"c"_s) {
        e.inReplyTo = u"<b@x>"_s;
    } else if (name == u"d"_s) {
        e.inReplyTo = u"<c@x>"_s;
    } else if (name == u"e"_s) {
        e.inReplyTo = u"<d@x>"_s;
        e.references = {u"<a@x>"_s, u"<b@x>"_s};
    }
    return e;
}

// Each page is one persist call, finished before the next begins: "e,d|c" stores e and d together
// in that order, then c against a database that already holds them.
void persistConversationPages(const QString &order, const QString &accountID)
{
    for (const QString &page : order.split(u'|')) {
        SyncDelta delta(std::nullopt);
        for (const QString &name : page.split(u','))
            delta.newMessages.append(conversationEnvelope(name));
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(store.persist(delta, accountID));
    }
}

} // namespace

// New mail without an engine's conversation id is filed into its
// conversation when it is stored, whatever order the conversation arrives in.
class ConversationThreadingTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

    QString storedThread(const QString &name) { return db->stored(u"row-"_s + name).threadID.value_or(QString()); }

private Q_SLOTS:
    void oneConversationInAnyOrder_data()
    {
        QTest::addColumn<QString>("order"); // pages split by "|", envelopes of a page by ","
        QTest::newRow("oldest first") << u"a|b|c|d|e"_s;
        QTest::newRow("newest first") << u"e|d|c|b|a"_s;
        // d, c and b each arrive before the parent they name; e comes last, when every id in its
        // headers is already stored.
        QTest::newRow("answers to the unknown, then their parents") << u"d|c|b|a|e"_s;
        QTest::newRow("all in one page, newest first") << u"e,d,c,b,a"_s;
        // When e arrives, neither its root a nor its parent d is stored. d then links e to c, and
        // b, which c and e both name, comes last.
        QTest::newRow("a long chain known only to the last") << u"c|e|a|d|b"_s;
        QTest::newRow("a long chain, its root last") << u"c|e|d|b|a"_s;
    }

    void oneConversationInAnyOrder()
    {
        QFETCH(QString, order);
        persistConversationPages(order, u"a"_s);
        const QString thread = storedThread(u"a"_s);
        // storedThread turns a missing thread id into an empty string, so without this check five
        // rows that were never filed would compare as equal.
        QVERIFY(!thread.isEmpty());
        for (const QString &name : {u"b"_s, u"c"_s, u"d"_s, u"e"_s})
            QCOMPARE(storedThread(name), thread);
        // The id must be the one derived from the root a, even where a arrived last and the others
        // were first filed without it.
        QCOMPARE(thread, ConversationThreading::threadID(u"a"_s, u"<a@x>"_s));
    }

    // Files d alone, hangs a mute, a comment and a watch on its first thread id, then stores the
    // parent c. That gives the conversation a new id, and all that was keyed by the old one has to
    // move along.
    void whatIsKeyedByAConversationFollowsItsMerge()
    {
        // d names only c, which is not stored yet, so this id is provisional; c in turn names b,
        // and the id changes once c is known.
        persistConversationPages(u"d"_s, u"a"_s);
        const QString early = storedThread(u"d"_s);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        db->execute(u"INSERT INTO muted_threads (threadID, mutedAt) VALUES (?, ?)"_s, {early, now});
        db->execute(u"INSERT INTO thread_comments (id, threadID, body, createdAt) VALUES ('k', ?, 'note', ?)"_s,
                    {early, now});
        db->insertRecord(WatchForReply(u"row-d"_s, early, u"a"_s, now.addDays(1)));
        // A row stored before conversations had ids, and another account's
        // copy of the parent: the first joins, the second is not this
        // conversation.
        Message legacy = makeMessage(u"legacy-b"_s, u"a"_s);
        // This is the id c gives as its parent, so storing c must also draw this older row into
        // the thread.
        legacy.messageIDRfc5322 = u"<b@x>"_s;
        db->insert(legacy);
        Message foreign = makeMessage(u"foreign-c"_s, u"b"_s);
        foreign.messageIDRfc5322 = u"<c@x>"_s;
        foreign.threadID = u"theirs"_s;
        db->insert(foreign);

        persistConversationPages(u"c"_s, u"a"_s);
        const QString thread = storedThread(u"c"_s);
        // a never appears in this test, and c names only b, so b is the furthest ancestor known
        // and the id derives from it.
        QCOMPARE(thread, ConversationThreading::threadID(u"a"_s, u"<b@x>"_s));
        QCOMPARE(storedThread(u"d"_s), thread);
        QCOMPARE(db->stored(u"legacy-b"_s).threadID, thread);
        QCOMPARE(db->stored(u"foreign-c"_s).threadID, u"theirs"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads WHERE threadID = ?"_s, {thread}), 1);
        // A count of 0 under the old id, with 1 under the new one, shows that the mute was moved
        // and not copied.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM muted_threads WHERE threadID = ?"_s, {early}), 0);
        // The mute was inserted after row-d was stored, so the message must come to read as muted
        // without being stored again.
        QVERIFY(db->stored(u"row-d"_s).isMuted);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM thread_comments WHERE threadID = ?"_s, {thread}), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM watch_for_reply WHERE threadID = ?"_s, {thread}), 1);
    }

    // b names a as its parent, yet the thread id the envelope brings must win over one derived
    // from the headers. The id persist returns, keyed by envelope id, has to agree with the stored
    // row.
    void engineIdsStayAndAccountsStayApart()
    {
        MessageEnvelope gmail = conversationEnvelope(u"b"_s);
        gmail.threadID = u"1781992401234567890"_s;
        SyncDelta delta(std::nullopt);
        delta.newMessages = {gmail};
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        const QHash<QString, QString> answered = awaitTask(store.persist(delta, u"a"_s)).threads;
        QCOMPARE(answered.value(u"row-b"_s), u"1781992401234567890"_s);
        QCOMPARE(storedThread(u"b"_s), u"1781992401234567890"_s);
        // The same root header gives different ids in two accounts, so their conversations cannot
        // share a thread.
        QVERIFY(ConversationThreading::threadID(u"a"_s, u"<a@x>"_s) != ConversationThreading::threadID(u"b"_s, u"<a@x>"_s));
    }

    // A reply whose headers name hundreds of thousands of ids joins the
    // conversation of the root its References begins with.
    void aReplyNamingManyIdsJoinsItsRoot()
    {
        persistConversationPages(u"a"_s, u"a"_s);
        MessageEnvelope reply = conversationEnvelope(u"z"_s);
        // The known root stands first; the 200000 ids appended after it match no stored message.
        reply.references = {u"<a@x>"_s};
        QString parents;
        for (int i = 0; i < 200000; ++i) {
            reply.references.append(u"<r%1@x>"_s.arg(i));
            // In-Reply-To is one string here, so its ids are joined with spaces, and the parser
            // has to split 200000 of them.
            parents += u"<p%1@x> "_s.arg(i);
        }
        reply.inReplyTo = parents;
        SyncDelta delta(std::nullopt);
        delta.newMessages = {reply};
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(store.persist(delta, u"a"_s));
        QCOMPARE(storedThread(u"z"_s), ConversationThreading::threadID(u"a"_s, u"<a@x>"_s));
    }

    void messageIDsOfHeaderValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("ids");
        // Text between brackets is skipped and a repeated id is kept once, at its first place.
        QTest::newRow("a list, a repeat and a comment")
            << u"<a@x> (first)\t<b@x>  <a@x>"_s << QStringList{u"<a@x>"_s, u"<b@x>"_s};
        // The line break and the space after it fall inside the brackets and are removed, which
        // joins both halves into one id.
        QTest::newRow("a folded id") << u"<long.\r\n id@x>"_s << QStringList{u"<long.id@x>"_s};
        QTest::newRow("a bare id") << u" bare@x "_s << QStringList{u"bare@x"_s};
        QTest::newRow("words are no id") << u"see my mail"_s << QStringList{};
        // Neither an empty pair nor a bracket that is never closed yields an id, although the
        // second holds an @.
        QTest::newRow("empty brackets and an open one") << u"<> <a@x"_s << QStringList{};
    }

    void messageIDsOfHeaderValues()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, ids);
        QCOMPARE(ConversationThreading::messageIDs(value), ids);
    }
};

ORVANE_TEST_CLASS(ConversationThreadingTests)
#include "ConversationThreadingTests.moc"
