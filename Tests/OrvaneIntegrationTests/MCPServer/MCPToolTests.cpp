#include "MCPToolFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/Label.h"
#include "OrvaneIntegration/MCPServer/MCPEmailSearch.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QDateTime at(int day, int hour = 9)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, 0), QTimeZone::utc());
}

QStringList ids(const QJsonArray &list)
{
    QStringList found;
    for (const QJsonValue &entry : list)
        found.append(entry[u"id"].toString());
    return found;
}

} // namespace

// The 17 tools over a migrated store of their own, as a client calls them.
class MCPToolTests : public QObject {
    Q_OBJECT

    std::unique_ptr<MCPToolFixture> m_fixture;
    MCPToolFixture &f() { return *m_fixture; }

private Q_SLOTS:
    // One store for the class (opening one costs the key derivation); each
    // test starts from the same two accounts and nothing else.
    void initTestCase() { m_fixture = std::make_unique<MCPToolFixture>(); }
    void cleanupTestCase() { m_fixture.reset(); }

    void init()
    {
        ORV_AWAIT(DatabaseManager::shared().write([](DatabaseConnection &db) {
            for (const char *table : {"messages", "rules", "labels", "contacts", "subscriptions", "screener_queue",
                                      "accounts"})
                db.execute(u"DELETE FROM "_s + QLatin1String(table));
        }));
        f().store(std::vector<Account>{MCPToolFixture::account(u"a1"_s, u"ann@x.io"_s),
                                       MCPToolFixture::account(u"a2"_s, u"off@x.io"_s, false)});
    }

    // --- reading

    void searchCapsItsRowsNewestFirst_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<int>("rows");
        QTest::newRow("default") << QByteArray(R"({"query":""})") << 20;
        QTest::newRow("limit as a string counts as absent") << QByteArray(R"({"query":"","limit":"5"})") << 20;
        QTest::newRow("limit 3") << QByteArray(R"({"query":"","limit":3})") << 3;
        QTest::newRow("at most 100") << QByteArray(R"({"query":"","limit":500})") << 100;
        QTest::newRow("limit 0") << QByteArray(R"({"query":"","limit":0})") << 0;
        QTest::newRow("a negative limit lifts no cap") << QByteArray(R"({"query":"","limit":-1})") << 0;
        QTest::newRow("underscore stays a wildcard") << QByteArray(R"({"query":"Subj_ct n1","limit":100})") << 16;
        QTest::newRow("account filter") << QByteArray(R"({"query":"","account":"a2"})") << 0;
    }

    void searchCapsItsRowsNewestFirst()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(int, rows);
        std::vector<Message> messages;
        for (int i = 0; i < 105; ++i)
            messages.push_back(MCPToolFixture::message(u"n"_s + QString::number(i), u"a1"_s, at(1).addSecs(i)));
        f().store(messages);
        const QJsonArray found = f().list(u"search_emails"_s, arguments);
        QCOMPARE(found.size(), rows);
        if (rows > 0 && QTest::currentDataTag() != QByteArray("underscore stays a wildcard"))
            QCOMPARE(found.first()[u"id"].toString(), u"n104"_s);
    }

    // However far the walk of the newest messages goes before the table is
    // read in its own order, the search finds what the one plain statement
    // finds: the same dates in the same order, and the same messages of each
    // date but the page's last, whose ties either may cut.
    void searchFindsWhatThePlainStatementFinds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("walked");
        struct Case {
            const char *name;
            const char *query;
            const char *account;
            const char *folder;
            qint64 limit;
        };
        const Case cases[] = {
            {"every message", "", "", "", 100},
            {"a common word", "common", "", "", 20},
            {"a common word, a long page", "common", "", "", 100},
            {"a word in old bodies", "zanzibar", "", "", 20},
            {"either case of ASCII", "ZanZibar", "", "", 100},
            {"a sender's name", "Rare Sender", "", "", 5},
            {"underscore", "zan_ibar", "", "", 100},
            {"percent", "zan%bar", "", "", 3},
            {"nothing", "nowhere to be found", "", "", 20},
            {"one account", "zanzibar", "a2", "", 20},
            {"one folder", "common", "", "Archive", 20},
            {"account and folder", "zanzibar", "a1", "INBOX", 2},
            {"a page of one", "zanzibar", "", "", 1},
        };
        for (const Case &c : cases) {
            for (const qint64 walked : {0, 1, 40, 150, 600}) {
                QTest::addRow("%s, %lld walked", c.name, static_cast<long long>(walked))
                    << QString::fromUtf8(c.query) << QString::fromUtf8(c.account) << QString::fromUtf8(c.folder)
                    << c.limit << walked;
            }
        }
    }

    void searchFindsWhatThePlainStatementFinds()
    {
        QFETCH(QString, query);
        QFETCH(QString, account);
        QFETCH(QString, folder);
        QFETCH(qint64, limit);
        QFETCH(qint64, walked);
        std::vector<Message> messages;
        for (int i = 0; i < 300; ++i) {
            // Three messages to a date, in an order of their own, so that
            // ties lie at the page's ends and the walk's.
            Message m = MCPToolFixture::message(u"m%1"_s.arg(i, 3, 10, QChar(u'0')), i % 3 ? u"a1"_s : u"a2"_s,
                                                at(1).addSecs((i * 7919 % 300) / 3));
            m.folderPath = i % 4 ? u"INBOX"_s : u"Archive"_s;
            m.isTrashed = i % 11 == 5;
            m.bodyText = i % 2 ? u"a common text"_s : u"plain"_s;
            if (i % 37 == 3)
                m.bodyText = u"sent from Zanzibar, late"_s;
            if (i % 53 == 8)
                m.subject = u"zanzibar!"_s;
            if (i % 97 == 1)
                m.fromName = u"Rare Sender"_s;
            messages.push_back(m);
        }
        f().store(messages);
        const std::optional<QString> accountID = account.isEmpty() ? std::nullopt : std::optional(account);
        const std::optional<QString> folderPath = folder.isEmpty() ? std::nullopt : std::optional(folder);
        const QString pattern = u'%' + query + u'%';

        auto [found, plain] = ORV_AWAIT(DatabaseManager::shared().read([&](DatabaseConnection &db) {
            QString sql = u"SELECT id, date FROM messages WHERE isTrashed = 0 AND (subject LIKE ? OR "
                          "fromAddress LIKE ? OR fromName LIKE ? OR bodyText LIKE ?)"_s;
            StatementArguments bound{pattern, pattern, pattern, pattern};
            if (accountID) {
                sql += u" AND accountID = ?"_s;
                bound.push_back(*accountID);
            }
            if (folderPath) {
                sql += u" AND folderPath = ?"_s;
                bound.push_back(*folderPath);
            }
            sql += u" ORDER BY date DESC LIMIT ?"_s;
            bound.push_back(limit);
            return std::pair{searchEmailRows(db, pattern, accountID, folderPath, limit, walked), db.fetchAll(sql, bound)};
        }));
        const auto dates = [](const std::vector<Row> &rows) {
            QList<QDateTime> list;
            for (const Row &row : rows)
                list.append(row.date(u"date"_s));
            return list;
        };
        // The ids, but those of the last date when the limit cut the page.
        const auto ids = [limit](const std::vector<Row> &rows) {
            QSet<QString> set;
            for (const Row &row : rows) {
                if (qint64(rows.size()) < limit || row.date(u"date"_s) > rows.back().date(u"date"_s))
                    set.insert(row.text(u"id"_s));
            }
            return set;
        };
        QCOMPARE(dates(found), dates(plain));
        QCOMPARE(ids(found), ids(plain));
        if (!found.empty())
            QCOMPARE(found.front().columnNames(), (QStringList{u"id"_s, u"fromAddress"_s, u"fromName"_s, u"subject"_s,
                                                               u"date"_s, u"snippet"_s, u"isRead"_s, u"isStarred"_s,
                                                               u"folderPath"_s}));
    }

    // Past its first walk the search goes on in date order only where that
    // reads fewer messages than a quarter of the table: never for a word
    // none of the newest hold over the whole mailbox, always for an account
    // or folder too small to cost a read of the table.
    void searchWalksOnOnlyWhereThatIsCheaper_data()
    {
        QTest::addColumn<qint64>("found");
        QTest::addColumn<qint64>("walkedFiltered");
        QTest::addColumn<bool>("walksOn");
        QTest::newRow("a word none of the newest hold") << qint64(0) << qint64(2000) << false;
        QTest::newRow("a word nearly there") << qint64(15) << qint64(2000) << true;
        QTest::newRow("one message in 300") << qint64(6) << qint64(2000) << true;
        QTest::newRow("one message in 3,000") << qint64(1) << qint64(2000) << false;
        QTest::newRow("an account of one message in 100") << qint64(0) << qint64(20) << true;
        QTest::newRow("a folder of most mail") << qint64(0) << qint64(1300) << false;
        QTest::newRow("a folder none of the newest are in") << qint64(0) << qint64(0) << true;
        QTest::newRow("a folder of most mail, nearly there") << qint64(18) << qint64(1300) << true;
    }

    void searchWalksOnOnlyWhereThatIsCheaper()
    {
        QFETCH(qint64, found);
        QFETCH(qint64, walkedFiltered);
        QFETCH(bool, walksOn);
        QCOMPARE(searchEmailsWalksOn(found, 20, 2000, walkedFiltered, 100'000), walksOn);
    }

    void aTrashedMessageIsReadAndThreadedButNeverSearched()
    {
        Message trashed = MCPToolFixture::message(u"t1"_s, u"a1"_s, at(2));
        trashed.isTrashed = true;
        trashed.threadID = u"T"_s;
        trashed.subject.reset();
        trashed.bodyText = u"the body"_s;
        Message reply = MCPToolFixture::message(u"t2"_s, u"a1"_s, at(3));
        reply.threadID = u"T"_s;
        reply.fromName = u"Ann"_s;
        reply.folderPath = u"INBOX"_s;
        f().store(std::vector<Message>{trashed, reply});

        QCOMPARE(ids(f().list(u"search_emails"_s, R"({"query":""})")), QStringList{u"t2"_s});
        QVERIFY(f().text(u"read_email"_s, R"({"id":"t1"})").endsWith(u"Subject: (no subject)\n\nthe body"_s));
        const QJsonArray thread = f().list(u"get_thread"_s, R"({"threadID":"T"})");
        QCOMPARE(ids(thread), (QStringList{u"t1"_s, u"t2"_s}));
        QCOMPARE(thread[0].toObject(), (QJsonObject{{"id", "t1"}, {"from", "sender@example.org"},
                                                    {"subject", "(no subject)"}, {"date", "2025-03-02T09:00:00.000Z"},
                                                    {"snippet", ""}, {"isRead", false}}));
        QCOMPARE(f().list(u"search_emails"_s, R"({"query":"Ann"})")[0].toObject(),
                 (QJsonObject{{"id", "t2"}, {"from", "Ann"}, {"subject", "Subject t2"},
                              {"date", "2025-03-03T09:00:00.000Z"}, {"snippet", ""}, {"isRead", false},
                              {"isStarred", false}, {"folder", "INBOX"}}));
        QCOMPARE(f().text(u"read_email"_s, R"({"id":"X"})"), u"Not found: Message not found: X"_s);
        QCOMPARE(f().text(u"read_email"_s, R"({"id":5})"), u"Invalid params: 'id' is required"_s);
        QCOMPARE(f().text(u"get_thread"_s, "{}"), u"Invalid params: 'threadID' is required"_s);
        QCOMPARE(f().text(u"search_emails"_s, "{}"), u"Invalid params: 'query' is required"_s);
    }

    // The length is checked before the database sees the pattern: its own
    // error for an overlong one quotes the statement.
    void searchQueriesHaveALengthLimit_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        QTest::newRow("500 characters") << QString(500, u'q') << true;
        QTest::newRow("500 emoji families") << family.repeated(500) << true;
        QTest::newRow("501 characters") << QString(501, u'q') << false;
        QTest::newRow("30 MiB") << QString(30 * 1024 * 1024, u'q') << false;
    }

    void searchQueriesHaveALengthLimit()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        // A row to match against: the database looks at a pattern only then.
        f().store(std::vector<Message>{MCPToolFixture::message(u"q1"_s, u"a1"_s, at(1))});
        const QByteArray arguments = QJsonDocument(QJsonObject{{u"query"_s, query}}).toJson(QJsonDocument::Compact);
        const QString text = f().text(u"search_emails"_s, arguments);
        if (accepted)
            QCOMPARE(text.simplified(), u"[ ]"_s);
        else
            QCOMPARE(text, u"Invalid params: 'query' must be at most 500 characters"_s);
    }

    void listTextsAreIndentedWithKeysSortedAtEveryDepth()
    {
        f().store(std::vector<Message>{MCPToolFixture::message(u"k"_s, u"a1"_s, at(4))});
        const QString text = f().text(u"search_emails"_s, R"({"query":""})");
        QVERIFY(text.contains(u'\n'));
        QStringList keys;
        for (const char *key : {"date", "folder", "from", "id", "isRead", "isStarred", "snippet", "subject"})
            keys.append(u'"' + QLatin1String(key) + u'"');
        qsizetype last = -1;
        for (const QString &key : keys) {
            const qsizetype here = text.indexOf(key);
            QVERIFY2(here > last, qPrintable(text));
            last = here;
        }
        QCOMPARE(f().text(u"get_subscriptions"_s, "{}").simplified(), u"[ ]"_s);
    }

    void accountsUnreadLabelsAndContacts()
    {
        Message unread = MCPToolFixture::message(u"u1"_s, u"a2"_s, at(5));
        Message read = MCPToolFixture::message(u"u2"_s, u"a1"_s, at(5));
        read.isRead = true;
        f().store(std::vector<Message>{unread, read, MCPToolFixture::message(u"u3"_s, u"a1"_s, at(6))});
        f().store(std::vector<MailLabel>{MailLabel{.accountID = u"a1"_s, .name = u"b"_s},
                                         MailLabel{.accountID = u"a1"_s, .name = u"a"_s, .color = u"#FF0000"_s}});
        f().store(std::vector<Contact>{Contact{.email = u"zed@x.io"_s, .companyName = u"Acme"_s, .messageCount = 2}});

        QCOMPARE(f().list(u"get_unread"_s),
                 (QJsonArray{QJsonObject{{"accountID", "a1"}, {"email", "ann@x.io"}, {"unreadCount", 1}}}));
        QCOMPARE(f().list(u"get_unread"_s, R"({"account":"a2"})")[0][u"unreadCount"].toInt(), 1);
        QCOMPARE(f().list(u"get_unread"_s, R"({"account":"nobody"})"), QJsonArray());
        const QJsonArray accounts = f().list(u"list_accounts"_s);
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts[1].toObject(), (QJsonObject{{"id", "a2"}, {"email", "off@x.io"}, {"displayName", "a2"},
                                                      {"provider", "imap"}, {"isEnabled", false}, {"syncState", "idle"}}));
        const QJsonArray labels = f().list(u"list_labels"_s, R"({"account":"a1"})");
        QCOMPARE(labels[0][u"color"].toString(), u"#FF0000"_s);
        QVERIFY(labels[1].toObject().contains(u"color") && labels[1][u"color"].isNull());
        const QJsonArray contacts = f().list(u"get_contacts"_s, R"({"query":"acm"})");
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts[0][u"company"].toString(), u"Acme"_s);
        QCOMPARE(contacts[0][u"name"].toString(), QString());
        QCOMPARE(f().list(u"get_contacts"_s, R"({"query":""})").size(), 1);
    }

    void subscriptionsLeaveOutEndedOnesAndEmptyAccounts()
    {
        ORV_AWAIT(DatabaseManager::shared().write([](DatabaseConnection &db) {
            const QString insert = u"INSERT INTO subscriptions (id, senderEmail, senderName, accountID, status, "
                                   "messageCount, estimatedMonthlyCost, lastReceivedDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s;
            db.execute(insert, {u"s1"_s, u"news@x.io"_s, std::nullopt, u"a1"_s, u"active"_s, 5, u"4.99"_s,
                                u"2025-03-01 08:00:00.000"_s});
            db.execute(insert, {u"s2"_s, u"old@x.io"_s, u"Old"_s, u"a1"_s, u"unsubscribed"_s, 9, std::nullopt,
                                std::nullopt});
            // An account stored without an id, as an old store may hold one.
            records::insert(db, MCPToolFixture::account(QString(), u"none@x.io"_s));
            db.execute(insert, {u"s3"_s, u"bare@x.io"_s, u"Bare"_s, u""_s, u"active"_s, 1, std::nullopt, std::nullopt});
        }));
        const QJsonArray subscriptions = f().list(u"get_subscriptions"_s);
        QCOMPARE(subscriptions.size(), 2);
        QCOMPARE(subscriptions[0].toObject(),
                 (QJsonObject{{"email", "news@x.io"}, {"name", "news@x.io"}, {"category", "other"}, {"status", "active"},
                              {"frequency", "unknown"}, {"messageCount", 5}, {"estimatedMonthlyCost", "4.99"},
                              {"lastReceived", "2025-03-01 08:00:00.000"}, {"accountID", "a1"}}));
        QCOMPARE(subscriptions[1].toObject().value(u"email").toString(), u"bare@x.io"_s);
        QVERIFY(!subscriptions[1].toObject().contains(u"accountID"));
    }

    // --- changing

    void sendEmailQueuesIntoTheOutbox_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("reply");
        QTest::newRow("a number among the recipients is dropped")
            << QByteArray(R"({"from":"ann@x.io","to":["a@x",5],"cc":null,"subject":"s","body":"b"})")
            << "Email to a@x queued; sent when Orvane runs";
        // A copy list in another form than a list must not leave without
        // its copies.
        QTest::newRow("cc as a string") << QByteArray(R"({"from":"ann@x.io","to":["a@x"],"cc":"c@x","subject":"s","body":"b"})")
                                        << "Invalid params: 'cc' must be an array of addresses";
        QTest::newRow("bcc as an object")
            << QByteArray(R"({"from":"ann@x.io","to":["a@x"],"bcc":{"0":"c@x"},"subject":"s","body":"b"})")
            << "Invalid params: 'bcc' must be an array of addresses";
        QTest::newRow("two recipients") << QByteArray(R"({"from":"ann@x.io","to":["a@x","b@x"],"subject":"","body":""})")
                                        << "Email to a@x, b@x queued; sent when Orvane runs";
        QTest::newRow("only a number") << QByteArray(R"({"from":"ann@x.io","to":[5],"subject":"s","body":"b"})")
                                       << "Invalid params: 'to' must contain at least one address";
        QTest::newRow("to as a string") << QByteArray(R"({"from":"ann@x.io","to":"a@x","subject":"s","body":"b"})")
                                        << "Invalid params: 'to' is required and must be an array";
        QTest::newRow("no from") << QByteArray(R"({"to":["a@x"],"subject":"s","body":"b"})")
                                 << "Invalid params: 'from' is required";
        QTest::newRow("no body") << QByteArray(R"({"from":"ann@x.io","to":["a@x"],"subject":"s"})")
                                 << "Invalid params: 'body' is required";
        QTest::newRow("sender in other case") << QByteArray(R"({"from":"Ann@x.io","to":["a@x"],"subject":"s","body":"b"})")
                                              << "Not found: No account found with address 'Ann@x.io'";
        // Nothing that is no address reaches the queue, in any field.
        QTest::newRow("a recipient that is no address")
            << QByteArray(R"({"from":"ann@x.io","to":["a@x","not an address"],"subject":"s","body":"b"})")
            << "Invalid params: 'to' holds \"not an address\", which is not an email address";
        QTest::newRow("a name with the address")
            << QByteArray(R"({"from":"ann@x.io","to":["a@x"],"bcc":["Bo <bo@x>"],"subject":"s","body":"b"})")
            << "Invalid params: 'bcc' holds \"Bo <bo@x>\", which is not an email address";
        QTest::newRow("no domain") << QByteArray(R"({"from":"ann@x.io","to":["a@"],"subject":"s","body":"b"})")
                                   << "Invalid params: 'to' holds \"a@\", which is not an email address";
    }

    void sendEmailQueuesIntoTheOutbox()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QString, reply);
        QCOMPARE(f().text(u"send_email"_s, arguments), reply);
        const std::vector<Message> rows = ORV_AWAIT(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return records::fetchSQL<Message>(db, u"SELECT * FROM messages"_s); }));
        QCOMPARE(rows.size(), size_t(reply.startsWith(u"Email to"_s) ? 1 : 0));
        if (rows.empty())
            return;
        QCOMPARE(rows[0].outboxStatus, std::optional(OutboxStatus::sending));
        QCOMPARE(rows[0].folderPath, std::optional(u"Outbox"_s));
        QCOMPARE(rows[0].accountID, u"a1"_s);
        QVERIFY(rows[0].ccAddresses.isEmpty());
        QCOMPARE(u"Email to "_s + rows[0].toAddresses.join(u", "_s) + u" queued; sent when Orvane runs"_s, reply);
    }

    void aClinicalAccountsHealthInformationIsRefused()
    {
        // The outbox's own check, as for the desktop's mail: the tool fails
        // with its reason (its own failure, as its result) and nothing is
        // queued.
        UserDefaults::standard().set(OutboxManager::clinicalEmailsKey(), u"ann@x.io"_s);
        const QJsonObject reply = f().callTool(
            u"send_email"_s, R"({"from":"ann@x.io","to":["a@x"],"subject":"s","body":"Patient diagnosed with E11.9"})");
        UserDefaults::standard().remove(OutboxManager::clinicalEmailsKey());
        QVERIFY2(reply[u"result"][u"isError"].toBool(), qPrintable(QJsonDocument(reply).toJson()));
        QVERIFY(!reply[u"result"][u"content"][0][u"text"].toString().isEmpty());
        const qint64 rows = ORV_AWAIT(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return *db.fetchInteger(u"SELECT COUNT(*) FROM messages"_s); }));
        QCOMPARE(rows, qint64(0));
    }

    void draftsFoldersAndLabels()
    {
        const QString created = f().text(u"create_draft"_s, R"({"from":"ann@x.io","to":[],"subject":"s","body":"b"})");
        QVERIFY2(created.startsWith(u"Draft created with ID: "_s), qPrintable(created));
        const std::optional<Message> draft = f().stored(created.mid(23));
        QVERIFY(draft && draft->isDraft && draft->toAddresses.isEmpty() && !draft->outboxStatus);
        QCOMPARE(draft->folderPath, std::optional(u"Drafts"_s));
        QCOMPARE(f().text(u"create_draft"_s, R"({"from":"ann@x.io","subject":"s","body":"b"})"),
                 u"Invalid params: 'to' is required"_s);

        // A folder the account does not have, or none, is refused and the
        // row stays; one its mail is in takes the move.
        const QString id = draft->id;
        for (const QByteArray &folder : {QByteArray("Nowhere/At all"), QByteArray(""), QByteArray("  ")}) {
            const QJsonObject refused =
                f().callTool(u"move_email"_s, R"({"id":")" + id.toUtf8() + R"(","folder":")" + folder + R"("})");
            QVERIFY2(refused[u"result"][u"isError"].toBool(), qPrintable(QJsonDocument(refused).toJson()));
            QCOMPARE(f().stored(id)->folderPath, std::optional(u"Drafts"_s));
        }
        QCOMPARE(f().text(u"move_email"_s, R"({"id":")" + id.toUtf8() + R"(","folder":"Nowhere/At all"})"),
                 u"The account has no folder 'Nowhere/At all'"_s);
        Message filed = MCPToolFixture::message(u"filed"_s, u"a1"_s, at(2));
        filed.folderPath = u"Projects"_s;
        filed.providerUID = u"4"_s;
        f().store(std::vector<Message>{filed});
        QCOMPARE(f().text(u"move_email"_s, R"({"id":")" + id.toUtf8() + R"(","folder":"Projects"})"),
                 u"Moved message "_s + id + u" to Projects"_s);
        QCOMPARE(f().stored(id)->folderPath, std::optional(u"Projects"_s));
        QCOMPARE(f().text(u"move_email"_s, R"({"id":"X","folder":"F"})"), u"Not found: Message not found: X"_s);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(f().text(u"apply_label"_s, R"({"messageID":")" + id.toUtf8() + R"(","labelName":"Work"})"),
                     u"Label 'Work' applied to message "_s + id);
        }
        QCOMPARE(f().stored(id)->labels, QStringList{u"Work"_s});
        QCOMPARE(f().text(u"apply_label"_s, R"({"messageID":"X","labelName":"Work"})"),
                 u"Not found: Message not found: X"_s);
    }

    // The outbox sends every unsent row wherever it is filed: a queued
    // message is not moved, to the trash or anywhere, behind its back.
    void aMessageStillQueuedIsNotMoved()
    {
        const QString queued = f().text(u"send_email"_s, R"({"from":"ann@x.io","to":["a@x"],"subject":"s","body":"b"})");
        QVERIFY2(queued.startsWith(u"Email to a@x queued"_s), qPrintable(queued));
        const std::vector<Message> rows = ORV_AWAIT(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return records::fetchSQL<Message>(db, u"SELECT * FROM messages"_s); }));
        QCOMPARE(rows.size(), size_t(1));
        const QString id = rows.front().id;
        for (const QByteArray &folder : {QByteArray("Trash"), QByteArray("Archive")}) {
            const QJsonObject refused =
                f().callTool(u"move_email"_s, R"({"id":")" + id.toUtf8() + R"(","folder":")" + folder + R"("})");
            QVERIFY2(refused[u"result"][u"isError"].toBool(), qPrintable(QJsonDocument(refused).toJson()));
            QCOMPARE(refused[u"result"][u"content"][0][u"text"].toString(),
                     u"Message "_s + id + u" is queued for sending: cancel it in the outbox"_s);
            const Message kept = *f().stored(id);
            QVERIFY(!kept.isTrashed && !kept.isArchived);
            QCOMPARE(kept.folderPath, std::optional(u"Outbox"_s));
        }
    }

    void rulesStoreWhatTheAgentSent_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("failure"); // empty: stored
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("enabled");
        const QByteArray action = R"("actions":[{"type":"archive"}])";
        QTest::newRow("comparison names the operation")
            << QByteArray(R"({"name":"r","conditions":[{"field":"from","comparison":"equals","value":"a"}],)" + action + "}")
            << "" << "equals" << true;
        QTest::newRow("neither gives contains")
            << QByteArray(R"({"name":"r","enabled":"true","conditions":[{"field":"from","value":"a"}],)" + action + "}")
            << "" << "contains" << true;
        QTest::newRow("operation first, disabled")
            << QByteArray(R"({"name":"r","enabled":false,"conditions":[{"field":"f","operation":"o","comparison":"c",)"
                          R"("value":"a"}],)" + action + "}")
            << "" << "o" << false;
        QTest::newRow("empty name") << QByteArray(R"({"name":"","conditions":[{"field":"f","value":"a"}],)" + action + "}")
                                    << "Invalid params: 'name' is required" << "" << false;
        QTest::newRow("no conditions") << QByteArray(R"({"name":"r","conditions":[],)" + action + "}")
                                       << "Invalid params: 'conditions' must contain at least one condition" << ""
                                       << false;
        QTest::newRow("conditions not a list") << QByteArray(R"({"name":"r","conditions":{},)" + action + "}")
                                               << "Invalid params: 'conditions' is required and must be an array" << ""
                                               << false;
        QTest::newRow("numeric value")
            << QByteArray(R"({"name":"r","conditions":[{"field":"f","value":5}],)" + action + "}")
            << "Invalid params: Each condition requires 'field' and 'value'" << "" << false;
        QTest::newRow("action without type")
            << QByteArray(R"({"name":"r","conditions":[{"field":"f","value":"v"}],"actions":[{"value":"x"}]})")
            << "Invalid params: Each action requires 'type'" << "" << false;
        QTest::newRow("condition not an object")
            << QByteArray(R"({"name":"r","conditions":["f"],)" + action + "}")
            << "Invalid params: Each condition must be an object" << "" << false;
    }

    void rulesStoreWhatTheAgentSent()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QString, failure);
        QFETCH(QString, operation);
        QFETCH(bool, enabled);
        const QString reply = f().text(u"orvane_create_rule"_s, arguments);
        const std::vector<Rule> rules = ORV_AWAIT(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return records::fetchSQL<Rule>(db, u"SELECT * FROM rules"_s); }));
        if (!failure.isEmpty()) {
            QCOMPARE(reply, failure);
            QVERIFY(rules.empty());
            return;
        }
        QCOMPARE(rules.size(), size_t(1));
        QCOMPARE(reply, u"Rule created with ID: "_s + rules[0].id);
        QCOMPARE(rules[0].decodedConditions().at(0).operation, operation);
        QCOMPARE(rules[0].isEnabled, enabled);
        QCOMPARE(rules[0].priority, qint64(0));
        QCOMPARE(rules[0].decodedActions().at(0).type, u"archive"_s);
        QVERIFY(!rules[0].decodedActions().at(0).value);
    }

    // --- workflow

    void snoozeNeedsAnIdAndAZonedDate_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("reply");
        QTest::newRow("with fraction") << QByteArray(R"({"id":"s","until":"2095-03-01T08:05:09.250Z"})")
                                       << "Snoozed message s until 2095-03-01T08:05:09.250Z";
        QTest::newRow("offset echoed as sent") << QByteArray(R"({"id":"s","until":"2095-03-01T10:05:09+02:00"})")
                                               << "Snoozed message s until 2095-03-01T10:05:09+02:00";
        // The message would be back before it went: refused, nothing changes.
        QTest::newRow("a moment already past") << QByteArray(R"({"id":"s","until":"2001-03-01T08:05:09Z"})")
                                               << "A snooze must end in the future";
        QTest::newRow("date alone") << QByteArray(R"({"id":"s","until":"2025-03-01"})")
                                    << "Invalid params: 'until' is required and must be ISO-8601";
        QTest::newRow("no zone") << QByteArray(R"({"id":"s","until":"2025-03-01T08:05:09"})")
                                 << "Invalid params: 'until' is required and must be ISO-8601";
        QTest::newRow("numeric id") << QByteArray(R"({"id":5,"until":"2025-03-01T08:05:09Z"})")
                                    << "Invalid params: 'id' is required";
        QTest::newRow("unknown message") << QByteArray(R"({"id":"X","until":"2095-03-01T08:05:09Z"})")
                                         << "Not found: Message not found: X";
    }

    void snoozeNeedsAnIdAndAZonedDate()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QString, reply);
        f().store(std::vector<Message>{MCPToolFixture::message(u"s"_s, u"a1"_s, at(1))});
        QCOMPARE(f().text(u"orvane_snooze"_s, arguments), reply);
        const std::optional<Message> message = f().stored(u"s"_s);
        const bool snoozed = reply.startsWith(u"Snoozed"_s);
        QCOMPARE(message->isRead, snoozed);
        QCOMPARE(message->snoozedUntil.has_value(), snoozed);
        if (snoozed)
            QCOMPARE(message->snoozedUntil->toUTC().time().second(), 9);
    }

    // A sender in any case of its address, the capitals beyond A to Z too:
    // the sender's held mail is the mail of every spelling.
    void blockingASenderRejectsItsPendingMail_data()
    {
        QTest::addColumn<QStringList>("spellings"); // p1's, p2's, the queue row's, the one given
        QTest::addColumn<QString>("folded");
        QTest::newRow("ASCII") << QStringList{u"A@x.io"_s, u"a@x.io"_s, u"A@x.IO"_s, u"A@X.io"_s} << u"a@x.io"_s;
        QTest::newRow("beyond ASCII") << QStringList{u"\u00D8ystein@x.io"_s, u"\u00F8ystein@x.io"_s,
                                                     u"\u00F8ystein@x.io"_s, u"\u00D8YSTEIN@X.io"_s}
                                      << u"\u00F8ystein@x.io"_s;
    }

    void blockingASenderRejectsItsPendingMail()
    {
        QFETCH(QStringList, spellings);
        QFETCH(QString, folded);
        Message first = MCPToolFixture::message(u"p1"_s, u"a1"_s, at(1));
        first.fromAddress = spellings[0];
        first.screenerStatus = ScreenerStatus::pending;
        Message second = first;
        second.id = u"p2"_s;
        second.fromAddress = spellings[1];
        Message decided = first;
        decided.id = u"p3"_s;
        decided.screenerStatus = ScreenerStatus::approved;
        decided.folderPath = u"INBOX"_s;
        f().store(std::vector<Message>{first, second, decided});
        const QString queuedAs = spellings[2];
        ORV_AWAIT(DatabaseManager::shared().write([queuedAs](DatabaseConnection &db) {
            db.execute(u"INSERT INTO screener_queue (id, senderEmail, accountID) VALUES ('q', ?, 'a1')"_s, {queuedAs});
        }));

        const auto decide = [&](const QString &sender, const QString &decision) {
            return f().text(u"orvane_screener_decide"_s,
                            u"{\"senderEmail\":\"%1\",\"decision\":\"%2\"}"_s.arg(sender, decision).toUtf8());
        };
        QCOMPARE(decide(spellings[3], u"Block"_s), u"Screener decision 'blocked' applied to %1 (2 row changes)"_s.arg(folded));
        for (const QString &id : {u"p1"_s, u"p2"_s}) {
            QCOMPARE(f().stored(id)->screenerStatus, std::optional(ScreenerStatus::rejected));
            QCOMPARE(f().stored(id)->folderPath, std::optional(u"SPAM"_s));
        }
        QCOMPARE(f().stored(u"p3"_s)->folderPath, std::optional(u"INBOX"_s));
        const QString queued = ORV_AWAIT(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return *db.fetchValue(u"SELECT decision FROM screener_queue"_s)->text();
        }));
        QCOMPARE(queued, u"blocked"_s);
        QCOMPARE(decide(folded, u"blocked"_s), u"Screener decision 'blocked' applied to %1 (0 row changes)"_s.arg(folded));
        QCOMPARE(decide(folded, u"maybe"_s), u"Invalid params: 'decision' must be approve, reject, or block"_s);
        QCOMPARE(decide(QString(), u"approve"_s), u"Invalid params: 'senderEmail' is required"_s);
    }

    void analyticsClampsItsWindow_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<int>("days");
        QTest::newRow("default") << QByteArray("{}") << 30;
        QTest::newRow("zero") << QByteArray(R"({"days":0})") << 1;
        QTest::newRow("negative") << QByteArray(R"({"days":-4})") << 1;
        QTest::newRow("past a year") << QByteArray(R"({"days":1000})") << 365;
        QTest::newRow("a string counts as absent") << QByteArray(R"({"days":"7"})") << 30;
    }

    void analyticsClampsItsWindow()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(int, days);
        const QJsonObject result = f().callTool(u"orvane_analytics"_s, arguments)[u"result"].toObject();
        QCOMPARE(result[u"days"].toInt(), days);
        // Clients read the content; its text holds the same statistics.
        QJsonObject statistics = result;
        statistics.remove(u"content");
        const QJsonArray content = result[u"content"].toArray();
        QCOMPARE(content.size(), 1);
        QCOMPARE(content[0][u"type"].toString(), u"text"_s);
        QCOMPARE(QJsonDocument::fromJson(content[0][u"text"].toString().toUtf8()).object(), statistics);
    }

    void analyticsCountsTheWindow()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Message recent = MCPToolFixture::message(u"r1"_s, u"a1"_s, now.addDays(-1));
        recent.isRead = true;
        recent.fromName = u"Ann"_s;
        Message sent = MCPToolFixture::message(u"r2"_s, u"a1"_s, now.addDays(-2));
        sent.labels = {u"SENT"_s};
        sent.snoozedUntil = now.addDays(1);
        Message old = MCPToolFixture::message(u"r3"_s, u"a1"_s, now.addDays(-40));
        Message trashed = MCPToolFixture::message(u"r4"_s, u"a1"_s, now.addDays(-1));
        trashed.isTrashed = true;
        f().store(std::vector<Message>{recent, sent, old, trashed});
        const QJsonObject result = f().callTool(u"orvane_analytics"_s, R"({"account":"a1"})")[u"result"].toObject();
        QCOMPARE(result[u"account"].toString(), u"a1"_s);
        QCOMPARE(result[u"totalMessages"].toInt(), 2);
        QCOMPARE(result[u"unreadMessages"].toInt(), 1);
        QCOMPARE(result[u"sentMessages"].toInt(), 1);
        QCOMPARE(result[u"snoozedMessages"].toInt(), 1);
        QCOMPARE(result[u"readRate"].toDouble(), 0.5);
        QCOMPARE(result[u"topSenders"].toArray().size(), 1);
        QCOMPARE(result[u"topSenders"][0][u"count"].toInt(), 2);
        const QJsonObject elsewhere = f().callTool(u"orvane_analytics"_s, R"({"account":"zz"})")[u"result"].toObject();
        QCOMPARE(elsewhere[u"totalMessages"].toInt(), 0);
        QCOMPARE(elsewhere[u"topSenders"].toArray(), QJsonArray());
        QCOMPARE(elsewhere[u"account"].toString(), u"zz"_s);
    }

    void bundlesListTheFiveBuiltInOnes()
    {
        const QJsonArray empty = f().list(u"orvane_bundle_list"_s);
        QCOMPARE(ids(empty), (QStringList{"newsletters", "receipts", "social", "updates", "forums"}));
        for (const QJsonValue &bundle : empty) {
            QCOMPARE(bundle[u"messageCount"].toInt(), 0);
            QVERIFY(bundle.toObject().contains(u"lastReceived") && bundle[u"lastReceived"].isNull());
        }
        QCOMPARE(empty[0].toObject(), (QJsonObject{{"id", "newsletters"}, {"name", "Newsletters"}, {"icon", "newspaper.fill"},
                                                   {"color", "#7E9FE0"}, {"messageCount", 0}, {"lastReceived", QJsonValue()}}));

        Message first = MCPToolFixture::message(u"b1"_s, u"a1"_s, at(1));
        first.bundleID = u"social"_s;
        Message latest = MCPToolFixture::message(u"b2"_s, u"a1"_s, at(2, 10));
        latest.bundleID = u"social"_s;
        Message trashed = MCPToolFixture::message(u"b3"_s, u"a1"_s, at(9));
        trashed.bundleID = u"social"_s;
        trashed.isTrashed = true;
        Message custom = MCPToolFixture::message(u"b4"_s, u"a1"_s, at(1));
        custom.bundleID = u"mine"_s;
        f().store(std::vector<Message>{first, latest, trashed, custom});
        const QJsonArray bundles = f().list(u"orvane_bundle_list"_s);
        QCOMPARE(bundles.size(), 5);
        QCOMPARE(bundles[2][u"messageCount"].toInt(), 2);
        QCOMPARE(bundles[2][u"lastReceived"].toString(), u"2025-03-02T10:00:00.000Z"_s);
    }
};

ORVANE_TEST_CLASS(MCPToolTests)
#include "MCPToolTests.moc"
