#include "OrvaneCore/Async/Async.h"
#include "../IMAPIntegration/IMAPTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;

namespace {

QByteArray syncMessage(int number)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: mail " + QByteArray::number(number) +
           "\r\nMessage-ID: <m" + QByteArray::number(number) +
           "@x>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\nHello Alice.\r\n";
}

// Records the commands the sync sends, in order, in a short form.
class RecordingSyncConnection : public IMAPConnection {
public:
    RecordingSyncConnection(QString host, quint16 port, ConnectionSecurity tls, std::shared_ptr<QStringList> log)
        : IMAPConnection(std::move(host), port, tls), m_log(std::move(log))
    {
    }
    orvane::Task<FolderListing> listFolders(QString reference, QString pattern, FolderListCut cut) override
    {
        m_log->append(QStringLiteral("LIST"));
        return IMAPConnection::listFolders(reference, pattern, std::move(cut));
    }
    orvane::Task<FolderStatus> selectFolder(QString name) override
    {
        m_log->append(QStringLiteral("SELECT ") + name);
        return IMAPConnection::selectFolder(name);
    }
    orvane::Task<QStringList> search(QString criteria) override
    {
        m_log->append(QStringLiteral("SEARCH ") + criteria);
        return IMAPConnection::search(criteria);
    }
    orvane::Task<QList<IMAPFetchResult>> fetchEnvelopes(QString uidRange, QStringList additionalItems) override
    {
        // The first UID of the set and how many it names.
        const QStringList uids = uidRange.split(u',');
        m_log->append(QStringLiteral("FETCH %1 x%2").arg(uids.first()).arg(uids.size()));
        return IMAPConnection::fetchEnvelopes(uidRange, additionalItems);
    }

private:
    std::shared_ptr<QStringList> m_log;
};

QList<qint64> uidsOf(const QList<MessageEnvelope> &envelopes)
{
    QList<qint64> uids;
    for (const MessageEnvelope &envelope : envelopes)
        uids.append(envelope.providerUID.toLongLong());
    return uids;
}

} // namespace

// The delta sync against a real Dovecot whose account has only INBOX and
// Sent: the exact first token, newest-first pages, new and expunged mail and
// changed flags on later passes, older-mail paging, a folder created later
// and a recreated folder. The cases build on each other's server state and
// run in order. Dovecot keeps mod-sequences (CONDSTORE), so a pass asks only
// for what changed; the class below runs the same cases against a Dovecot
// that does not announce them.
class IMAPProviderSyncDovecotTests : public QObject {
    Q_OBJECT
protected:
    virtual bool condstore() const { return true; }

private:
    DovecotServer m_server;
    std::shared_ptr<IMAPBodyFetchScheduler> m_scheduler;
    std::optional<SyncToken> m_token;

    std::shared_ptr<IMAPProvider> connected(std::shared_ptr<QStringList> log = {})
    {
        auto imap = std::make_shared<IMAPProvider>(QStringLiteral("acct-alice"), m_server.host(),
                                                   m_server.imapsPort(), true, QStringLiteral("alice"),
                                                   IMAPProvider::IMAPAuthMethod::withPassword(
                                                       m_server.password(QStringLiteral("alice"))),
                                                   nullptr);
        imap->setExtraCaCertificates(m_server.caCertificates());
        imap->setScheduler(m_scheduler);
        if (log) {
            imap->setConnectionFactory([log](QString host, quint16 port, ConnectionSecurity tls) {
                return std::make_shared<RecordingSyncConnection>(host, port, tls, log);
            });
        }
        awaitTask(imap->connect());
        return imap;
    }

    // doveadm `command` for alice with `arguments`.
    int doveadm(const QStringList &command, const QStringList &arguments)
    {
        return m_server.doveadm(command + QStringList{QStringLiteral("-u"), QStringLiteral("alice")} + arguments);
    }

    qint64 mailboxStatus(const QString &item, const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"),
                          QStringLiteral("alice"), item, mailbox},
                         {}, &output);
        return output.trimmed().split('=').value(1).toLongLong();
    }
    qint64 uidValidity(const QString &mailbox) { return mailboxStatus(QStringLiteral("uidvalidity"), mailbox); }

    static QList<IMAPFlagState> flagsIn(const SyncDelta &delta, const QString &folder)
    {
        QList<IMAPFlagState> found;
        for (const IMAPFlagState &state : delta.flagUpdates) {
            if (state.folderPath.value_or(QStringLiteral("INBOX")) == folder)
                found.append(state);
        }
        return found;
    }

    // One message, then copies of everything until `count` are there.
    void seed(const QString &mailbox, int count)
    {
        QVERIFY(m_server.deliver(QStringLiteral("alice"), mailbox, syncMessage(1)));
        int have = 1;
        while (have < count) {
            const int more = std::min(have, count - have);
            QCOMPARE(doveadm({QStringLiteral("copy")}, {mailbox, QStringLiteral("mailbox"), mailbox, QStringLiteral("uid"),
                              QStringLiteral("1:%1").arg(more)}),
                     0);
            have += more;
        }
    }

    // With `log`, `sentBeforePage` gets the commands sent by the time each
    // page was handed over.
    SyncDelta sync(QList<SyncDelta> *pages = nullptr, std::shared_ptr<QStringList> log = {},
                   QList<qsizetype> *sentBeforePage = nullptr)
    {
        auto imap = connected(log);
        IMAPProvider::PageHandler onPage;
        if (pages) {
            onPage = [pages, log, sentBeforePage](SyncDelta page) -> orvane::Task<> {
                if (sentBeforePage)
                    sentBeforePage->append(log->size());
                pages->append(std::move(page));
                co_return;
            };
        }
        SyncDelta delta = awaitTask(imap->syncDelta(m_token, onPage));
        awaitTask(imap->disconnect());
        return delta;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QStringList arguments{QStringLiteral("--special-use"), QStringLiteral("Sent")};
        if (!condstore()) {
            arguments += {QStringLiteral("--without-capability"), QStringLiteral("CONDSTORE"),
                          QStringLiteral("--without-capability"), QStringLiteral("QRESYNC")};
        }
        QVERIFY2(m_server.start(&error, arguments), qPrintable(error));
        m_scheduler = std::make_shared<IMAPBodyFetchScheduler>();
        seed(QStringLiteral("INBOX"), 1500);
        seed(QStringLiteral("Sent"), 88);
    }

    void theInitialSyncBringsTheNewestMailFirst()
    {
        QList<SyncDelta> pages;
        auto log = std::make_shared<QStringList>();
        QList<qsizetype> sentBeforePage;
        const SyncDelta delta = sync(&pages, log, &sentBeforePage);

        QVERIFY(delta.nextToken);
        // Where the server keeps mod-sequences, the first pass already
        // records each folder's, so the next asks only for what changed.
        const QString changeState =
            condstore() ? QStringLiteral("|ms:{\"INBOX\":%1,\"Sent\":%2}")
                              .arg(mailboxStatus(QStringLiteral("highestmodseq"), QStringLiteral("INBOX")))
                              .arg(mailboxStatus(QStringLiteral("highestmodseq"), QStringLiteral("Sent")))
                        : QString();
        QCOMPARE(delta.nextToken->value,
                 QStringLiteral("uid:{\"INBOX\":1501,\"Sent\":89}|bf:{\"INBOX\":{\"done\":false,\"low\":501},"
                                "\"Sent\":{\"done\":true,\"low\":1}}|uv:{\"INBOX\":%1,\"Sent\":%2}")
                         .arg(uidValidity(QStringLiteral("INBOX")))
                         .arg(uidValidity(QStringLiteral("Sent")))
                     + changeState);
        for (const MessageEnvelope &envelope : delta.newMessages)
            QCOMPARE(envelope.uidValidity, uidValidity(*envelope.folderPath));
        QVERIFY(delta.hasMore);

        const qsizetype listed = log->indexOf(QStringLiteral("LIST"));
        const QStringList wire = log->mid(listed);
        // A small first set, then sets of 200, newest first; a folder that
        // fits one set comes in one.
        QCOMPARE(wire, QStringList({"LIST", "SELECT INBOX", "SEARCH ALL", "FETCH 1500 x50", "FETCH 1450 x200",
                                    "FETCH 1250 x200", "FETCH 1050 x200", "FETCH 850 x200", "FETCH 650 x150",
                                    "SELECT Sent", "SEARCH ALL", "FETCH 88 x88"}));

        QCOMPARE(pages.size(), 7);
        // Each page is one set, in the order the server answers.
        QList<qint64> first = uidsOf(pages[0].newMessages);
        std::sort(first.begin(), first.end());
        QCOMPARE(first.size(), 50);
        QCOMPARE(first.first(), 1451);
        QCOMPARE(first.last(), 1500);
        QList<qint64> second = uidsOf(pages[1].newMessages);
        std::sort(second.begin(), second.end());
        QCOMPARE(second.size(), 200);
        QCOMPARE(second.first(), 1251);
        QCOMPARE(second.last(), 1450);
        QCOMPARE(pages[5].newMessages.size(), 150);
        QCOMPARE(pages[6].newMessages.first().folderPath, QStringLiteral("Sent"));
        QCOMPARE(pages[6].newMessages.size(), 88);
        // The next set of a folder is on its way while a page is handed
        // over; the last page of a folder waits for nothing more.
        const QList<qsizetype> expectedSent{listed + 5, listed + 6, listed + 7, listed + 8, listed + 9,
                                            listed + 9, listed + 12};
        QCOMPARE(sentBeforePage, expectedSent);

        // The result repeats the pages and says which ones went out already.
        QCOMPARE(delta.newMessages.size(), 1088);
        QCOMPARE(delta.streamedMessageIDs.size(), 1088);
        for (const MessageEnvelope &envelope : delta.newMessages)
            QVERIFY(delta.streamedMessageIDs.contains(envelope.id));
        QVERIFY(delta.allFolderServerUIDs.isEmpty());
        m_token = delta.nextToken;
    }

    void aLaterPassBringsNewMailAndTheServerUIDs()
    {
        QVERIFY(m_token);
        for (int i = 0; i < 5; ++i)
            QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), syncMessage(2000 + i)));
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")}, {QStringLiteral("\\Seen \\Flagged"),
                          QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                          QStringLiteral("1502")}),
                 0);
        // Older mail read and flagged on the server, in INBOX and in Sent.
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")}, {QStringLiteral("\\Seen"),
                          QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                          QStringLiteral("7")}),
                 0);
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")}, {QStringLiteral("\\Flagged"),
                          QStringLiteral("mailbox"), QStringLiteral("Sent"), QStringLiteral("uid"),
                          QStringLiteral("3")}),
                 0);
        QList<SyncDelta> pages;
        const SyncDelta delta = sync(&pages);

        QCOMPARE(uidsOf(delta.newMessages), QList<qint64>({1501, 1502, 1503, 1504, 1505}));
        QCOMPARE(pages.size(), 1);
        QCOMPARE(delta.streamedMessageIDs.size(), 5);
        const MessageEnvelope &flaggedNew = delta.newMessages.at(1);
        QVERIFY(flaggedNew.isRead && flaggedNew.isStarred);
        const QList<IMAPFlagState> inbox = flagsIn(delta, QStringLiteral("INBOX"));
        const QList<IMAPFlagState> sent = flagsIn(delta, QStringLiteral("Sent"));
        const auto find = [](const QList<IMAPFlagState> &states, const char *uid) {
            const auto it = std::find_if(states.cbegin(), states.cend(),
                                         [uid](const IMAPFlagState &s) { return s.providerUID == QLatin1String(uid); });
            return it == states.cend() ? std::optional<IMAPFlagState>() : std::optional(*it);
        };
        QVERIFY(find(inbox, "7") && find(inbox, "7")->isRead && !find(inbox, "7")->isStarred);
        QVERIFY(find(sent, "3") && find(sent, "3")->isStarred);
        // Only what changed where the server keeps mod-sequences; else every
        // INBOX flag every pass, and the other folders' in turn.
        QCOMPARE(inbox.size(), condstore() ? 1 : 1505);
        QCOMPARE(sent.size(), condstore() ? 1 : 88);
        QCOMPARE(delta.allFolderServerUIDs.value(QStringLiteral("INBOX")).size(), 1505);
        QCOMPARE(delta.allFolderServerUIDs.value(QStringLiteral("Sent")).size(), 88);

        const DecodedSyncToken token = IMAPProvider::decodeToken(delta.nextToken->value);
        QCOMPARE(token.uidCursors->value(QStringLiteral("INBOX")), 1506);
        QCOMPARE(token.backfill, IMAPProvider::decodeToken(m_token->value).backfill);
        m_token = delta.nextToken;
    }

    void mailExpungedOnTheServerLeavesTheServerUIDs()
    {
        QCOMPARE(doveadm({QStringLiteral("expunge")}, {QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                          QStringLiteral("uid"), QStringLiteral("1504:1505")}),
                 0);
        const SyncDelta delta = sync();
        QVERIFY(delta.newMessages.isEmpty());
        const QSet<QString> inbox = delta.allFolderServerUIDs.value(QStringLiteral("INBOX"));
        QCOMPARE(inbox.size(), 1503);
        QVERIFY(!inbox.contains(QStringLiteral("1504")) && !inbox.contains(QStringLiteral("1505")));
        m_token = delta.nextToken;

        // A pass with nothing changed on the server writes the same token.
        const SyncDelta quiet = sync();
        QCOMPARE(quiet.nextToken->value, m_token->value);
        QVERIFY(quiet.newMessages.isEmpty());
        QCOMPARE(quiet.flagUpdates.isEmpty(), condstore());
    }

    void olderMailComesInPages()
    {
        auto imap = connected();
        const QList<MessageEnvelope> page = awaitTask(imap->fetchOlderBatch(QStringLiteral("INBOX"), 501, 200));
        QList<qint64> uids = uidsOf(page);
        std::sort(uids.begin(), uids.end());
        QCOMPARE(uids.size(), 200);
        QCOMPARE(uids.first(), 301);
        QCOMPARE(uids.last(), 500);
        QCOMPARE(page.first().folderPath, QStringLiteral("INBOX"));
        QCOMPARE(awaitTask(imap->fetchOlderBatch(QStringLiteral("INBOX"), 4, 200)).size(), 3);
        QVERIFY(awaitTask(imap->fetchOlderBatch(QStringLiteral("INBOX"), 1, 200)).isEmpty());
        QVERIFY(awaitTask(imap->fetchOlderBatch(QStringLiteral("INBOX"), 501, 0)).isEmpty());
        awaitTask(imap->disconnect());
        QCOMPARE(mailErrorOf(imap->fetchOlderBatch(QStringLiteral("INBOX"), 1, 200))->kind(),
                 MailProviderError::Kind::notConnected);
    }

    void aFolderCreatedLaterAndThenRecreatedIsSyncedAfresh()
    {
        const QString folder = QStringLiteral("Later");
        QCOMPARE(doveadm({QStringLiteral("mailbox"), QStringLiteral("create")}, {folder}), 0);
        seed(folder, 3);

        // First seen after the initial sync: its newest mail comes in the
        // same pass, as mail that was already there rather than new mail,
        // and paging has none of it left.
        SyncDelta delta = sync();
        QVERIFY(delta.newMessages.isEmpty());
        QList<qint64> older = uidsOf(delta.olderMessages);
        std::sort(older.begin(), older.end());
        QCOMPARE(older, QList<qint64>({1, 2, 3}));
        QCOMPARE(delta.allFolderServerUIDs.value(folder), (QSet<QString>{"1", "2", "3"}));
        DecodedSyncToken token = IMAPProvider::decodeToken(delta.nextToken->value);
        QCOMPARE(token.backfill->value(folder), (BackfillState{1, true}));
        QCOMPARE(token.uidCursors->value(folder), 4);
        m_token = delta.nextToken;

        const qint64 before = uidValidity(folder);
        QCOMPARE(doveadm({QStringLiteral("mailbox"), QStringLiteral("delete")}, {folder}), 0);
        QCOMPARE(doveadm({QStringLiteral("mailbox"), QStringLiteral("create")}, {folder}), 0);
        QVERIFY(m_server.deliver(QStringLiteral("alice"), folder, syncMessage(3000)));
        QVERIFY(m_server.deliver(QStringLiteral("alice"), folder, syncMessage(3001)));
        QVERIFY(uidValidity(folder) != before);

        // Renumbered: its newest mail again, under ids of their own, and
        // only those UIDs stay known; the consumer hears first (a page of
        // its own) that the folder's stored UIDs name other messages now.
        QList<SyncDelta> pages;
        delta = sync(&pages);
        QList<qint64> fresh = uidsOf(delta.newMessages);
        std::sort(fresh.begin(), fresh.end());
        QCOMPARE(fresh, QList<qint64>({1, 2}));
        for (const MessageEnvelope &envelope : delta.newMessages) {
            QCOMPARE(envelope.uidValidity, uidValidity(folder));
            QVERIFY(envelope.id != IMAPProvider::messageIdentity("acct-alice", folder, envelope.providerUID, before));
        }
        QCOMPARE(delta.allFolderServerUIDs.value(folder), (QSet<QString>{"1", "2"}));
        QCOMPARE(delta.renumberedFolders, QSet<QString>{folder});
        QCOMPARE(delta.folderValidity.value(folder), uidValidity(folder));
        QVERIFY(!pages.isEmpty());
        QCOMPARE(pages.first().renumberedFolders, QSet<QString>{folder});
        QVERIFY(pages.first().newMessages.isEmpty());
        token = IMAPProvider::decodeToken(delta.nextToken->value);
        QCOMPARE(token.uidCursors->value(folder), 3);
        QCOMPARE(token.uidValidity->value(folder), uidValidity(folder));
        QCOMPARE(token.backfill->value(folder), (BackfillState{1, true}));
        QCOMPARE(token.uidCursors->value(QStringLiteral("INBOX")), 1506);
        m_token = delta.nextToken;
    }

    void anOlderCondstoreTokenGoesOnFromItsCursors()
    {
        // A token of the older "cs:" form: its UIDNEXTs are the cursors, its
        // mod-sequence each folder's; nothing is fetched again as new.
        const DecodedSyncToken current = IMAPProvider::decodeToken(m_token->value);
        m_token = SyncToken{QStringLiteral("cs:1|un:%1").arg(IMAPProvider::encodeToken(*current.uidCursors).mid(4)),
                            QDateTime::currentDateTimeUtc()};
        SyncDelta delta = sync();
        QVERIFY(delta.newMessages.isEmpty());
        QVERIFY(delta.nextToken->value.startsWith(QLatin1String("uid:")));
        QCOMPARE(IMAPProvider::decodeToken(delta.nextToken->value).uidCursors, current.uidCursors);
        QCOMPARE(IMAPProvider::decodeToken(delta.nextToken->value).modSeq.has_value(), condstore());
        m_token = delta.nextToken;

        // New mail is new, a flag change elsewhere a flag update there.
        QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), syncMessage(4000)));
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")},
                         {QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), QStringLiteral("Sent"),
                          QStringLiteral("uid"), QStringLiteral("5")}),
                 0);
        QList<SyncDelta> pages;
        delta = sync(&pages);
        QCOMPARE(uidsOf(delta.newMessages), QList<qint64>({1506}));
        QVERIFY(delta.updatedMessages.isEmpty());
        if (condstore()) {
            const QList<IMAPFlagState> sent = flagsIn(delta, QStringLiteral("Sent"));
            QCOMPARE(sent.size(), 1);
            QVERIFY(sent.first().providerUID == QLatin1String("5") && sent.first().isStarred);
        }
        QVERIFY(!delta.hasMore);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(delta.streamedMessageIDs, QSet<QString>{delta.newMessages[0].id});
        QCOMPARE(IMAPProvider::decodeToken(delta.nextToken->value).uidCursors->value(QStringLiteral("INBOX")), 1507);
        m_token = delta.nextToken;
    }

    // A token of the older "cs:" form without UIDNEXTs has no cursors to go
    // on from, so its pass reads every folder afresh; the rows the earlier
    // sync stored still hear which of their messages left the server and
    // the flags of all of them, beyond the window of newest mail too.
    void aBareCondstoreTokenStillBringsExpungesAndFlags()
    {
        const QString folder = QStringLiteral("Bare");
        QCOMPARE(doveadm({QStringLiteral("mailbox"), QStringLiteral("create")}, {folder}), 0);
        seed(folder, 3);
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")},
                         {QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                          QStringLiteral("2")}),
                 0);
        QCOMPARE(doveadm({QStringLiteral("expunge")}, {QStringLiteral("mailbox"), folder, QStringLiteral("uid"),
                                                      QStringLiteral("3")}),
                 0);
        const qint64 inbox = mailboxStatus(QStringLiteral("messages"), QStringLiteral("INBOX"));
        const std::optional<SyncToken> kept = m_token;
        m_token = SyncToken{QStringLiteral("cs:4711"), QDateTime::currentDateTimeUtc()};
        const SyncDelta delta = sync();
        m_token = kept;
        QCOMPARE(doveadm({QStringLiteral("mailbox"), QStringLiteral("delete")}, {folder}), 0);

        QCOMPARE(delta.allFolderServerUIDs.value(folder), (QSet<QString>{"1", "2"}));
        QCOMPARE(delta.allFolderServerUIDs.value(QStringLiteral("INBOX")).size(), inbox);
        const QList<IMAPFlagState> flagged = flagsIn(delta, folder);
        QCOMPARE(flagged.size(), 2);
        QVERIFY(std::any_of(flagged.cbegin(), flagged.cend(), [](const IMAPFlagState &state) {
            return state.providerUID == QLatin1String("2") && state.isStarred;
        }));
        QCOMPARE(flagsIn(delta, QStringLiteral("INBOX")).size(), inbox);
        QVERIFY(inbox > AppConstants::Limits::initialSyncMessageLimit);
    }

    // Flags changed in every folder reach the passes of one engine within a
    // bounded number of them: at once where the server keeps mod-sequences,
    // else as each folder's turn to be read whole comes round.
    void flagsChangedInEveryFolderComeWithinAFewPasses()
    {
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("add")},
                         {QStringLiteral("\\Seen"), QStringLiteral("mailbox"), QStringLiteral("Later"),
                          QStringLiteral("uid"), QStringLiteral("1")}),
                 0);
        QCOMPARE(doveadm({QStringLiteral("flags"), QStringLiteral("remove")},
                         {QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), QStringLiteral("Sent"),
                          QStringLiteral("uid"), QStringLiteral("5")}),
                 0);
        auto imap = connected();
        std::optional<IMAPFlagState> later;
        std::optional<IMAPFlagState> sent;
        int passes = 0;
        while ((!later || !sent) && passes < 3) {
            const SyncDelta delta = awaitTask(imap->syncDelta(m_token, nullptr));
            m_token = delta.nextToken;
            ++passes;
            for (const IMAPFlagState &state : delta.flagUpdates) {
                if (state.folderPath == QLatin1String("Later") && state.providerUID == QLatin1String("1"))
                    later = state;
                if (state.folderPath == QLatin1String("Sent") && state.providerUID == QLatin1String("5"))
                    sent = state;
            }
        }
        awaitTask(imap->disconnect());
        QVERIFY(later && later->isRead);
        QVERIFY(sent && !sent->isStarred);
        QCOMPARE(passes, condstore() ? 1 : 2);
    }
};

ORVANE_TEST_CLASS(IMAPProviderSyncDovecotTests)

// The same against a Dovecot that announces no CONDSTORE (nor QRESYNC).
class IMAPProviderSyncWithoutModSeqDovecotTests : public IMAPProviderSyncDovecotTests {
    Q_OBJECT
protected:
    bool condstore() const override { return false; }
};

ORVANE_TEST_CLASS(IMAPProviderSyncWithoutModSeqDovecotTests)
#include "IMAPProviderSyncDovecotTests.moc"
