#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/StartupRepair.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/StoredMessageRepair.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/Text/Snippet.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kAccount = u"acct"_s;

Message stored(const QString &id, std::optional<QString> snippet, std::optional<QString> bodyText = std::nullopt,
               std::optional<QString> bodyHTML = std::nullopt)
{
    Message message = makeMessage(id, kAccount);
    message.snippet = std::move(snippet);
    message.bodyText = std::move(bodyText);
    message.bodyHTML = std::move(bodyHTML);
    return message;
}

QString numbered(const QString &prefix, int n)
{
    return prefix + u"%1"_s.arg(n, 4, 10, QLatin1Char('0'));
}

// Each notice of changed rows a spy on MessageChanges::messagesChanged
// caught: its ids and its columns.
using ToldRows = std::pair<QSet<QString>, QStringList>;
QList<ToldRows> toldRows(const QSignalSpy &spy)
{
    QList<ToldRows> told;
    for (const QList<QVariant> &arguments : spy) {
        const QStringList ids = arguments.at(0).toStringList();
        told.append({QSet<QString>(ids.cbegin(), ids.cend()), arguments.at(1).toStringList()});
    }
    return told;
}

} // namespace

// The start-up repairs over the encrypted database: garbled previews
// cleared and rebuilt, encoded subjects and sender names decoded, stray
// sync-token settings dropped. The rows each repair writes are told.
class StoredMessageRepairTests : public RepositoryTestCase {
    Q_OBJECT

    std::optional<QString> snippetOf(const QString &id)
    {
        return db->row(u"SELECT snippet FROM messages WHERE id = ?"_s, {id})->optionalText(u"snippet"_s);
    }

    qint64 count(const QString &where)
    {
        return db->integer(u"SELECT COUNT(*) FROM messages WHERE "_s + where);
    }

    void repair()
    {
        awaitTask(repairStoredMessages(DatabaseManager::shared(), test::processRepository().changes()),
                  std::chrono::seconds(120));
    }

protected:
    void seed() override { db->addAccount(kAccount); }

private Q_SLOTS:
    void cleanup() { db->execute(u"DROP TRIGGER IF EXISTS refuse_one"_s); }

    void garbledPreviewsAreClearedAndRebuiltFromBodies()
    {
        const QString base64 = u"QWxhZGRpbjpvcGVuIHNlc2FtZSBhbmQgbW9yZSB0ZXh0"_s.left(41);
        db->insertAll({stored(u"nbsp"_s, u"&nbsp;Hi"_s),
                       stored(u"div"_s, u"<div>x"_s, u"Thanks for the lovely dinner on Friday evening."_s),
                       stored(u"brace"_s, u"a {b}"_s, std::nullopt, u"<p>See you at the station at noon.</p>"_s),
                       stored(u"encoded"_s, base64),
                       stored(u"prose"_s, u"Hello there"_s, u"A completely different body text here."_s)});
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);

        repair();

        QCOMPARE(snippetOf(u"nbsp"_s), std::nullopt);
        QCOMPARE(snippetOf(u"encoded"_s), std::nullopt);
        QCOMPARE(snippetOf(u"prose"_s), u"Hello there"_s);
        // Rebuilt by the sync engine's own preview builder.
        const auto expected = [](const Message &message) {
            return Snippet::fromBody(message.bodyText, message.bodyHTML);
        };
        const std::optional<QString> fromText = snippetOf(u"div"_s), fromHTML = snippetOf(u"brace"_s);
        QVERIFY(fromText && fromText->startsWith(u"Thanks for the lovely dinner"_s));
        QCOMPARE(fromText, expected(db->stored(u"div"_s)));
        QCOMPARE(fromHTML, u"See you at the station at noon."_s);
        // The cleared rows, then those given a preview: a list shows them
        // as they now are; the prose row was never touched.
        const QList<ToldRows> expectedNotices{
            {{u"nbsp"_s, u"div"_s, u"brace"_s, u"encoded"_s}, {u"snippet"_s}},
            {{u"div"_s, u"brace"_s}, {u"snippet"_s}},
        };
        QCOMPARE(toldRows(told), expectedNotices);
    }

    void aClearedPreviewWithoutBodiesIsToldAlone()
    {
        db->insertAll({stored(u"tag"_s, u"<table>"_s), stored(u"empty-body"_s, std::nullopt, u"   "_s)});
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        repair();
        QCOMPARE(snippetOf(u"tag"_s), std::nullopt);
        // A body from which no preview comes stays without one.
        QCOMPARE(snippetOf(u"empty-body"_s), std::nullopt);
        const QList<ToldRows> tagAlone{{{u"tag"_s}, {u"snippet"_s}}};
        QCOMPARE(toldRows(told), tagAlone);

        // A body stored later gives the row its preview at the next start.
        told.clear();
        db->execute(u"UPDATE messages SET bodyText = 'Late body text for the preview.' WHERE id = 'tag'"_s);
        repair();
        QCOMPARE(snippetOf(u"tag"_s), u"Late body text for the preview."_s);
        QCOMPARE(toldRows(told), tagAlone);
    }

    void clearingIsOneTransactionOverBatches()
    {
        QList<Message> rows;
        for (int i = 0; i < 1801; ++i)
            rows.append(stored(numbered(u"g"_s, i), u"<p>markup</p>"_s));
        rows.append(stored(u"waiting"_s, std::nullopt, u"This one waits for its preview."_s));
        db->insertAll(rows);
        // Refusing the last row of the last batch undoes the two full ones,
        // and nothing is rebuilt after a failed clearing.
        db->execute(u"CREATE TRIGGER refuse_one BEFORE UPDATE OF snippet ON messages WHEN OLD.id = 'g1800' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        repair();
        QCOMPARE(count(u"snippet = '<p>markup</p>'"_s), 1801);
        QCOMPARE(snippetOf(u"waiting"_s), std::nullopt);
        QCOMPARE(told.count(), 0);

        db->execute(u"DROP TRIGGER refuse_one"_s);
        repair();
        QCOMPARE(count(u"snippet IS NOT NULL"_s), 1);
        QCOMPARE(snippetOf(u"waiting"_s), u"This one waits for its preview."_s);
    }

    void atMost2000PreviewsAreRebuiltPerRun()
    {
        QList<Message> rows;
        for (int i = 0; i < 2001; ++i)
            rows.append(stored(numbered(u"b"_s, i), std::nullopt, u"Body number %1 of the batch."_s.arg(i)));
        db->insertAll(rows);
        repair();
        QCOMPARE(count(u"snippet IS NOT NULL"_s), 2000);
        repair();
        QCOMPARE(count(u"snippet IS NOT NULL"_s), 2001);

        // One refused preview write leaves every row without one.
        db->execute(u"UPDATE messages SET snippet = NULL"_s);
        db->execute(u"CREATE TRIGGER refuse_one BEFORE UPDATE OF snippet ON messages WHEN OLD.id = 'b0007' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        repair();
        QCOMPARE(count(u"snippet IS NOT NULL"_s), 0);
        QCOMPARE(told.count(), 0);
    }

    // A row given a preview between the read and the write (by a sync)
    // keeps it and is not told.
    void aPreviewWrittenSinceTheReadIsKeptAndNotTold()
    {
        db->insertAll({stored(u"synced"_s, u"From the sync"_s), stored(u"bare"_s, std::nullopt)});
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        awaitTask(StoredMessageRepair(DatabaseManager::shared(), test::processRepository().changes())
                      .fillMissingSnippets({{u"synced"_s, u"From the repair"_s}, {u"bare"_s, u"From the repair"_s}}));
        QCOMPARE(snippetOf(u"synced"_s), u"From the sync"_s);
        QCOMPARE(snippetOf(u"bare"_s), u"From the repair"_s);
        const QList<ToldRows> bareAlone{{{u"bare"_s}, {u"snippet"_s}}};
        QCOMPARE(toldRows(told), bareAlone);
    }

    void aSentRowWithoutPreviewGetsOneBehindEmptyBodies_data()
    {
        QTest::addColumn<std::optional<QString>>("fillerText");
        QTest::addColumn<std::optional<QString>>("fillerHTML");
        QTest::newRow("bodies stored empty") << std::optional<QString>(QString()) << std::optional<QString>();
        QTest::newRow("bodies without readable text")
            << std::optional<QString>() << std::optional<QString>(u"<p><img src=\"cid:logo\"></p>"_s);
    }

    // A sent message stored before the outbox kept previews gets one from its
    // body, even behind more than a run's worth of bodies that never give a
    // preview (stored empty, or with no text to show); nothing else of its
    // row changes.
    void aSentRowWithoutPreviewGetsOneBehindEmptyBodies()
    {
        QFETCH(std::optional<QString>, fillerText);
        QFETCH(std::optional<QString>, fillerHTML);
        QList<Message> rows;
        for (int i = 0; i < 2001; ++i)
            rows.append(stored(numbered(u"e"_s, i), std::nullopt, fillerText, fillerHTML));
        db->insertAll(rows);
        Message sent = stored(u"sent"_s, std::nullopt, u"Thanks, see you on Monday at ten."_s,
                              u"<p>Thanks, see you on Monday at ten.</p>"_s);
        sent.folderPath = u"Sent"_s;
        sent.outboxStatus = OutboxStatus::sent;
        sent.isRead = true;
        db->insert(sent);
        // Every column but the preview.
        const auto rowOf = [&] {
            const Row row = *db->row(u"SELECT * FROM messages WHERE id = 'sent'"_s);
            QVariantMap columns;
            for (int i = 0; i < row.count(); ++i)
                columns.insert(row.columnNames().at(i), row.at(i).toVariant());
            columns.remove(u"snippet"_s);
            return columns;
        };
        const QVariantMap before = rowOf();

        // Two starts: the first may spend its run on the filler.
        repair();
        repair();
        QCOMPARE(snippetOf(u"sent"_s), u"Thanks, see you on Monday at ten."_s);
        QCOMPARE(rowOf(), before);
        QCOMPARE(count(u"snippet IS NOT NULL AND snippet <> ''"_s), 1);
    }

    void subjectsAndSenderNamesAreDecoded()
    {
        const auto withSubject = [](const QString &id, std::optional<QString> subject,
                                    std::optional<QString> fromName = std::nullopt) {
            Message message = makeMessage(id, kAccount);
            message.subject = std::move(subject);
            message.fromName = std::move(fromName);
            return message;
        };
        db->insertAll({withSubject(u"b64"_s, u"=?UTF-8?B?SGVsbG8=?="_s),
                       withSubject(u"replacement"_s, u"Caf\uFFFD menu"_s),
                       withSubject(u"encoded-replacement"_s, u"=?UTF-8?Q?Caf=C3=A9?= \uFFFD"_s),
                       withSubject(u"unchanged"_s, u"=?not an encoded word"_s),
                       withSubject(u"plain"_s, u"Plain subject"_s, u"=?ISO-8859-1?Q?Andr=E9?="_s),
                       withSubject(u"quoted-name"_s, u"Hi"_s, u"\"=?UTF-8?B?SGVsbG8=?=\""_s)});

        // One refused update leaves every subject and name as it was.
        db->execute(u"CREATE TRIGGER refuse_one BEFORE UPDATE OF fromName ON messages "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        awaitTask(AppState::decodeEncodedSubjects(DatabaseManager::shared(), test::processRepository().changes()));
        QCOMPARE(db->stored(u"b64"_s).subject, u"=?UTF-8?B?SGVsbG8=?="_s);
        QCOMPARE(db->stored(u"replacement"_s).subject, u"Caf\uFFFD menu"_s);
        QCOMPARE(told.count(), 0);
        db->execute(u"DROP TRIGGER refuse_one"_s);

        awaitTask(AppState::decodeEncodedSubjects(DatabaseManager::shared(), test::processRepository().changes()));
        QCOMPARE(db->stored(u"b64"_s).subject, u"Hello"_s);
        QCOMPARE(db->stored(u"replacement"_s).subject, std::nullopt);
        // Beginning with an encoded word, it is decoded, never cleared.
        QCOMPARE(db->stored(u"encoded-replacement"_s).subject, u"Café \uFFFD"_s);
        QCOMPARE(db->stored(u"unchanged"_s).subject, u"=?not an encoded word"_s);
        QCOMPARE(db->stored(u"plain"_s).fromName, u"André"_s);
        QCOMPARE(db->stored(u"quoted-name"_s).fromName, u"\"=?UTF-8?B?SGVsbG8=?=\""_s);
        // Only the rows written, each under the column it changed.
        const QList<ToldRows> expectedNotices{
            {{u"b64"_s, u"replacement"_s, u"encoded-replacement"_s}, {u"subject"_s}},
            {{u"plain"_s}, {u"fromName"_s}},
        };
        QCOMPARE(toldRows(told), expectedNotices);
    }

    void syncTokenSettingsOfSmallAccountsAreDropped()
    {
        UserDefaults &defaults = UserDefaults::standard();
        const auto key = [](const QString &accountID) {
            return AppConstants::bundleIdentifier() + u".syncToken."_s + accountID;
        };
        QList<Message> rows;
        for (const auto &[accountID, messages] : {std::pair{u"nine"_s, 9}, {u"ten"_s, 10}, {u"number"_s, 3}}) {
            db->addAccount(accountID);
            for (int i = 0; i < messages; ++i)
                rows.append(makeMessage(accountID + QString::number(i), accountID));
        }
        db->insertAll(rows);
        db->addAccount(u"none"_s);
        for (const QString &accountID : {u"nine"_s, u"ten"_s, u"none"_s})
            defaults.set(key(accountID), QByteArray("{\"token\":1}"));
        defaults.set(key(u"number"_s), 42);

        awaitTask(AppState::clearStaleTokensIfNeeded(DatabaseManager::shared()));
        QVERIFY(!defaults.hasStoredValue(key(u"nine"_s)));
        QVERIFY(defaults.hasStoredValue(key(u"ten"_s)));
        // No stored messages: the account is not considered at all.
        QVERIFY(defaults.hasStoredValue(key(u"none"_s)));
        // Another kind of value is left in place.
        QCOMPARE(defaults.integerValue(key(u"number"_s)), 42);
    }
};
ORVANE_TEST_CLASS(StoredMessageRepairTests)

#include "StoredMessageRepairTests.moc"
