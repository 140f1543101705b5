#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessagePlaces.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

SyncStore syncStore()
{
    return SyncStore(DatabaseManager::shared(), test::processRepository().changes());
}

MessageEnvelope envelope(const QString &id, const QString &folder, const QString &uid,
                         std::optional<QString> header = std::nullopt)
{
    MessageEnvelope e;
    e.id = id;
    e.providerUID = uid;
    e.messageIDHeader = std::move(header);
    e.fromAddress = u"sender@example.com"_s;
    e.subject = u"Subject "_s + id;
    e.date = baseTime();
    e.folderPath = folder;
    e.labels = {folder};
    return e;
}

SyncDelta newMail(QList<MessageEnvelope> messages)
{
    SyncDelta delta(std::nullopt);
    delta.newMessages = std::move(messages);
    return delta;
}

// The notices the repository publishes while it lives.
class ToldChanges {
public:
    ToldChanges()
    {
        m_connection = QObject::connect(&test::processRepository().changes(), &MessageChanges::changed,
                                        [this](const MessageChange &change) { told.append(change); });
    }
    ~ToldChanges() { QObject::disconnect(m_connection); }
    QList<MessageChange> told;

    // The moves told, by row id, each move's views sorted.
    QHash<QString, std::pair<QStringList, QStringList>> moves() const
    {
        QHash<QString, std::pair<QStringList, QStringList>> byID;
        for (const MessageChange &change : told)
            for (const MessageMove &move : change.moves.value_or(QList<MessageMove>{})) {
                QStringList left = move.left, entered = move.entered;
                left.sort();
                entered.sort();
                byID.insert(move.id, {left, entered});
            }
        return byID;
    }

private:
    QMetaObject::Connection m_connection;
};

} // namespace

// How a delta lands in the messages and attachments tables.
class SyncStorePersistTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

private Q_SLOTS:
    void newEnvelopesBecomeRows()
    {
        MessageEnvelope inbox = envelope(u"E1"_s, u"INBOX"_s, u"7"_s, u"<one@x>"_s);
        inbox.toAddresses = {EmailAddress{u"to@x"_s, u"To Person"_s}};
        inbox.attachments = {AttachmentInfo{u"att-1"_s, u"a.pdf"_s, u"application/pdf"_s, 12, false}};
        inbox.hasAttachments = true;
        // Stored in INBOX, but only the labels say whether it is inbox mail.
        MessageEnvelope unlabelled = envelope(u"E2"_s, u"INBOX"_s, u"8"_s);
        unlabelled.labels = {};
        awaitTask(syncStore().persist(newMail({inbox, unlabelled}), u"a"_s));

        const Message stored = db->stored(u"E1"_s);
        QCOMPARE(stored.accountID, u"a"_s);
        QCOMPARE(stored.providerUID, std::optional<QString>(u"7"_s));
        QCOMPARE(stored.toAddresses, QStringList{u"to@x"_s});
        QVERIFY(stored.isInbox);
        QCOMPARE(stored.attachmentCount, 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = 'E1'"_s), 1);
        QVERIFY(!db->stored(u"E2"_s).isInbox);
    }

    // Rows are keyed by the envelope id, which names account, folder and UID:
    // the same UID in two folders is two messages.
    void sameUIDInTwoFoldersKeepsBoth()
    {
        awaitTask(syncStore().persist(newMail({envelope(u"I-5"_s, u"INBOX"_s, u"5"_s),
                                           envelope(u"S-5"_s, u"Sent"_s, u"5"_s)}),
                                  u"a"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE providerUID = '5'"_s), 2);
    }

    void knownMessageIDOnlyRepairs()
    {
        Message old = makeMessage(u"OLD"_s, u"a"_s, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        old.messageIDRfc5322 = u"<dup@x>"_s;
        old.providerUID = u""_s;
        old.folderPath = std::nullopt;
        db->insert(old);
        // The other account's copy of the same Message-ID is not this one.
        Message other = makeMessage(u"OTHER"_s, u"b"_s, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        other.messageIDRfc5322 = u"<dup@x>"_s;
        db->insert(other);

        MessageEnvelope again = envelope(u"NEW"_s, u"INBOX"_s, u"42"_s, u"<dup@x>"_s);
        again.attachments = {AttachmentInfo{u"att-9"_s, u"b.pdf"_s, u"application/pdf"_s, 1, false}};
        MessageEnvelope twice = envelope(u"NEW2"_s, u"Archive"_s, u"43"_s, u"<dup@x>"_s);
        awaitTask(syncStore().persist(newMail({again, twice}), u"a"_s));

        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'a'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 0);
        const Message repaired = db->stored(u"OLD"_s);
        QCOMPARE(repaired.date, baseTime());
        QCOMPARE(repaired.providerUID, std::optional<QString>(u"42"_s));
        QCOMPARE(repaired.folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(repaired.isInbox);
        const Message untouched = db->stored(u"OTHER"_s);
        QCOMPARE(untouched.date, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(untouched.folderPath, std::nullopt);
    }

    // One Message-ID twice in one page: the same copy read twice is one row;
    // two copies in one folder (two UIDs) are a row each, the second one
    // standing for its own copy alone.
    void sameMessageIDTwiceInOnePage_data()
    {
        QTest::addColumn<QString>("secondUID");
        QTest::addColumn<int>("rows");
        QTest::newRow("the same copy") << u"1"_s << 1;
        QTest::newRow("two copies in one folder") << u"2"_s << 2;
    }
    void sameMessageIDTwiceInOnePage()
    {
        QFETCH(QString, secondUID);
        QFETCH(int, rows);
        awaitTask(syncStore().persist(newMail({envelope(u"P1"_s, u"INBOX"_s, u"1"_s, u"<same@x>"_s),
                                           envelope(u"P2"_s, u"INBOX"_s, secondUID, u"<same@x>"_s)}),
                                  u"a"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), rows);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1 AND isExtraCopy = 0"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'P2' AND isExtraCopy = 1 "
                             u"AND labels = '[\"INBOX\"]'"_s),
                 rows - 1);
    }

    // A copy in Work is on record under UID 5 when one under UID 9 arrives:
    // a second copy there while the server still holds 5, or when the page
    // does not say; the same copy back under a new UID when it says 5 is gone.
    void aCopyUnderANewUIDGetsARowOfItsOwnOnlyBesideAnother_data()
    {
        QTest::addColumn<QStringList>("held"); // the UIDs the page lists for Work; none: Work not listed
        QTest::addColumn<int>("rows");
        QTest::newRow("both held") << QStringList{u"5"_s, u"9"_s} << 2;
        QTest::newRow("Work not listed") << QStringList() << 2;
        QTest::newRow("5 gone") << QStringList{u"9"_s} << 1;
    }
    void aCopyUnderANewUIDGetsARowOfItsOwnOnlyBesideAnother()
    {
        QFETCH(QStringList, held);
        QFETCH(int, rows);
        awaitTask(syncStore().persist(newMail({envelope(u"I1"_s, u"INBOX"_s, u"1"_s, u"<back@x>"_s),
                                               envelope(u"W5"_s, u"Work"_s, u"5"_s, u"<back@x>"_s)}),
                                      u"a"_s));
        SyncDelta page = newMail({envelope(u"W9"_s, u"Work"_s, u"9"_s, u"<back@x>"_s)});
        if (!held.isEmpty())
            page.allFolderServerUIDs.insert(u"Work"_s, QSet<QString>(held.cbegin(), held.cend()));
        awaitTask(syncStore().persist(page, u"a"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), rows);
    }

    // Messages that share one Message-ID but not their key (a sender that
    // reuses its ids) are each their own: a copy of one reaches its row
    // alone, and the write tells that row alone.
    void aCopyReachesOnlyTheRowOfItsKey()
    {
        QList<MessageEnvelope> issues;
        for (int i = 1; i <= 3; ++i) {
            MessageEnvelope issue = envelope(u"I%1"_s.arg(i), u"INBOX"_s, QString::number(i), u"<reused@x>"_s);
            issue.copyKey = u"k%1"_s.arg(i);
            issues.append(issue);
        }
        awaitTask(syncStore().persist(newMail(issues), u"a"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isExtraCopy = 0"_s), 3);

        MessageEnvelope copy = envelope(u"A2"_s, u"Archive"_s, u"20"_s, u"<reused@x>"_s);
        copy.copyKey = u"k2"_s;
        ToldChanges changes;
        awaitTask(syncStore().persist(newMail({copy}), u"a"_s));
        QTRY_COMPARE(changes.told.size(), 1);
        QCOMPARE(changes.told.first().ids, QStringList{u"I2"_s});
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 3);
        QCOMPARE(db->stored(u"I2"_s).labels, (QStringList{u"INBOX"_s, u"Archive"_s}));
        QCOMPARE(db->stored(u"I1"_s).labels, QStringList{u"INBOX"_s});
        QCOMPARE(db->stored(u"I3"_s).labels, QStringList{u"INBOX"_s});
    }

    void subjectRepairOnlyFixesDamagedSubjects_data()
    {
        QTest::addColumn<QString>("storedSubject");
        QTest::addColumn<QString>("envelopeSubject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("encoded word") << u"=?utf-8?q?x?="_s << u"Lunch"_s << u"Lunch"_s;
        QTest::newRow("replacement character") << u"Caf\uFFFD"_s << u"Café"_s << u"Café"_s;
        QTest::newRow("empty") << u""_s << u"Lunch"_s << u"Lunch"_s;
        QTest::newRow("good subject kept") << u"Fine"_s << u"Other"_s << u"Fine"_s;
        QTest::newRow("envelope still encoded") << u"=?a?="_s << u"=?b?="_s << u"=?a?="_s;
    }
    void subjectRepairOnlyFixesDamagedSubjects()
    {
        QFETCH(QString, storedSubject);
        QFETCH(QString, envelopeSubject);
        QFETCH(QString, expected);
        Message m = makeMessage(u"S"_s, u"a"_s);
        m.subject = storedSubject;
        db->insert(m);
        MessageEnvelope e = envelope(u"S"_s, u"INBOX"_s, u"3"_s);
        e.subject = envelopeSubject;
        awaitTask(syncStore().persist(newMail({e}), u"a"_s));
        QCOMPARE(db->stored(u"S"_s).subject, std::optional<QString>(expected));
    }

    // A long page is written several rows to a statement: it must leave the
    // very rows, in the same order, that one envelope at a time leaves, also
    // where an envelope depends on one before it in the page (a second copy
    // of a Message-ID, an id twice) or on a row stored before (a subject to
    // repair).
    void aLongPageStoresWhatOneEnvelopeAtATimeStores()
    {
        QList<MessageEnvelope> page;
        for (int i = 0; i < 90; ++i) {
            const QString n = QString::number(i);
            MessageEnvelope e = envelope(u"L"_s + n, i % 3 ? u"INBOX"_s : u"Work"_s, n,
                                         i == 20 ? std::nullopt : std::optional(u"<m"_s + n + u"@x>"_s));
            e.date = baseTime().addSecs(-i);
            if (i % 7 == 0)
                e.attachments = {AttachmentInfo{u"att-"_s + n, u"a.pdf"_s, u"application/pdf"_s, i, false}};
            page.append(e);
        }
        page[70].messageIDHeader = page[31].messageIDHeader; // a second copy in INBOX
        page[75].messageIDHeader = page[10].messageIDHeader; // the same message in Work
        page[61] = page[60];                                 // one copy read twice
        page[50].id = u"STORED"_s;
        const auto arrange = [&] {
            for (const char *table : {"messages", "message_locations", "mailbox_counts"})
                db->execute(u"DELETE FROM "_s + QLatin1String(table));
            Message damaged = makeMessage(u"STORED"_s, u"a"_s);
            damaged.subject = u"=?utf-8?q?x?="_s;
            db->insert(damaged);
        };
        const auto dump = [&] {
            QStringList out;
            for (const QString &sql :
                 {u"SELECT quote(id) || quote(subject) || quote(fromAddress) || quote(date) || quote(providerUID) || "
                  u"quote(folderPath) || quote(labels) || isInbox || isExtraCopy || quote(messageIDRfc5322) || "
                  u"hasAttachments FROM messages ORDER BY rowid"_s,
                  u"SELECT id || '>' || messageID FROM attachments ORDER BY rowid"_s,
                  u"SELECT accountID || mailbox || messages FROM mailbox_counts ORDER BY 1"_s,
                  u"SELECT folderName || messageID || isLabel FROM message_folders ORDER BY 1"_s,
                  u"SELECT folderPath || providerUID || messageIDRfc5322 FROM message_locations ORDER BY 1"_s}) {
                for (const Row &row : db->rows(sql))
                    out.append(row.text(row.columnNames().first()));
            }
            return out;
        };

        arrange();
        awaitTask(syncStore().persist(newMail(page), u"a"_s));
        const QStringList together = dump();
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 88); // 60 twice, 75 only repairs
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isExtraCopy = 1"_s), 1);
        QCOMPARE(db->stored(u"STORED"_s).subject, std::optional<QString>(u"Subject L50"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'L89'"_s), 1);

        arrange();
        for (const MessageEnvelope &e : std::as_const(page))
            awaitTask(syncStore().persist(newMail({e}), u"a"_s));
        QCOMPARE(together, dump());
    }

    // Changes, flag snapshots and deletions name rows by server ids; none of
    // them may reach the rows of another account.
    void changesStayInTheirAccount()
    {
        for (const QString &account : {u"a"_s, u"b"_s}) {
            Message m = makeMessage(account + u"-x"_s, account);
            m.providerUID = u"9"_s;
            m.folderPath = u"INBOX"_s;
            db->insert(m);
        }
        Message mine = makeMessage(u"shared-id"_s, u"b"_s);
        db->insert(mine);

        SyncDelta delta(std::nullopt);
        MessageEnvelope changed = envelope(u"shared-id"_s, u"Archive"_s, u"1"_s);
        changed.isRead = true;
        delta.updatedMessages = {changed};
        delta.flagUpdates = {IMAPFlagState{u"9"_s, true, true}};
        delta.deletedMessageIDs = {u"b-x"_s};
        awaitTask(syncStore().persist(delta, u"a"_s));

        QVERIFY(!db->stored(u"shared-id"_s).isRead);
        QVERIFY(db->stored(u"a-x"_s).isStarred);
        QVERIFY(!db->stored(u"b-x"_s).isStarred);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'b-x'"_s), 1);

        delta = SyncDelta(std::nullopt);
        delta.deletedMessageIDs = {u"a-x"_s};
        awaitTask(syncStore().persist(delta, u"a"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'a-x'"_s), 0);
    }

    // A snapshot names its folder and UID: the row there takes the server's
    // marks, except a mark the user changed that is still on its way to the
    // server, which is newer.
    void flagSnapshotsReachTheirFolderAndSpareMarksOnTheirWay()
    {
        const auto place = [&](const QString &id, const QString &folder) {
            Message m = makeMessage(id, u"a"_s);
            m.providerUID = u"5"_s;
            m.folderPath = folder;
            db->insert(m);
        };
        place(u"in-archive"_s, u"Archive"_s);
        place(u"in-inbox"_s, u"INBOX"_s);
        place(u"starred-here"_s, u"Work"_s);
        db->execute(u"UPDATE messages SET isStarred = 1 WHERE id = 'starred-here'"_s);
        db->execute(u"INSERT INTO pending_server_changes (accountID, messageID, kind, flag, value, sourceFolder, "
                    u"providerUID, createdAt) VALUES ('a', 'starred-here', 'flag', 'starred', 1, 'Work', '5', "
                    u"'2026-01-01 00:00:00.000')"_s);
        SyncDelta delta(std::nullopt);
        delta.flagUpdates = {IMAPFlagState{u"5"_s, true, true, u"Archive"_s},
                             IMAPFlagState{u"5"_s, true, false, u"Work"_s}};
        awaitTask(syncStore().persist(delta, u"a"_s));
        QVERIFY(db->stored(u"in-archive"_s).isRead && db->stored(u"in-archive"_s).isStarred);
        QVERIFY(!db->stored(u"in-inbox"_s).isRead && !db->stored(u"in-inbox"_s).isStarred);
        QVERIFY(db->stored(u"starred-here"_s).isRead && db->stored(u"starred-here"_s).isStarred);
    }

    void changedEnvelopeKeepsFolderWhenAbsent()
    {
        Message m = makeMessage(u"C"_s, u"a"_s);
        m.folderPath = u"Work"_s;
        m.isInbox = true;
        db->insert(m);
        SyncDelta delta(std::nullopt);
        MessageEnvelope changed = envelope(u"C"_s, u"x"_s, u"1"_s);
        changed.folderPath = std::nullopt;
        changed.labels = {u"Work"_s};
        changed.isStarred = true;
        delta.updatedMessages = {changed};
        awaitTask(syncStore().persist(delta, u"a"_s));
        const Message stored = db->stored(u"C"_s);
        QCOMPARE(stored.folderPath, std::optional<QString>(u"Work"_s));
        QVERIFY(!stored.isInbox);
        QVERIFY(stored.isStarred);
        QCOMPARE(stored.labels, QStringList{u"Work"_s});
    }

    // Each write tells, once it has committed, the rows it placed and where
    // each went, and apart from them the rows whose marks the server
    // changed; all as the server's. An unchanged mark is no news.
    void eachWriteTellsItsRows()
    {
        Message archived = makeMessage(u"ARCHIVED"_s, u"a"_s);
        archived.messageIDRfc5322 = u"<back@x>"_s;
        archived.folderPath = u"Archive"_s;
        archived.providerUID = u"3"_s;
        archived.labels = {u"Archive"_s};
        db->insert(archived);
        const QStringList inboxAndAll{u"ALL_INBOXES"_s, u"ALL_MAIL"_s};
        const QStringList none;
        {
            // New mail, and a copy in INBOX of a message stored in Archive:
            // its row enters the inbox under its own id.
            ToldChanges changes;
            awaitTask(syncStore().persist(newMail({envelope(u"N1"_s, u"INBOX"_s, u"7"_s, u"<n1@x>"_s),
                                                   envelope(u"COPY"_s, u"INBOX"_s, u"8"_s, u"<back@x>"_s)}),
                                          u"a"_s));
            QTRY_COMPARE(changes.told.size(), 1);
            const MessageChange &told = changes.told.first();
            QVERIFY(told.fromServer);
            QCOMPARE(QSet<QString>(told.ids.cbegin(), told.ids.cend()), (QSet<QString>{u"N1"_s, u"ARCHIVED"_s}));
            QCOMPARE(changes.moves(), (QHash<QString, std::pair<QStringList, QStringList>>{
                                          {u"N1"_s, {none, inboxAndAll}},
                                          {u"ARCHIVED"_s, {none, {u"ALL_INBOXES"_s}}}}));
        }
        {
            ToldChanges changes;
            SyncDelta flags(std::nullopt);
            flags.flagUpdates = {IMAPFlagState{u"7"_s, true, false}, IMAPFlagState{u"8"_s, false, false}};
            awaitTask(syncStore().persist(flags, u"a"_s));
            QTRY_COMPARE(changes.told.size(), 1);
            QCOMPARE(changes.told.first().ids, QStringList{u"N1"_s});
            QCOMPARE(changes.told.first().columns, (QStringList{u"isRead"_s, u"isStarred"_s}));
            QVERIFY(!changes.told.first().moves && changes.told.first().fromServer);
            QVERIFY(db->stored(u"N1"_s).isRead);
        }
        {
            ToldChanges changes;
            SyncDelta gone(std::nullopt);
            gone.deletedMessageIDs = {u"N1"_s, u"NEVER-STORED"_s};
            awaitTask(syncStore().persist(gone, u"a"_s));
            QTRY_COMPARE(changes.told.size(), 1);
            QCOMPARE(changes.told.first().ids, QStringList{u"N1"_s});
            QCOMPARE(changes.moves(),
                     (QHash<QString, std::pair<QStringList, QStringList>>{{u"N1"_s, {inboxAndAll, none}}}));
        }
        {
            // Expunged on the server: the row goes from every view.
            ToldChanges changes;
            awaitTask(syncStore().expunge(u"a"_s, {u"ARCHIVED"_s}, {{u"INBOX"_s, {}}, {u"Archive"_s, {}}}));
            QTRY_COMPARE(changes.told.size(), 1);
            QCOMPARE(changes.moves(),
                     (QHash<QString, std::pair<QStringList, QStringList>>{{u"ARCHIVED"_s, {inboxAndAll, none}}}));
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'a'"_s), 0);
        }
    }

    // The labels a write's rows took up or gave up: a page of INBOX mail
    // brings only INBOX, a second page nothing new; the row that carried
    // "Work" alone takes it away when deleted, while a label other rows
    // keep is still given up by the deleted row (the reader decides).
    void eachWriteTellsTheLabelsItsRowsTookUpOrGaveUp()
    {
        const auto touched = [](const ToldChanges &changes) {
            QSet<std::pair<QString, QString>> labels;
            for (const MessageChange &change : changes.told) {
                if (!change.moves)
                    continue;
                if (!change.touchedLabels)
                    return QSet<std::pair<QString, QString>>{{u"?"_s, u"unset"_s}};
                for (const TouchedLabel &label : *change.touchedLabels)
                    labels.insert({label.accountID, label.label});
            }
            return labels;
        };
        struct Step {
            const char *what;
            SyncDelta delta;
            QSet<std::pair<QString, QString>> expected;
        };
        MessageEnvelope work = envelope(u"W"_s, u"Work"_s, u"3"_s, u"<w@x>"_s);
        work.labels = {u"Work"_s, u"INBOX"_s};
        SyncDelta gone(std::nullopt);
        gone.deletedMessageIDs = {u"W"_s};
        const QList<Step> steps{
            {"a page of new INBOX mail", newMail({envelope(u"I1"_s, u"INBOX"_s, u"1"_s, u"<i1@x>"_s)}),
             {{u"a"_s, u"INBOX"_s}}},
            {"a page whose label is stored", newMail({work}), {{u"a"_s, u"Work"_s}, {u"a"_s, u"INBOX"_s}}},
            {"its deletion", gone, {{u"a"_s, u"Work"_s}, {u"a"_s, u"INBOX"_s}}},
        };
        for (const Step &step : steps) {
            ToldChanges changes;
            awaitTask(syncStore().persist(step.delta, u"a"_s));
            QTRY_VERIFY2(!changes.told.isEmpty(), step.what);
            QCOMPARE(touched(changes), step.expected);
        }
        // The same row again: no label comes or goes.
        ToldChanges again;
        MessageEnvelope same = envelope(u"I1"_s, u"INBOX"_s, u"1"_s, u"<i1@x>"_s);
        SyncDelta repeat(std::nullopt);
        repeat.updatedMessages = {same};
        awaitTask(syncStore().persist(repeat, u"a"_s));
        QTRY_VERIFY(!again.told.isEmpty());
        QCOMPARE(touched(again), (QSet<std::pair<QString, QString>>{}));
    }

    void failingStatementRollsBackThePage()
    {
        MessageEnvelope good = envelope(u"G"_s, u"INBOX"_s, u"1"_s);
        MessageEnvelope bad = envelope(u"B"_s, u"INBOX"_s, u"2"_s);
        bad.attachments = {AttachmentInfo{u"att"_s, u"f"_s, u"text/plain"_s, 1, false}};
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON attachments BEGIN SELECT RAISE(ABORT, 'no'); END"_s);
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(syncStore().persist(newMail({good, bad}), u"a"_s)));
        db->execute(u"DROP TRIGGER refuse"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 0);
    }
};
ORVANE_TEST_CLASS(SyncStorePersistTests)

// Removing what the server no longer holds, and recognising moves.
class SyncStoreExpungeTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

    void add(const QString &id, const QString &account, const QString &folder, const QString &uid,
             std::optional<QString> header = std::nullopt)
    {
        Message m = makeMessage(id, account);
        m.folderPath = folder;
        m.providerUID = uid;
        m.messageIDRfc5322 = std::move(header);
        m.isInbox = folder == u"INBOX"_s;
        db->insert(m);
    }

private Q_SLOTS:
    void staleRowsAreThoseTheServerDropped()
    {
        add(u"keep"_s, u"a"_s, u"INBOX"_s, u"1"_s);
        add(u"gone"_s, u"a"_s, u"INBOX"_s, u"2"_s);
        add(u"other-folder"_s, u"a"_s, u"Work"_s, u"2"_s);
        add(u"no-uid"_s, u"a"_s, u"INBOX"_s, u""_s);
        add(u"other-account"_s, u"b"_s, u"INBOX"_s, u"2"_s);
        add(u"emptied"_s, u"a"_s, u"Junk"_s, u"5"_s);
        QMap<QString, QSet<QString>> server{{u"INBOX"_s, {u"1"_s}}, {u"Junk"_s, {}}};
        QStringList stale = awaitTask(syncStore().staleMessageIDs(u"a"_s, server));
        stale.sort();
        QCOMPARE(stale, (QStringList{u"emptied"_s, u"gone"_s}));
        QCOMPARE(awaitTask(syncStore().staleMessageIDs(u"a"_s, {})), QStringList());
    }

    // Each pass reads every folder's stored UIDs: from an index alone. A
    // row's folder is stored after its bodies, and read from the table the
    // pass walked the whole mailbox through a reader's page cache.
    void aFoldersUIDsAreReadFromAnIndexAlone()
    {
        QStringList steps;
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN SELECT providerUID FROM messages WHERE accountID = ? "
                                       u"AND folderPath = ? AND providerUID IS NOT NULL AND providerUID != ''"_s,
                                       {u"a"_s, u"INBOX"_s}))
            steps.append(row.text(u"detail"_s));
        QCOMPARE(steps, QStringList{u"SEARCH messages USING COVERING INDEX idx_messages_folder_uids (accountID=? AND "
                                    u"folderPath=? AND providerUID>?)"_s});
    }

    // Each pass also asks, for every copy the server lists, whether a row
    // stands for its message: from an index alone too. A row's copy key is
    // stored after its bodies, so each answer read from the table walked a
    // body's pages.
    void aCopysRowIsLookedForInAnIndexAlone()
    {
        QStringList steps;
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN SELECT l.providerUID FROM message_locations AS l "
                                       u"WHERE l.accountID = ? AND l.folderPath = ? AND NOT EXISTS (SELECT 1 FROM "
                                       u"messages AS m WHERE m.accountID = l.accountID AND m.messageIDRfc5322 = "
                                       u"l.messageIDRfc5322 AND (m.copyKey IS NULL OR l.copyKey IS NULL OR "
                                       u"m.copyKey = l.copyKey))"_s,
                                       {u"a"_s, u"INBOX"_s}))
            steps.append(row.text(u"detail"_s));
        QVERIFY2(steps.contains(u"SEARCH m USING COVERING INDEX idx_messages_message_copies (accountID=? AND "
                                u"messageIDRfc5322=?)"_s),
                 qPrintable(steps.join(u"; "_s)));
    }

    // A copy with a key asks for its message's rows by the key: by the
    // Message-ID alone the question walked every row that shares it, and a
    // sender who gives thousands of messages one Message-ID made a first
    // sync quadratic.
    void aKeyedCopysRowsAreFoundByTheirKey()
    {
        QStringList steps;
        for (const Row &row : db->rows(u"EXPLAIN QUERY PLAN SELECT COUNT(*) FROM messages WHERE ((accountID = ? AND "
                                       u"messageIDRfc5322 = ? AND copyKey = ?) OR (accountID = ? AND "
                                       u"messageIDRfc5322 = ? AND copyKey IS NULL AND COALESCE(subject, '') = ? "
                                       u"AND lower(fromAddress) = lower(?)))"_s,
                                       {u"a"_s, u"<m@x>"_s, u"k"_s, u"a"_s, u"<m@x>"_s, u"s"_s, u"f@x"_s}))
            steps.append(row.text(u"detail"_s));
        const QString byKey = u"SEARCH messages USING INDEX idx_messages_message_copies (accountID=? AND "
                              u"messageIDRfc5322=? AND copyKey=?)"_s;
        QVERIFY2(steps.contains(u"MULTI-INDEX OR"_s) && steps.count(byKey) == 2, qPrintable(steps.join(u"; "_s)));
    }

    // Past the database's limit on bound values: the lookup and the delete
    // both go in chunks of 900.
    void manyStaleRowsAreChunked()
    {
        QList<Message> rows;
        for (int i = 1; i <= 1901; ++i) {
            Message m = makeMessage(u"m%1"_s.arg(i), u"a"_s);
            m.folderPath = u"INBOX"_s;
            m.providerUID = QString::number(i);
            rows.append(m);
        }
        db->insertAll(rows);
        const QStringList stale =
            awaitTask(syncStore().staleMessageIDs(u"a"_s, {{u"INBOX"_s, QSet<QString>{u"1"_s}}}));
        QCOMPARE(stale.size(), 1900);
        const SyncStore::ExpungeResult result = awaitTask(syncStore().expunge(u"a"_s, stale, {}));
        QCOMPARE(result.removed, 1900);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 1);
    }

    void expungeRemovesAttachmentsAndSparesOtherAccounts()
    {
        add(u"x"_s, u"a"_s, u"INBOX"_s, u"1"_s);
        add(u"y"_s, u"b"_s, u"INBOX"_s, u"1"_s);
        db->execute(u"INSERT INTO attachments (id, messageID, filename, mimeType, createdAt, updatedAt) "
                    u"VALUES ('t', 'x', 'f', 'text/plain', '2024-01-01', '2024-01-01')"_s);
        const auto result = awaitTask(syncStore().expunge(u"a"_s, {u"x"_s, u"y"_s}, {}));
        QCOMPARE(result.removed, 2); // counted as asked; the other account's row stays
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'y'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 0);
    }

    // A stale row moves to a copy of its Message-ID the server still holds,
    // as the pass's writes recorded them; with none left it goes.
    void staleRowMovesToARemainingCopy()
    {
        add(u"moved"_s, u"a"_s, u"INBOX"_s, u"4"_s, u"<m@x>"_s);
        db->execute(u"UPDATE messages SET bodyText = 'kept', isPinned = 1, labels = '[\"INBOX\",\"SET_ASIDE\"]' "
                    u"WHERE id = 'moved'"_s);
        add(u"deleted"_s, u"a"_s, u"INBOX"_s, u"5"_s, u"<d@x>"_s);
        // Its only other copy is the one another row already names.
        add(u"crowded"_s, u"a"_s, u"INBOX"_s, u"6"_s, u"<c@x>"_s);
        add(u"holder"_s, u"a"_s, u"Work"_s, u"3"_s, u"<c@x>"_s);
        // Copies recorded by earlier writes; the Junk one is gone by now.
        awaitTask(syncStore().persist(newMail({envelope(u"INBOX-4"_s, u"INBOX"_s, u"4"_s, u"<m@x>"_s),
                                           envelope(u"ARCH-9"_s, u"Archive"_s, u"9"_s, u"<m@x>"_s),
                                           envelope(u"JUNK-2"_s, u"Junk"_s, u"2"_s, u"<d@x>"_s),
                                           envelope(u"WORK-3"_s, u"Work"_s, u"3"_s, u"<c@x>"_s)}),
                                  u"a"_s));
        const QMap<QString, QSet<QString>> server{
            {u"INBOX"_s, {}}, {u"Archive"_s, {u"9"_s}}, {u"Junk"_s, {}}, {u"Work"_s, {u"3"_s}}};

        const auto result = awaitTask(syncStore().expunge(u"a"_s, {u"moved"_s, u"deleted"_s, u"crowded"_s}, server));
        QCOMPARE(result.repointed, 1);
        QCOMPARE(result.removed, 2);
        const Message row = db->stored(u"moved"_s);
        QCOMPARE(row.folderPath, std::optional<QString>(u"Archive"_s));
        QCOMPARE(row.providerUID, std::optional<QString>(u"9"_s));
        QVERIFY(!row.isInbox);
        QCOMPARE(row.labels, (QStringList{u"Archive"_s, u"SET_ASIDE"_s}));
        QVERIFY(row.isPinned);
        QCOMPARE(row.bodyText, std::optional<QString>(u"kept"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id IN ('deleted', 'crowded')"_s), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'holder'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM message_locations"_s), 2); // Archive 9, Work 3
    }

    // A stale row with no copy left whose message still has a move stored
    // for the server is kept: the move places it once the server has it.
    void aStaleRowWithAMoveUnderWayStays()
    {
        add(u"undone"_s, u"a"_s, u"INBOX"_s, u"7"_s, u"<u@x>"_s);
        add(u"flagged"_s, u"a"_s, u"INBOX"_s, u"8"_s, u"<f@x>"_s);
        db->execute(u"INSERT INTO pending_server_changes (accountID, messageID, kind, folder, createdAt) "
                    u"VALUES ('a', 'undone', 'move', 'INBOX', '2024-01-01'), "
                    u"('a', 'flagged', 'flag', NULL, '2024-01-01')"_s);
        const auto result =
            awaitTask(syncStore().expunge(u"a"_s, {u"undone"_s, u"flagged"_s}, {{u"INBOX"_s, {}}}));
        QCOMPARE(result.removed, 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'undone'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'flagged'"_s), 0);
    }

    // A pass reads the server's folders one after another and then judges
    // the rows by what it read. A row placed meanwhile is no stale row: a
    // server move that landed after the pass had read the folder it went
    // to (here Trash, read before it, INBOX after), mail another pass
    // stored after this one read INBOX. Each stays where it is, with the
    // copy it stands for, for the next pass to judge; the first went from
    // the store and its Trash copy came back as new mail, the other lost
    // the inbox. What the server dropped before the pass still goes.
    void aRowPlacedAfterThePassReadTheServerIsLeftForTheNext()
    {
        add(u"gone"_s, u"a"_s, u"INBOX"_s, u"5"_s, u"<g@x>"_s);
        add(u"moved"_s, u"a"_s, u"INBOX"_s, u"4"_s, u"<m@x>"_s);
        awaitTask(syncStore().persist(newMail({envelope(u"INBOX-4"_s, u"INBOX"_s, u"4"_s, u"<m@x>"_s)}), u"a"_s));
        db->execute(u"UPDATE messages SET updatedAt = ?"_s, {baseTime().addDays(-1)});
        const QDateTime readFrom = RecordClock::now();
        const QMap<QString, QSet<QString>> server{{u"INBOX"_s, {}}, {u"Trash"_s, {}}};
        awaitTask(MessagePlaces::recordServerMove(DatabaseManager::shared(), test::processRepository().changes(),
                                                  u"moved"_s, u"a"_s, u"Trash"_s, u"9"_s, u"TRASH"_s, u"INBOX"_s));
        awaitTask(syncStore().persist(newMail({envelope(u"INBOX-20"_s, u"INBOX"_s, u"20"_s, u"<n@x>"_s)}), u"a"_s));

        QCOMPARE(awaitTask(syncStore().staleMessageIDs(u"a"_s, server, {}, readFrom)), QStringList{u"gone"_s});
        // Also when named (their staleness read before they were placed).
        const auto result = awaitTask(
            syncStore().expunge(u"a"_s, {u"gone"_s, u"moved"_s, u"INBOX-20"_s}, server, readFrom));
        QCOMPARE(result.removed, 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'gone'"_s), 0);
        const Message moved = db->stored(u"moved"_s);
        QCOMPARE(moved.folderPath, std::optional(u"Trash"_s));
        QCOMPARE(moved.providerUID, std::optional(u"9"_s));
        const Message arrived = db->stored(u"INBOX-20"_s);
        QVERIFY(arrived.isInbox);
        QCOMPARE(arrived.labels, QStringList{u"INBOX"_s});
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM message_locations WHERE folderPath = 'INBOX' "
                             u"AND providerUID = '20'"_s),
                 1);

        // The next pass, which read the server after both, judges them.
        const QMap<QString, QSet<QString>> later{{u"INBOX"_s, {u"20"_s}}, {u"Trash"_s, {}}};
        const QDateTime next = RecordClock::now().addMSecs(1);
        QTRY_VERIFY(RecordClock::now() >= next);
        QCOMPARE(awaitTask(syncStore().staleMessageIDs(u"a"_s, later, {}, next)), QStringList{u"moved"_s});
    }

    // Renamed on the server: rows and copies of the old path take the new
    // one, and a label naming the folder follows.
    void renamedFolderTakesItsRows()
    {
        add(u"w"_s, u"a"_s, u"Work"_s, u"1"_s, u"<w@x>"_s);
        db->execute(u"UPDATE messages SET labels = '[\"Work\",\"STARRED\"]' WHERE id = 'w'"_s);
        add(u"b-w"_s, u"b"_s, u"Work"_s, u"1"_s, u"<w@x>"_s);
        SyncDelta delta = newMail({envelope(u"W-1"_s, u"Work"_s, u"1"_s, u"<w@x>"_s)});
        awaitTask(syncStore().persist(delta, u"a"_s));
        delta = SyncDelta(std::nullopt);
        delta.renamedFolders.insert(u"Work"_s, u"Projects"_s);
        awaitTask(syncStore().persist(delta, u"a"_s));
        const Message row = db->stored(u"w"_s);
        QCOMPARE(row.folderPath, std::optional<QString>(u"Projects"_s));
        QCOMPARE(row.labels, (QStringList{u"Projects"_s, u"STARRED"_s}));
        QCOMPARE(db->stored(u"b-w"_s).folderPath, std::optional<QString>(u"Work"_s));
        QCOMPARE(db->row(u"SELECT folderPath, labels FROM message_locations"_s)->text(u"labels"_s),
                 u"[\"Projects\"]"_s);
    }

    void bookkeepingWrites()
    {
        awaitTask(syncStore().addReceived(u"2024-03-09"_s, u"a"_s, 3));
        awaitTask(syncStore().addReceived(u"2024-03-09"_s, u"a"_s, 2));
        awaitTask(syncStore().addReceived(u"2024-03-10"_s, u"a"_s, 1));
        QCOMPARE(db->integer(u"SELECT receivedCount FROM email_analytics WHERE date = '2024-03-09'"_s), 5);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM email_analytics"_s), 2);
        awaitTask(syncStore().setLastSyncedAt(u"a"_s, baseTime()));
        QCOMPARE(db->row(u"SELECT lastSyncedAt FROM accounts WHERE id = 'a'"_s)->date(u"lastSyncedAt"_s), baseTime());
        add(u"c"_s, u"a"_s, u"INBOX"_s, u"1"_s);
        QCOMPARE(awaitTask(syncStore().messageCount(u"a"_s)), 1);
        QCOMPARE(awaitTask(syncStore().messageCount(u"b"_s)), 0);
    }
};
ORVANE_TEST_CLASS(SyncStoreExpungeTests)

#include "SyncStoreTests.moc"
