/*
 * Runs IMAPProvider against a scripted IMAP server and checks what it returns, what it logs and
 * which commands it sends. Each test first hands start() a script of expected commands and canned
 * replies, then builds a provider on the server's host and port, connects and awaits the call
 * under test. A command pattern in a script is thus a check in itself: it fixes the folder, the
 * UID range and the order in which the provider asks. Tests that look beyond the returned values
 * read the server's transcript or capture the log category. The server is the one piece of state
 * the tests share, and cleanup() stops it between them.
 */
#include "../IMAPIntegration/IMAPTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace orvane::test::fake;
using namespace Qt::StringLiterals;

namespace {
// LogCapture filters on this category, and the tests compare the text of the captured lines, so
// rewording a log message can break them.
const QByteArray kFakeServerCategory = "com.orvane.app.IMAPProvider";

// Builds the ENVELOPE item of a FETCH answer. The argument fills both %1 places, so
// envelope("five") has the subject "five" and the message ID <five@x>. Date and From are fixed,
// and the six NILs stand for sender, reply-to, to, cc, bcc and in-reply-to.
QString envelope(const char *subject)
{
    return QStringLiteral("ENVELOPE (\"Tue, 14 Nov 2023 09:12:45 +0100\" \"%1\" ((\"Anna\" NIL \"anna\" \"example.org\")) "
                          "NIL NIL NIL NIL NIL NIL \"<%1@x>\")")
        .arg(QLatin1String(subject));
}
} // namespace

// What no real server here does: Gmail's labels, and a folder that refuses to
// be opened while the others list fine.
class IMAPProviderFakeServerTests : public QObject {
    Q_OBJECT
    FakeIMAPServer m_server;

    // Builds a provider that is not yet connected. Without an argument it logs in with a password;
    // the token test passes its own method instead.
    std::shared_ptr<IMAPProvider> provider(IMAPProvider::IMAPAuthMethod method =
                                               IMAPProvider::IMAPAuthMethod::withPassword("secret"))
    {
        // Host and port are read here, so start() has to run before this.
        auto imap = std::make_shared<IMAPProvider>(QStringLiteral("acct-g"), m_server.host(), m_server.port(), true,
                                                   QStringLiteral("alice"), method, nullptr);
        // The fake server's certificates come from its own CA, which has to be known before
        // connect() opens the connection.
        imap->setExtraCaCertificates(m_server.caCertificates());
        return imap;
    }

    // Starts the server on the script; if that fails, the server's own error text becomes the
    // test's failure message.
    void start(const QJsonArray &script)
    {
        QString error;
        QVERIFY2(m_server.start(script, &error, true), qPrintable(error));
    }

private Q_SLOTS:
    // Qt Test calls this after each test function, even when a failed check made it return early,
    // so no test has to stop the server itself.
    void cleanup() { m_server.stop(); }

    void gmailLabelsJoinTheFolderLabels()
    {
        // X-GM-EXT-1 in the login answer is what allows the X-GM items in the FETCH; the other
        // scripts leave it out. The search finds 5 and 7, and the FETCH must name them newest
        // first, as 7,5. Only UID 5 is answered with an X-GM-MSGID.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1 X-GM-EXT-1] Logged in\r\n"),
                           expect("A\\d+ EXAMINE \"\\[Gmail\\]/All Mail\""),
                           send("* 2 EXISTS\r\n{tag} OK [READ-ONLY] done\r\n"), expect("A\\d+ UID SEARCH ALL"),
                           send("* SEARCH 5 7\r\n{tag} OK\r\n"),
                           expect("A\\d+ UID FETCH 7,5 \\(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822\\.SIZE INTERNALDATE "
                                  "BODY\\.PEEK\\[TEXT\\]<0\\.512> BODY\\.PEEK\\[HEADER\\.FIELDS \\(REFERENCES\\)\\] X-GM-LABELS X-GM-THRID "
                                  "X-GM-MSGID\\)"),
                           send("* 1 FETCH (UID 5 FLAGS (\\Seen) X-GM-LABELS (\\Inbox \"Client A\") X-GM-MSGID 1278455344230334865 " +
                                envelope("five") +
                                ")\r\n* 2 FETCH (UID 7 FLAGS (\\Flagged) X-GM-LABELS (\\Sent \\Starred) " +
                                envelope("seven") + ")\r\n{tag} OK\r\n"),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        auto imap = provider();
        awaitTask(imap->connect());
        const auto envelopes = awaitTask(imap->fetchMessages(QStringLiteral("[Gmail]/All Mail"), std::nullopt, 10));
        QCOMPARE(envelopes.size(), 2);
        // The system label \Inbox turns into INBOX, while the user's own label keeps its spelling.
        QCOMPARE(envelopes[0].labels, QStringList({"INBOX", "Client A"}));
        // UID 7 carries both the \Flagged flag and the \Starred label, yet STARRED may appear just
        // once.
        QCOMPARE(envelopes[1].labels, QStringList({"STARRED", "SENT"}));
        QCOMPARE(envelopes[0].subject, QStringLiteral("five"));
        QVERIFY(envelopes[0].isRead);
        // Gmail's own id names the message, whatever label its copy lies under.
        QCOMPARE(envelopes[0].copyKey, std::optional<QString>(u"gm:1278455344230334865"_s));
        // No X-GM-MSGID came for UID 7, so its key must still exist but be built from something
        // other than Gmail's id.
        QVERIFY(envelopes[1].copyKey && !envelopes[1].copyKey->startsWith(u"gm:"_s));
        awaitTask(imap->disconnect());
    }

    // A server that announces a 2 GB literal for a part is refused on the
    // announcement; what reaches the caller (and the user) says the message
    // is too large, not that a storage quota was reached.
    void aPartAnnouncedAt2GBIsTooLargeNotOverQuota()
    {
        // 2147483648 is 2^31, one more than a signed 32-bit number can hold. The server then
        // sleeps without sending a byte of the literal, so the error can only come from the
        // announced size.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ SELECT \"INBOX\""),
                           send("* 1 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n* OK [UIDNEXT 8] n\r\n"
                                "{tag} OK [READ-WRITE] done\r\n"),
                           expect("A\\d+ UID FETCH 7 \\(BODY\\.PEEK\\[2\\]\\)"),
                           send("* 1 FETCH (UID 7 BODY[2] {2147483648}\r\n"), QJsonObject{{"sleep", 5}}});
        auto imap = provider();
        awaitTask(imap->connect());
        // The section before the bar is what the server gets to see: "2|base64" is fetched as
        // BODY.PEEK[2].
        const auto error = mailErrorOf(imap->fetchAttachmentData(u"INBOX"_s, u"7"_s, u"2|base64"_s));
        QVERIFY(error);
        // The kind alone does not tell a message that is too large from a full mailbox, which is
        // why the description is checked as well.
        QCOMPARE(error->kind(), MailProviderError::Kind::quotaExceeded);
        QCOMPARE(error->description(), u"The message is too large to download."_s);
        // The refusal leaves the stream in the middle of an answer, where no further command could
        // be matched to its reply. The connection must count as unusable, and the script expects
        // no LOGOUT.
        QVERIFY(!awaitTask(imap->isHealthy()));
    }

    void aRefusedExamineListsTheFolderWithZeroCounts()
    {
        // Four folders are listed but three are opened: Work is \Noselect and gets no EXAMINE. A
        // search for unread mail follows only for INBOX, since Work.Broken refuses to open and
        // Work.Fine reports no messages.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ LIST \"\" \"\\*\""),
                           send("* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\Noselect \\HasChildren) \".\" Work\r\n"
                                "* LIST (\\HasNoChildren) \".\" Work.Broken\r\n* LIST (\\HasNoChildren) \".\" Work.Fine\r\n"
                                "{tag} OK\r\n"),
                           expect("A\\d+ EXAMINE \"INBOX\""), send("* 4 EXISTS\r\n{tag} OK [READ-ONLY] done\r\n"),
                           expect("A\\d+ UID SEARCH UNSEEN"), send("* SEARCH 3 4\r\n{tag} OK\r\n"),
                           expect("A\\d+ EXAMINE \"Work.Broken\""), send("{tag} NO Mailbox is damaged\r\n"),
                           expect("A\\d+ EXAMINE \"Work.Fine\""), send("* 0 EXISTS\r\n{tag} OK [READ-ONLY] done\r\n"),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        auto imap = provider();
        awaitTask(imap->connect());
        // Created after connect(), so that only lines from the listing are captured.
        LogCapture log(kFakeServerCategory);
        const auto folders = awaitTask(imap->listFolders());
        QCOMPARE(folders.size(), 3);
        QCOMPARE(folders[0].fullPath, QStringLiteral("INBOX"));
        // The total is the EXISTS number, 4; the unread count is the number of UIDs the search
        // returned, 3 and 4, hence 2.
        QCOMPARE(folders[0].totalCount, 4);
        QCOMPARE(folders[0].unreadCount, 2);
        QCOMPARE(folders[1].fullPath, QStringLiteral("Work.Broken"));
        // The path is split at the delimiter the server announced, ".": Work.Broken gives the name
        // Broken and the parent Work, although Work itself is not among the returned folders.
        QCOMPARE(folders[1].name, QStringLiteral("Broken"));
        QCOMPARE(folders[1].parentID, QStringLiteral("Work"));
        QCOMPARE(folders[1].totalCount, 0);
        QCOMPARE(folders[2].parentID, QStringLiteral("Work"));
        QStringList errors;
        // Other lines of the category are passed over; what counts is that the one refused folder
        // is reported exactly once.
        for (const QString &line : log.lines()) {
            if (line.startsWith(QStringLiteral("EXAMINE failed for folder ")))
                errors.append(line);
        }
        QCOMPARE(errors.size(), 1);
        // The folder name and the error text are both logged as private values, so the expected
        // line has to wrap them the same way.
        QCOMPARE(errors[0], QStringLiteral("EXAMINE failed for folder '%1' — counts will show 0: %2")
                                .arg(privateValue(QStringLiteral("Work.Broken")),
                                     privateValue(QStringLiteral("Folder 'Work.Broken' not found."))));
        // Served from the cache: nothing more reaches the server.
        QCOMPARE(awaitTask(imap->listFolders()).size(), 3);
        awaitTask(imap->disconnect());
    }

    void aRefusedSearchOrFetchKeepsTheFolderAsItWas()
    {
        // INBOX refuses its UID SEARCH, Work its UID FETCH; Fine goes through.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ LIST \"\" \"\\*\""),
                           send("* LIST () \".\" INBOX\r\n* LIST () \".\" Work\r\n* LIST () \".\" Fine\r\n{tag} OK\r\n"),
                           expect("A\\d+ SELECT \"INBOX\""),
                           send("* 6 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n* OK [UIDNEXT 7] n\r\n{tag} OK [READ-WRITE] done\r\n"),
                           expect("A\\d+ UID SEARCH ALL"), send("{tag} NO Search is not possible now\r\n"),
                           expect("A\\d+ SELECT \"Work\""),
                           send("* 2 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n* OK [UIDNEXT 4] n\r\n{tag} OK [READ-WRITE] done\r\n"),
                           expect("A\\d+ UID SEARCH ALL"), send("* SEARCH 1 3\r\n{tag} OK\r\n"),
                           expect("A\\d+ UID FETCH 2:3 .*"), send("{tag} NO Fetch is not possible now\r\n"),
                           expect("A\\d+ SELECT \"Fine\""),
                           send("* 1 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n* OK [UIDNEXT 2] n\r\n{tag} OK [READ-WRITE] done\r\n"),
                           expect("A\\d+ UID SEARCH ALL"), send("* SEARCH 1\r\n{tag} OK\r\n"),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        // The two refusals must not end the pass: syncDelta() still goes on to the next folder and
        // returns a delta.
        auto imap = provider();
        awaitTask(imap->connect());
        // The token holds, for each folder, the first UID not yet fetched. Work stands at 2 and
        // the server's UIDNEXT is 4, which gives the range 2:3 in the script. Fine stands at 2
        // with UIDNEXT 2, so it has nothing new to fetch.
        const SyncDelta delta = awaitTask(imap->syncDelta(
            SyncToken{QStringLiteral("uid:{\"Fine\":2,\"INBOX\":5,\"Work\":2}"), QDateTime::currentDateTimeUtc()},
            nullptr));
        // Only Fine's UIDs may be used to find deleted mail.
        QCOMPARE(delta.allFolderServerUIDs.keys(), QStringList{QStringLiteral("Fine")});
        // Work's search did list UID 3, but with the FETCH refused nothing of it may show up as a
        // message.
        QVERIFY(delta.newMessages.isEmpty());
        QVERIFY(delta.flagUpdates.isEmpty());
        QVERIFY(delta.nextToken);
        // INBOX and Work keep their old cursors so that the next pass asks again. Had Work moved
        // on to 4, new mail in the range 2:3 would never be fetched.
        QCOMPARE(IMAPProvider::decodeToken(delta.nextToken->value).uidCursors,
                 std::optional<UIDCursorMap>(UIDCursorMap{{"Fine", 2}, {"INBOX", 5}, {"Work", 2}}));
        awaitTask(imap->disconnect());
    }

    // Another client marks an older message read while the pass fetches the
    // new one, and the server reports it in the middle of the answer, with
    // its UID as a UID command's answers may carry it (RFC 3501 6.4.8, 7.4.2):
    // a flag update, not a new message without subject, sender or date.
    void aFlagUpdateInTheMiddleOfTheFetchIsNoNewMessage()
    {
        // The cursor 3 and UIDNEXT 4 give the range 3:3, but the answer also carries UID 1 with
        // nothing except flags. A second FETCH then reads the flags of all three messages.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           expect("A\\d+ LIST \"\" \"\\*\""), send("* LIST () \".\" INBOX\r\n{tag} OK\r\n"),
                           expect("A\\d+ SELECT \"INBOX\""),
                           send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n* OK [UIDNEXT 4] n\r\n{tag} OK [READ-WRITE] done\r\n"),
                           expect("A\\d+ UID SEARCH ALL"), send("* SEARCH 1 2 3\r\n{tag} OK\r\n"),
                           expect("A\\d+ UID FETCH 3:3 .*"),
                           send(u"* 3 FETCH (UID 3 FLAGS () RFC822.SIZE 10 %1)\r\n* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n"
                                u"{tag} OK\r\n"_s.arg(envelope("Third"))),
                           expect("A\\d+ UID FETCH 1:3 \\(UID FLAGS\\)"),
                           send("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n* 2 FETCH (UID 2 FLAGS ())\r\n"
                                "* 3 FETCH (UID 3 FLAGS ())\r\n{tag} OK\r\n"),
                           expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        auto imap = provider();
        awaitTask(imap->connect());
        const SyncDelta delta = awaitTask(
            imap->syncDelta(SyncToken{QStringLiteral("uid:{\"INBOX\":3}"), QDateTime::currentDateTimeUtc()}, nullptr));
        QCOMPARE(delta.newMessages.size(), 1);
        QCOMPARE(delta.newMessages.first().providerUID, u"3"_s);
        QCOMPARE(delta.newMessages.first().subject, std::optional(u"Third"_s));
        QVERIFY(delta.updatedMessages.isEmpty());
        // UID 1 is reported in both answers and still counts once: one update each for UIDs 1, 2
        // and 3.
        QCOMPARE(delta.flagUpdates.size(), 3);
        awaitTask(imap->disconnect());
    }

    // A server that lists far more folders than any mailbox needs, some of
    // them not selectable (attribute case as the server likes it, RFC 3501
    // 7.2.2; \NonExistent implies \Noselect, RFC 9051 7.3.1), a tenth of the
    // rest refusing SELECT: a pass opens INBOX and at most the folder limit,
    // never a folder that cannot be selected, says once that folders were
    // left out, keeps the special folders that came past the cut, and keeps
    // its refusal lines few.
    void aHugeFolderListIsBoundedAndNoselectFoldersAreNeverOpened()
    {
        // With Bulk and INBOX this makes 1202 folders that can be selected; Shelf and Gone come on
        // top and are not counted.
        const int listedFolders = 1200;
        // One answer serves every folder that opens: empty, with UIDNEXT 1, so no pass finds mail
        // to fetch.
        const QString opened = u"* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 1] n\r\n{tag} OK [READ-WRITE] done\r\n"_s;
        // Pairs a command pattern with its reply. The "last" key is written only when set, and
        // only LOGOUT sets it, as nothing follows the BYE.
        auto rule = [](const QString &match, const QJsonArray &reply, bool last = false) {
            QJsonObject object{{u"match"_s, match}, {u"reply"_s, reply}};
            if (last)
                object.insert(u"last"_s, true);
            return object;
        };
        // SELECT "F17" fits both the refusing pattern and the general one, so the refusing rule
        // has to stand first. It catches names whose number ends in 7, one in ten. Bulk and INBOX
        // are listed after all the numbered folders, well past the cut.
        const QJsonArray rules{
            rule(u"A\\d+ LIST \"\" \"\\*\""_s,
                 {send(u"* LIST (\\NoSelect \\HasChildren) \"/\" Shelf\r\n* LIST (\\NonExistent) \"/\" Gone\r\n"_s),
                  QJsonObject{{u"repeat"_s, u"* LIST (\\HasNoChildren) \"/\" F{n}\r\n"_s}, {u"count"_s, listedFolders}},
                  send(u"* LIST (\\HasNoChildren \\Junk) \"/\" Bulk\r\n"_s),
                  send(u"* LIST (\\HasNoChildren) \"/\" INBOX\r\n{tag} OK LIST done\r\n"_s)}),
            rule(u"A\\d+ (SELECT|EXAMINE) \"F\\d*7\""_s, {send(u"{tag} NO Mailbox is locked\r\n"_s)}),
            rule(u"A\\d+ (SELECT|EXAMINE) .*"_s, {send(opened)}),
            rule(u"A\\d+ UID SEARCH .*"_s, {send(u"* SEARCH\r\n{tag} OK\r\n"_s)}),
            rule(u"A\\d+ (CAPABILITY)"_s, {send(u"* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"_s)}),
            rule(u"A\\d+ (NOOP|UID FETCH .*)"_s, {send(u"{tag} OK\r\n"_s)}),
            rule(u"A\\d+ LOGOUT"_s, {send(u"* BYE\r\n{tag} OK\r\n"_s)}, true),
        };
        // After the login the server answers by rule instead of by sequence, since thousands of
        // commands follow.
        start(opening("IMAP4rev1 AUTH=PLAIN")
              + QJsonArray{expect("A\\d+ LOGIN .*"), send("{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"),
                           QJsonObject{{u"answer"_s, rules}}});
        auto imap = provider();
        awaitTask(imap->connect());
        LogCapture log(kFakeServerCategory);

        // Without a token this is a first sync; the second pass continues from the token it
        // returns.
        const SyncDelta first = awaitTask(imap->syncDelta(std::nullopt, nullptr));
        const QString expectedNotice = u"This account has 1202 folders; Orvane syncs and shows only the first 1000."_s;
        QCOMPARE(first.notice, std::optional<QString>(expectedNotice));
        QVERIFY(first.nextToken);
        const SyncDelta second = awaitTask(imap->syncDelta(first.nextToken, nullptr));
        QCOMPARE(second.notice, std::nullopt);
        // Folders past the bound are still on the server: nothing of theirs
        // reads as deleted.
        QVERIFY(second.deletedFolderIDs.isEmpty());
        const QList<MailFolder> shown = awaitTask(imap->listFolders());
        // The listing shown to the user is cut at the same limit as the sync.
        QCOMPARE(shown.size(), qsizetype(IMAPProvider::folderLimit));
        awaitTask(imap->disconnect());

        const QList<QByteArray> transcript = m_server.transcript();
        QVERIFY(!transcript.contains("UNMATCHED"));
        QList<QByteArray> selects;
        qsizetype examines = 0;
        for (const QByteArray &line : transcript) {
            // Drops the tag, so that A12 SELECT "INBOX" is compared as SELECT "INBOX".
            const QByteArray command = line.mid(line.indexOf(' ') + 1);
            if (command.startsWith("SELECT "))
                selects.append(command);
            if (command.startsWith("EXAMINE "))
                ++examines;
            // Checked for each command, not just SELECT, so that no other command may name these
            // two folders either.
            QVERIFY2(!command.contains("\"Shelf\"") && !command.contains("\"Gone\""), line.constData());
        }
        // Two passes with a full set of folders each; a refused SELECT counts too, because it was
        // sent.
        QCOMPARE(selects.size(), 2 * IMAPProvider::folderLimit);
        QCOMPARE(selects.first(), QByteArray("SELECT \"INBOX\""));
        // The junk folder came past the cut and is synced all the same.
        QCOMPARE(selects.count(QByteArray("SELECT \"Bulk\"")), 2);
        // Only listFolders() opens folders with EXAMINE, and it ran once, so the number is that of
        // a single round.
        QCOMPARE(examines, IMAPProvider::folderLimit);

        // The capture spans both passes and the listing, so these counts are totals for all three.
        QStringList limitLines;
        qsizetype refusalLines = 0;
        qsizetype summaries = 0;
        for (const QString &line : log.lines()) {
            if (line.startsWith(u"Server lists "_s))
                limitLines.append(line);
            if (line.contains(u" refused in "_s))
                ++refusalLines;
            if (line.endsWith(u"more refusals of the same kind were not logged"_s))
                ++summaries;
        }
        // One line in all, although the limit applied on each of the three occasions.
        QCOMPARE(limitLines, QStringList{u"Server lists 1202 folders; only the first 1000 are synced"_s});
        // About a hundred SELECTs were refused in each pass.
        QVERIFY2(refusalLines <= 20, qPrintable(QString::number(refusalLines)));
        // Refusals beyond the logged ones must leave a trace, in the form of a closing line that
        // sums them up.
        QVERIFY(summaries >= 1);
    }

    void aFailingTokenSourceEndsTheConnectWithoutAuthenticating()
    {
        // The script has no AUTHENTICATE: the only command it expects after the opening is LOGOUT.
        start(opening("IMAP4rev1 AUTH=XOAUTH2") + QJsonArray{expect("A\\d+ LOGOUT"), send("* BYE\r\n{tag} OK\r\n")});
        // Shared with the token callback, which the provider holds, so that the test can read the
        // count afterwards.
        auto calls = std::make_shared<int>(0);
        auto imap = provider(IMAPProvider::IMAPAuthMethod::oauth2(
            QStringLiteral("alice@example.org"), [calls]() -> orvane::Task<QString> {
                ++*calls;
                throw MailProviderError::tokenRefreshFailed(QStringLiteral("offline"));
                // Never reached, but a co_return is what makes the lambda a coroutine. Without it
                // the exception would leave the call itself instead of coming out of the awaited
                // task.
                co_return QString();
            }));
        LogCapture log(kFakeServerCategory);
        const auto error = mailErrorOf(imap->connect());
        QVERIFY(error);
        QCOMPARE(error->kind(), MailProviderError::Kind::tokenRefreshFailed);
        // The failed token request is not repeated within the same connect().
        QCOMPARE(*calls, 1);
        // connect() may report its error before the server has recorded the LOGOUT, so the size is
        // polled rather than compared once.
        QTRY_COMPARE(m_server.transcript().size(), 2);
        QVERIFY(m_server.transcript().last().endsWith("LOGOUT"));
    }
};

// Q_OBJECT is used in a .cpp file here, so the generated .moc has to be included after the class.
ORVANE_TEST_CLASS(IMAPProviderFakeServerTests)
#include "IMAPProviderFakeServerTests.moc"
