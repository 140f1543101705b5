#include "RoutesFixture.h"
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The folder list with its counts, the attachment list, and the reader of
// modified UTF-7 folder names.
class RESTFoldersAttachmentsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    void store(const QString &id, const QString &account, const QString &folder, bool read, bool trashed = false)
    {
        Message message = routesMessage(id, account, id);
        message.folderPath = folder;
        message.isRead = read;
        message.isTrashed = trashed;
        m_routes->insert(message);
    }

    static QJsonObject folder(const QString &path, qint64 messages, qint64 unread)
    {
        return {{u"path"_s, path}, {u"messageCount"_s, messages}, {u"unreadCount"_s, unread}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
        m_routes->insert(routesAccount(u"other"_s, u"other@example.org"_s, 1));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void init() { m_routes->clearMail(); }

    void foldersAreCountedOverAccountsOrForOne()
    {
        QCOMPARE(jsonArray(m_routes->get(u"/api/folders"_s)), QJsonArray());
        store(u"a1"_s, u"acct"_s, u"INBOX"_s, false);
        store(u"a2"_s, u"acct"_s, u"INBOX"_s, true);
        store(u"b1"_s, u"other"_s, u"INBOX"_s, false);
        store(u"a3"_s, u"acct"_s, u"R&D"_s, false);
        store(u"a4"_s, u"acct"_s, u"Entwürfe"_s, true);
        // Trashed mail counts in the trash the server moved it to and
        // nowhere while its move is on its way; mail without a folder, or
        // with an empty one, has none.
        store(u"a5"_s, u"acct"_s, u"INBOX"_s, false, true);
        store(u"a6"_s, u"acct"_s, u"Gone"_s, false, true);
        store(u"t1"_s, u"acct"_s, u"Trash"_s, false, true);
        store(u"t2"_s, u"acct"_s, u"Trash"_s, true, true);
        store(u"g1"_s, u"other"_s, u"[Gmail]/Trash"_s, true, true);
        store(u"e1"_s, u"acct"_s, QString(), false);
        Message loose = routesMessage(u"a7"_s, u"acct"_s, u"loose"_s);
        loose.folderPath = std::nullopt;
        m_routes->insert(loose);

        // Paths are stored readable and listed as stored.
        QCOMPARE(jsonArray(m_routes->get(u"/api/folders"_s)),
                 (QJsonArray{folder(u"Entwürfe"_s, 1, 0), folder(u"INBOX"_s, 3, 2), folder(u"R&D"_s, 1, 1),
                             folder(u"Trash"_s, 2, 1), folder(u"[Gmail]/Trash"_s, 1, 0)}));
        QCOMPARE(jsonArray(m_routes->get(u"/api/folders?account=other"_s)),
                 (QJsonArray{folder(u"INBOX"_s, 1, 1), folder(u"[Gmail]/Trash"_s, 1, 0)}));
        QCOMPARE(jsonArray(m_routes->get(u"/api/folders?account=nobody"_s)), QJsonArray());
    }

    void attachmentsOfAMessageAreListed()
    {
        m_routes->insert(routesMessage(u"M1"_s, u"acct"_s, u"With"_s));
        m_routes->insert(routesMessage(u"M2"_s, u"acct"_s, u"Without"_s));
        Attachment pdf{.messageID = u"M1"_s, .filename = u"bill.pdf"_s, .mimeType = u"application/pdf"_s,
                       .size = 5'000'000'000};
        awaitTask(DatabaseManager::shared().write([pdf](DatabaseConnection &db) { records::insert(db, pdf); }));

        QCOMPARE(jsonArray(m_routes->get(u"/api/messages/M1/attachments"_s)),
                 (QJsonArray{QJsonObject{{u"id"_s, pdf.id}, {u"filename"_s, u"bill.pdf"_s},
                                         {u"mimeType"_s, u"application/pdf"_s}, {u"size"_s, qint64(5'000'000'000)}}}));
        QCOMPARE(jsonArray(m_routes->get(u"/api/messages/M2/attachments"_s)), QJsonArray());
        const CurlReply missing = m_routes->get(u"/api/messages/X/attachments"_s);
        QCOMPARE(missing.status, 404);
        QCOMPARE(reason(missing), u"Message not found: X"_s);
        // No identifier check: the id is only bound.
        QCOMPARE(reason(m_routes->get(u"/api/messages/a..b/attachments"_s)), u"Message not found: a..b"_s);
    }

    void modifiedUTF7NamesDecode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("plain") << u"INBOX"_s << u"INBOX"_s;
        QTest::newRow("ampersand") << u"A&-B"_s << u"A&B"_s;
        QTest::newRow("umlaut") << u"&AOQ-"_s << u"ä"_s;
        QTest::newRow("cafe") << u"Caf&AOk-"_s << u"Café"_s;
        QTest::newRow("inside") << u"Entw&APw-rfe"_s << u"Entwürfe"_s;
        QTest::newRow("three") << u"&ZeVnLIqe-"_s << u"日本語"_s;
        QTest::newRow("then ASCII") << u"&Jjo-!"_s << u"☺!"_s;
        QTest::newRow("comma") << u"&A,8-"_s << QString(QChar(0x03FF));
        QTest::newRow("one character") << u"&A-"_s << u"&A-"_s;
        QTest::newRow("odd bytes") << u"&AOQA-"_s << u"&AOQA-"_s;
        QTest::newRow("surrogate pair") << u"Smile &2D3eAA-"_s << u"Smile 😀"_s;
        QTest::newRow("lone high surrogate") << u"&2D0-x"_s << u"x"_s;
        QTest::newRow("unclosed run") << u"Notes&AOQ"_s << u"Notes&AOQ"_s;
        QTest::newRow("no encoding") << u"R&D"_s << u"R&D"_s;
    }
    void modifiedUTF7NamesDecode()
    {
        QFETCH(QString, stored);
        QFETCH(QString, decoded);
        QCOMPARE(RESTHandlers::decodeImapModifiedUTF7(stored), decoded);
    }
};

ORVANE_TEST_CLASS(RESTFoldersAttachmentsTests)
#include "RESTFoldersAttachmentsTests.moc"
