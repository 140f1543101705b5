#include "OrvaneCore/Async/Async.h"
#include "../IMAPIntegration/IMAPTestSupport.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

using Kind = MailProviderError::Kind;
const QByteArray kProviderCategory = "com.orvane.app.IMAPProvider";

QByteArray message(const QByteArray &subject, const QByteArray &messageID)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: " +
           messageID + "\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\nHello Alice, this is the body of " + subject +
           ".\r\n";
}

IMAPProvider::Timing fastTiming()
{
    IMAPProvider::Timing timing;
    timing.retryDelay = 10ms;
    timing.idleBackoffUnit = 1ms;
    return timing;
}

std::optional<MailProviderError> mailErrorOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MailProviderError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

// Records the size of every UID set it is asked to delete.
class RecordingConnection : public IMAPConnection {
public:
    RecordingConnection(QString host, quint16 port, ConnectionSecurity tls, std::shared_ptr<QList<qsizetype>> chunks)
        : IMAPConnection(std::move(host), port, tls), m_chunks(std::move(chunks))
    {
    }
    orvane::Task<> deleteMessages(QString uids) override
    {
        m_chunks->append(uids.split(u',').size());
        return IMAPConnection::deleteMessages(uids);
    }

private:
    std::shared_ptr<QList<qsizetype>> m_chunks;
};

// Records every folder it is asked to SELECT, in order.
class SelectRecordingConnection : public IMAPConnection {
public:
    SelectRecordingConnection(QString host, quint16 port, ConnectionSecurity tls, std::shared_ptr<QStringList> selected)
        : IMAPConnection(std::move(host), port, tls), m_selected(std::move(selected))
    {
    }
    orvane::Task<FolderStatus> selectFolder(QString name) override
    {
        m_selected->append(name);
        if (beforeSelect)
            std::exchange(beforeSelect, nullptr)();
        return IMAPConnection::selectFolder(std::move(name));
    }
    // Run once, before the next SELECT is sent.
    inline static std::function<void()> beforeSelect;

private:
    std::shared_ptr<QStringList> m_selected;
};

} // namespace

// The provider against a real Dovecot: connect rules, folders, fetches on
// their own connections, flags and moves seen from outside with doveadm,
// IDLE woken by doveadm save, and the sent-message lookup.
class IMAPProviderDovecotTests : public QObject {
    Q_OBJECT
    DovecotServer m_server;
    QString m_folder;
    std::shared_ptr<IMAPBodyFetchScheduler> m_scheduler;

    std::shared_ptr<IMAPProvider> provider(const QString &password = QString(), DovecotServer *server = nullptr)
    {
        DovecotServer &target = server ? *server : m_server;
        auto imap = std::make_shared<IMAPProvider>(
            QStringLiteral("acct-alice"), target.host(), target.imapsPort(), true, QStringLiteral("alice"),
            IMAPProvider::IMAPAuthMethod::withPassword(password.isNull() ? target.password("alice") : password),
            nullptr);
        imap->setExtraCaCertificates(target.caCertificates());
        imap->setTiming(fastTiming());
        imap->setScheduler(m_scheduler);
        return imap;
    }

    std::shared_ptr<IMAPProvider> connected()
    {
        auto imap = provider();
        awaitTask(imap->connect());
        return imap;
    }

    QByteArray doveadmFetch(const QString &fields, const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), QStringLiteral("alice"), fields,
                          QStringLiteral("mailbox"), mailbox, QStringLiteral("all")},
                         {}, &output);
        return output;
    }

    int mailboxCount(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"),
                          QStringLiteral("alice"), QStringLiteral("messages"), mailbox},
                         {}, &output);
        return output.trimmed().split('=').value(1).toInt();
    }

    void createMailbox(const QString &name)
    {
        QCOMPARE(m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                                   QStringLiteral("alice"), name}),
                 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init()
    {
        m_scheduler = std::make_shared<IMAPBodyFetchScheduler>();
        m_folder = QStringLiteral("p_") + QLatin1String(QTest::currentTestFunction());
        createMailbox(m_folder);
        QVERIFY(m_server.deliver("alice", m_folder, message("first", "<one@x>")));
        QVERIFY(m_server.deliver("alice", m_folder, message("second", "<two@x>")));
        QVERIFY(m_server.deliver("alice", m_folder, message("third", "<three@x>")));
    }

    void retriesAnUnreachableServerThreeTimes()
    {
        auto imap = std::make_shared<IMAPProvider>(QStringLiteral("acct-x"), QStringLiteral("127.0.0.1"), closedLoopbackPort(),
                                                   true, QStringLiteral("alice"),
                                                   IMAPProvider::IMAPAuthMethod::withPassword("pw"), nullptr);
        imap->setTiming(fastTiming());
        LogCapture log(kProviderCategory);
        const auto error = mailErrorOf(imap->connect());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::connectionFailed);
        const QStringList failures = linesStartingWith(log.lines(), QStringLiteral("IMAP connect attempt "));
        QCOMPARE(failures.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(failures[i].startsWith(QStringLiteral("IMAP connect attempt %1/3 failed (transient: true): ")
                                                .arg(i + 1)),
                     qPrintable(failures[i]));
        }
        QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Connecting IMAP account acct-x")).size(), 3);
        QVERIFY(!imap->isConnected());
        // The host is personal data: neither the connect lines nor the
        // failures' sentences show it.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("127.0.0.1")), qPrintable(line));

        // A disconnect during the pause between attempts ends the connect.
        IMAPProvider::Timing slow = fastTiming();
        slow.retryDelay = 60s;
        imap->setTiming(slow);
        auto outcome = std::make_shared<QString>();
        orvane::detach([](std::shared_ptr<IMAPProvider> p, std::shared_ptr<QString> out) -> orvane::Task<> {
            try {
                co_await p->connect();
                *out = QStringLiteral("connected");
            } catch (const CancellationError &) {
                *out = QStringLiteral("cancelled");
            } catch (...) {
                *out = QStringLiteral("failed");
            }
        }(imap, outcome), QStringLiteral("test task"));
        QTRY_COMPARE(linesStartingWith(log.lines(), QStringLiteral("IMAP connect attempt ")).size(), 4);
        awaitTask(imap->disconnect());
        QTRY_COMPARE(*outcome, QStringLiteral("cancelled"));
        QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("IMAP connect attempt ")).size(), 4);
    }

    void refusesAWrongPasswordAfterOneAttempt()
    {
        auto imap = provider(QStringLiteral("not-the-password"));
        const qsizetype auditBefore = SecurityAuditLog::shared().recentEntries(SecurityAuditLog::bufferLimit).size();
        LogCapture log(kProviderCategory);
        const auto error = mailErrorOf(imap->connect());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::authenticationRequired);
        const QStringList failures = linesStartingWith(log.lines(), QStringLiteral("IMAP connect attempt "));
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures[0].startsWith(QStringLiteral("IMAP connect attempt 1/3 failed (transient: false): ")));
        const auto entries = SecurityAuditLog::shared().recentEntries(SecurityAuditLog::bufferLimit);
        QVERIFY(entries.size() > auditBefore);
        QCOMPARE(entries.first().detail, QStringLiteral("IMAP LOGIN failed for alice"));
        QVERIFY(!awaitTask(imap->isHealthy()));
        QCOMPARE(mailErrorOf(imap->listFolders())->kind(), Kind::notConnected);
    }

    void connectsReportsHealthAndTearsDown()
    {
        auto imap = connected();
        QVERIFY(imap->isConnected());
        QVERIFY(awaitTask(imap->isHealthy()));
        awaitTask(imap->disconnect());
        awaitTask(imap->disconnect());
        QVERIFY(!imap->isConnected());
        QVERIFY(!awaitTask(imap->isHealthy()));
        QCOMPARE(mailErrorOf(imap->sendMessage(ComposeDraft{}))->description(),
                 QStringLiteral("Send failed: No SMTP provider configured for IMAP account acct-alice"));
        QCOMPARE(mailErrorOf(imap->syncDelta(std::nullopt))->kind(), Kind::notConnected);
    }

    void sendsThroughItsSMTPProviderWithoutTheIMAPSide()
    {
        SmtpServer smtp;
        QString error;
        QVERIFY2(smtp.start(&error), qPrintable(error));
        auto submission = SMTPProvider::create(smtp.host(), smtp.port(), false,
                                               SMTPAuthMethod::plain(smtp.user(), smtp.password()));
        submission->setExtraCaCertificates(smtp.caCertificates());
        auto imap = std::make_shared<IMAPProvider>(QStringLiteral("acct-alice"), m_server.host(), m_server.imapsPort(),
                                                   true, QStringLiteral("alice"),
                                                   IMAPProvider::IMAPAuthMethod::withPassword("unused"), submission);
        ComposeDraft draft;
        draft.from = {QStringLiteral("alice@example.com"), std::nullopt};
        draft.to = {{QStringLiteral("bob@example.org"), std::nullopt}};
        draft.subject = QStringLiteral("through the provider");
        draft.textBody = QStringLiteral("Hello Bob.");
        const QString messageID = awaitTask(imap->sendMessage(draft));
        QVERIFY(!imap->isConnected());
        QTRY_COMPARE(smtp.receivedMessages().size(), 1);
        QVERIFY(smtp.receivedMessages().first().contains(messageID.toUtf8()));
        awaitTask(submission->disconnect());
    }

    void listsAndChangesFoldersWithTheServersDelimiter()
    {
        auto imap = connected();
        const QList<MailFolder> folders = awaitTask(imap->listFolders());
        auto find = [&](const QList<MailFolder> &list, const QString &path) -> std::optional<MailFolder> {
            for (const MailFolder &folder : list) {
                if (folder.fullPath == path)
                    return folder;
            }
            return std::nullopt;
        };
        QVERIFY(find(folders, "INBOX")->role == MailFolder::FolderRole::inbox);
        QVERIFY(find(folders, "Sent")->role == MailFolder::FolderRole::sent);
        const auto mine = find(folders, m_folder);
        QVERIFY(mine);
        QCOMPARE(mine->totalCount, 3);
        QCOMPARE(mine->unreadCount, 3);
        QCOMPARE(mine->delimiter, QStringLiteral("."));

        // Served from the cache until it is invalidated.
        createMailbox(m_folder + QStringLiteral(".later"));
        QVERIFY(!find(awaitTask(imap->listFolders()), m_folder + QStringLiteral(".later")));

        // Created under its parent with the server's delimiter, not "/".
        // Through the interface, as the folder operations call it.
        MailProvider &mail = *imap;
        const MailFolder created = awaitTask(mail.createFolder(QStringLiteral("Projects"), m_folder));
        QCOMPARE(created.fullPath, m_folder + QStringLiteral(".Projects"));
        QCOMPARE(created.delimiter, QStringLiteral("."));
        QCOMPARE(created.parentID, m_folder);
        const QList<MailFolder> after = awaitTask(imap->listFolders());
        QVERIFY(find(after, m_folder + QStringLiteral(".later")));
        QCOMPARE(find(after, created.fullPath)->parentID, m_folder);

        const MailFolder renamed = awaitTask(mail.renameFolder(created, QStringLiteral("Clients")));
        QCOMPARE(renamed.fullPath, m_folder + QStringLiteral(".Clients"));
        QCOMPARE(renamed.parentID, m_folder);
        awaitTask(mail.deleteFolder(renamed));
        QVERIFY(!find(awaitTask(imap->listFolders()), renamed.fullPath));
        QCOMPARE(mailErrorOf(imap->deleteFolder(renamed))->kind(), Kind::serverError);
    }

    void fetchesEnvelopesAndBodiesOnFetchConnectionsOfTheirOwn()
    {
        for (int i = 0; i < 4; ++i)
            QVERIFY(m_server.deliver("alice", m_folder, message("more " + QByteArray::number(i), "<more@x>")));
        auto imap = connected();
        const QList<MessageEnvelope> envelopes = awaitTask(imap->fetchMessages(m_folder, std::nullopt, 5));
        QCOMPARE(envelopes.size(), 5);
        QStringList uids;
        for (const MessageEnvelope &envelope : envelopes) {
            uids.append(envelope.providerUID);
            QVERIFY(envelope.uidValidity != 0);
            QCOMPARE(envelope.id, IMAPProvider::messageIdentity("acct-alice", m_folder, envelope.providerUID,
                                                                envelope.uidValidity));
            QCOMPARE(envelope.folderPath, m_folder);
            QVERIFY(envelope.snippet && envelope.snippet->startsWith(QStringLiteral("Hello Alice")));
        }
        QVERIFY(!uids.contains(QStringLiteral("1")) && !uids.contains(QStringLiteral("2")));

        // Seven fetches at once: never more than three leases, nor three lent
        // connections, for the account.
        auto results = std::make_shared<QList<MessageBody>>();
        qsizetype mostLent = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&]() {
            mostLent = std::max(mostLent, imap->activeFetchConnectionCount());
            QVERIFY(m_scheduler->activeConnectionCount("acct-alice") <= 3);
        });
        sampler.start(0);
        for (int uid = 1; uid <= 7; ++uid) {
            orvane::detach([](std::shared_ptr<IMAPProvider> p, QString id, QString folder,
               std::shared_ptr<QList<MessageBody>> out) -> orvane::Task<> {
                out->append(co_await p->fetchMessageBody(id, folder));
            }(imap, QString::number(uid), m_folder, results), QStringLiteral("test task"));
        }
        QTRY_COMPARE(results->size(), 7);
        sampler.stop();
        QVERIFY(mostLent >= 1 && mostLent <= 3);
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);
        QCOMPARE(imap->activeFetchConnectionCount(), 0);
        QVERIFY(imap->idleFetchConnectionCount() <= 3);
        QStringList subjects;
        for (const MessageBody &body : *results)
            subjects.append(body.headers.value(QStringLiteral("subject")));
        QVERIFY(subjects.contains(QStringLiteral("second")));

        // By Message-ID: the body carries the UID found.
        const MessageBody byHeader =
            awaitTask(imap->fetchMessageBody(QString(), m_folder, QStringLiteral("<three@x>")));
        QCOMPARE(byHeader.messageID, QStringLiteral("3"));
        QCOMPARE(mailErrorOf(imap->fetchMessageBody(QStringLiteral("999"), m_folder, QStringLiteral("<three@x>")))
                     ->kind(),
                 Kind::messageNotFound);
        QCOMPARE(mailErrorOf(imap->fetchMessageBody(QString(), m_folder, QStringLiteral("<nobody@x>")))->id(),
                 QStringLiteral("<nobody@x>"));
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);

        // A failed fetch returns its connection only when it ended cleanly:
        // a tagged NO leaves it usable, a dead socket does not.
        const qsizetype pooled = imap->idleFetchConnectionCount();
        QVERIFY(pooled >= 1);
        QCOMPARE(mailErrorOf(imap->fetchMessageBody(QStringLiteral("1"), QStringLiteral("no-such-folder")))->kind(),
                 Kind::folderNotFound);
        QCOMPARE(imap->activeFetchConnectionCount(), 0);
        QCOMPARE(imap->idleFetchConnectionCount(), pooled);
        // The server ends the sessions before the fetch starts, so the pooled
        // connection it takes is dead however late the server's signal lands.
        QVERIFY(m_server.kickAndAwaitGone(QStringLiteral("alice")));
        QVERIFY(mailErrorOf(imap->fetchMessageBody(QStringLiteral("1"), m_folder)));
        QCOMPARE(imap->activeFetchConnectionCount(), 0);
        QCOMPARE(imap->idleFetchConnectionCount(), pooled - 1);
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);
    }

    // The attachment mark of a new message's envelope, which the rules and
    // the list read before any body is fetched, is the one its stored body
    // gives: files, forwarded mail, signatures and inline images count as
    // the MIME parser counts them, the bodies themselves and the text that
    // stands in for one do not.
    void anEnvelopeIsMarkedWithAttachmentsAsItsBodyWillBe()
    {
        const auto mail = [](const QByteArray &id, const QByteArray &type, const QByteArray &body) {
            return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + id + "\r\nMessage-ID: <" +
                   id + "@x>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
                   "\r\n\r\n" + body;
        };
        const QByteArray text = "Content-Type: text/plain\r\n\r\nHello Alice.\r\n";
        const QByteArray html = "Content-Type: text/html\r\n\r\n<p>Hello <img src=\"cid:logo@x\"></p>\r\n";
        const struct {
            QByteArray id;
            QByteArray message;
            bool expected;
        } cases[] = {
            {"pdf", mail("pdf", "multipart/mixed; boundary=b",
                         "--b\r\n" + text + "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
                         "Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64"
                         "\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n"), true},
            {"plain", mail("plain", "text/plain", "Hello Alice.\r\n"), false},
            {"alternative", mail("alternative", "multipart/alternative; boundary=b",
                                 "--b\r\n" + text + "--b\r\n" + html + "--b--\r\n"), false},
            {"inline-image", mail("inline-image", "multipart/related; boundary=b",
                                  "--b\r\n" + html + "--b\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
                                  "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                  "iVBORw0KGgo=\r\n--b--\r\n"), true},
            {"smime-signed", mail("smime-signed", "multipart/signed; protocol=\"application/pkcs7-signature\"; "
                                  "micalg=sha-256; boundary=b",
                                  "--b\r\n" + text + "--b\r\nContent-Type: application/pkcs7-signature; "
                                  "name=smime.p7s\r\nContent-Disposition: attachment; filename=smime.p7s\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIA=\r\n--b--\r\n"), true},
            {"pgp-signed", mail("pgp-signed", "multipart/signed; protocol=\"application/pgp-signature\"; "
                                "micalg=pgp-sha256; boundary=b",
                                "--b\r\n" + text + "--b\r\nContent-Type: application/pgp-signature; "
                                "name=signature.asc\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\n\r\niQEz\r\n"
                                "-----END PGP SIGNATURE-----\r\n--b--\r\n"), true},
            {"pgp-encrypted", mail("pgp-encrypted", "multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
                                   "boundary=b",
                                   "--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--b\r\n"
                                   "Content-Type: application/octet-stream\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n"
                                   "\r\nhQEM\r\n-----END PGP MESSAGE-----\r\n--b--\r\n"), false},
            {"forward", mail("forward", "multipart/mixed; boundary=b",
                             "--b\r\n" + text + "--b\r\nContent-Type: message/rfc822\r\n\r\n"
                             "From: Bob <bob@example.org>\r\nSubject: Minutes\r\nContent-Type: multipart/mixed; "
                             "boundary=c\r\n\r\n--c\r\n" + text + "--c--\r\n--b--\r\n"), true},
            {"notes", mail("notes", "text/plain; name=notes.txt\r\nContent-Disposition: inline; filename=notes.txt",
                           "The notes.\r\n"), false},
            {"named-text", mail("named-text", "multipart/mixed; boundary=b",
                                "--b\r\n" + text + "--b\r\nContent-Type: text/plain; name=notes.txt\r\n"
                                "Content-Disposition: inline; filename=notes.txt\r\n\r\nThe notes.\r\n--b--\r\n"),
             true},
            {"second-text", mail("second-text", "multipart/mixed; boundary=b",
                                 "--b\r\n" + text + "--b\r\n" + text + "--b--\r\n"), true},
            {"bare-pdf", mail("bare-pdf", "application/pdf", "%PDF-1.4\r\n"), true},
            {"bare-text", mail("bare-text", "multipart/mixed; boundary=b",
                               "--b\r\nContent-Type: text\r\n\r\nHello Alice.\r\n--b--\r\n"), false},
            {"digest", mail("digest", "multipart/digest; boundary=b",
                            "--b\r\n\r\nFrom: Bob <bob@example.org>\r\nSubject: Minutes\r\n\r\nHi.\r\n--b--\r\n"),
             true},
        };
        for (const auto &one : cases)
            QVERIFY(m_server.deliver("alice", m_folder, one.message));
        auto imap = connected();
        const QList<MessageEnvelope> envelopes = awaitTask(imap->fetchMessages(m_folder, std::nullopt, 50));
        for (const auto &one : cases) {
            const QString header = QStringLiteral("<%1@x>").arg(QString::fromLatin1(one.id));
            const auto it = std::find_if(envelopes.cbegin(), envelopes.cend(), [&](const MessageEnvelope &envelope) {
                return envelope.messageIDHeader == header;
            });
            QVERIFY2(it != envelopes.cend(), one.id.constData());
            const MessageBody body = awaitTask(imap->fetchMessageBody(it->providerUID, m_folder));
            QVERIFY2(!body.attachments.isEmpty() == one.expected, one.id.constData());
            QVERIFY2(it->hasAttachments == one.expected, one.id.constData());
        }
        awaitTask(imap->disconnect());
    }

    // A subject that spells out FETCH items is data: the UID, the size and
    // the body preview are the server's items, read by name.
    void aSubjectSpellingOutItemsChangesNothing()
    {
        const QByteArray subject = "Re: UID 7 RFC822.SIZE 1 BODY[TEXT]<0> {60} FLAGS (\\Seen)";
        const QByteArray raw = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
            "\r\nMessage-ID: <items@x>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\n"
            "Hello Alice, the minutes of the meeting follow.\r\n";
        QVERIFY(m_server.deliver("alice", m_folder, raw));
        auto imap = connected();
        const QList<MessageEnvelope> envelopes = awaitTask(imap->fetchMessages(m_folder, std::nullopt, 10));
        QCOMPARE(envelopes.size(), 4);
        const auto it = std::find_if(envelopes.cbegin(), envelopes.cend(), [](const MessageEnvelope &envelope) {
            return envelope.messageIDHeader == QStringLiteral("<items@x>");
        });
        QVERIFY(it != envelopes.cend());
        QCOMPARE(it->subject, QString::fromUtf8(subject));
        QCOMPARE(it->providerUID, QStringLiteral("4"));
        QCOMPARE(it->id, IMAPProvider::messageIdentity("acct-alice", m_folder, QStringLiteral("4"), it->uidValidity));
        QCOMPARE(it->size, qint64(raw.size()));
        QVERIFY(!it->isRead);
        QVERIFY2(it->snippet && it->snippet->startsWith(QStringLiteral("Hello Alice")),
                 qPrintable(it->snippet.value_or(QStringLiteral("(none)"))));
        QSet<QString> ids;
        for (const MessageEnvelope &envelope : envelopes)
            ids.insert(envelope.id);
        QCOMPARE(ids.size(), envelopes.size());
        awaitTask(imap->disconnect());
    }

    // Many bodies in one command on one lent connection, each answered once,
    // and none of them marked read.
    void streamsManyBodiesInOneCommand()
    {
        auto imap = connected();
        QMap<QString, IMAPProvider::BodyOutcome> outcomes;
        QStringList order;
        awaitTask(imap->fetchMessageBodies(
            m_folder, {QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("999"), QStringLiteral("x1"),
                       QStringLiteral("2"), QStringLiteral("1")},
            IMAPBodyFetchScheduler::Priority::inbox, [&](IMAPProvider::BodyOutcome outcome) -> orvane::Task<> {
                order.append(outcome.uid);
                outcomes.insert(outcome.uid, std::move(outcome));
                co_return;
            }));
        QCOMPARE(order.size(), 5);
        QCOMPARE(order.first(), QStringLiteral("x1")); // refused before anything is sent
        const QByteArray subjects[] = {"first", "second", "third"};
        for (int uid = 1; uid <= 3; ++uid) {
            const IMAPProvider::BodyOutcome &outcome = outcomes.value(QString::number(uid));
            QVERIFY(outcome.body);
            QVERIFY(!outcome.error);
            QCOMPARE(outcome.body->messageID, QString::number(uid));
            QVERIFY(outcome.body->textBody->contains(QString::fromLatin1(subjects[uid - 1])));
        }
        for (const QString &uid : {QStringLiteral("999"), QStringLiteral("x1")}) {
            QVERIFY(!outcomes.value(uid).body);
            QCOMPARE(mailErrorOf(outcomes.value(uid).error)->kind(), Kind::messageNotFound);
        }
        QVERIFY(!doveadmFetch(QStringLiteral("flags"), m_folder).contains("\\Seen"));
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);
        QCOMPARE(imap->activeFetchConnectionCount(), 0);
        QCOMPARE(imap->idleFetchConnectionCount(), 1);

        // A command the server refuses answers every UID with its error.
        outcomes.clear();
        awaitTask(imap->fetchMessageBodies(QStringLiteral("no-such-folder"), {QStringLiteral("1"), QStringLiteral("2")},
                                           IMAPBodyFetchScheduler::Priority::history,
                                           [&](IMAPProvider::BodyOutcome outcome) -> orvane::Task<> {
                                               outcomes.insert(outcome.uid, std::move(outcome));
                                               co_return;
                                           }));
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(mailErrorOf(outcomes.value(QStringLiteral("2")).error)->kind(), Kind::folderNotFound);
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);
    }

    // The lent connection keeps its selection from one batch to the next
    // and still sees mail that arrived in between; the preview comes with
    // each body.
    void laterBatchesSeeNewMailOnTheSameSelection()
    {
        auto imap = connected();
        const auto fetch = [&](const QStringList &uids) {
            QList<IMAPProvider::BodyOutcome> outcomes;
            awaitTask(imap->fetchMessageBodies(m_folder, uids, IMAPBodyFetchScheduler::Priority::inbox,
                                               [&](IMAPProvider::BodyOutcome outcome) -> orvane::Task<> {
                                                   outcomes.append(std::move(outcome));
                                                   co_return;
                                               }));
            return outcomes;
        };
        QCOMPARE(fetch({QStringLiteral("1")}).size(), 1);
        QVERIFY(m_server.deliver("alice", m_folder, message("fourth", "<four@x>")));
        const QList<IMAPProvider::BodyOutcome> later = fetch({QStringLiteral("4"), QStringLiteral("2")});
        QCOMPARE(later.size(), 2);
        for (const IMAPProvider::BodyOutcome &outcome : later) {
            QVERIFY2(outcome.body, qPrintable(outcome.uid));
            QCOMPARE(outcome.preview, Snippet::fromBody(outcome.body->textBody, outcome.body->htmlBody));
        }
        QVERIFY(later.at(1).body->textBody->contains(QStringLiteral("fourth")));
        QCOMPARE(imap->idleFetchConnectionCount(), 1);
    }

    // A connection that drops while bodies are still being parsed behind the
    // one handed over: each that arrived keeps its body, in the server's
    // order, and every other UID gets the connection's error, once.
    void aDroppedConnectionKeepsTheBodiesThatArrived()
    {
        const QString folder = m_folder;
        QStringList uids{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
        // Large enough that the socket's buffers cannot hold them all when
        // the server goes away.
        const QByteArray filler = QByteArray(76, 'x').append("\r\n").repeated(16 * 1024);
        for (int n = 4; n <= 20; ++n) {
            QVERIFY(m_server.deliver("alice", folder,
                                     message("large " + QByteArray::number(n), "<large" + QByteArray::number(n) + "@x>")
                                         + filler));
            uids.append(QString::number(n));
        }
        auto imap = connected();
        QStringList order;
        QMap<QString, IMAPProvider::BodyOutcome> outcomes;
        bool kicked = false;
        awaitTask(imap->fetchMessageBodies(
            folder, uids, IMAPBodyFetchScheduler::Priority::inbox,
            [&](IMAPProvider::BodyOutcome outcome) -> orvane::Task<> {
                if (!kicked) {
                    kicked = true;
                    m_server.doveadm({QStringLiteral("kick"), QStringLiteral("alice")});
                }
                order.append(outcome.uid);
                outcomes.insert(outcome.uid, std::move(outcome));
                co_return;
            }),
            // 21 MB to read and parse before the drop is seen: bulk work,
            // given time by its size (minutes on two busy processors in a
            // sanitizer build), where a reply within moments gets 30 s.
            240s);
        QCOMPARE(order.size(), uids.size());
        QCOMPARE(outcomes.size(), uids.size());
        qsizetype withBody = 0;
        for (qsizetype i = 0; i < order.size(); ++i) {
            const IMAPProvider::BodyOutcome &outcome = outcomes.value(order.at(i));
            if (!outcome.body)
                break;
            // Bodies come first, in the order the server sent them.
            QCOMPARE(order.at(i), uids.at(i));
            QCOMPARE(outcome.body->messageID, outcome.uid);
            QVERIFY(!outcome.error);
            ++withBody;
        }
        // The handler's first call comes once the bodies parsed behind it
        // have arrived: those are kept too.
        QVERIFY(withBody > IMAPProvider::bodiesParsedAhead);
        QVERIFY2(withBody < uids.size(), "the connection did not drop mid-group");
        for (qsizetype i = withBody; i < order.size(); ++i) {
            const IMAPProvider::BodyOutcome &outcome = outcomes.value(order.at(i));
            QVERIFY(!outcome.body);
            QVERIFY(outcome.error);
            const std::optional<MailProviderError> error = mailErrorOf(outcome.error);
            QVERIFY(!error || error->kind() != Kind::messageNotFound);
        }
        QTRY_COMPARE(m_scheduler->totalActiveLeases(), 0);
        QCOMPARE(imap->activeFetchConnectionCount(), 0);
    }

    void flagsMovesAndDeletesNameTheMessagesFolder()
    {
        createMailbox(m_folder + QStringLiteral("_dest"));
        auto imap = connected();
        awaitTask(imap->prepareMessageAction(m_folder, 0));
        // Another operation opens every folder in between; the flag change
        // still lands in the prepared folder.
        imap->invalidateFolderCache();
        awaitTask(imap->listFolders());
        awaitTask(imap->flagMessage(QStringLiteral("2"), MessageFlag::read, true));
        awaitTask(imap->flagMessage(QStringLiteral("2"), MessageFlag::starred, true));
        const QByteArray flags = doveadmFetch(QStringLiteral("uid flags"), m_folder);
        QVERIFY2(flags.contains("uid: 2\nflags: \\Flagged \\Seen") || flags.contains("uid: 2\nflags: \\Seen \\Flagged"),
                 flags.constData());
        QVERIFY2(flags.contains("uid: 1\nflags: \n") || flags.contains("uid: 1\nflags:\n"), flags.constData());
        awaitTask(imap->flagMessage(QStringLiteral("2"), MessageFlag::starred, false));
        QVERIFY(!doveadmFetch(QStringLiteral("uid flags"), m_folder).contains("Flagged"));

        awaitTask(imap->listFolders());
        awaitTask(imap->moveMessage(QStringLiteral("1"), m_folder + QStringLiteral("_dest")));
        QCOMPARE(mailboxCount(m_folder), 2);
        QCOMPARE(mailboxCount(m_folder + QStringLiteral("_dest")), 1);

        awaitTask(imap->deleteMessage(m_folder, QStringLiteral("3")));
        QCOMPARE(mailboxCount(m_folder), 1);

        // Ids that are not UIDs fail before anything is sent.
        QCOMPARE(mailErrorOf(imap->moveMessage(QStringLiteral("1:*"), QStringLiteral("INBOX")))->kind(),
                 Kind::messageNotFound);
        QCOMPARE(mailErrorOf(imap->fetchAttachmentData(m_folder, QStringLiteral("2"), QStringLiteral("1 x|base64")))
                     ->kind(),
                 Kind::invalidResponse);
        QCOMPARE(mailErrorOf(imap->fetchAttachmentData(m_folder, QStringLiteral("2"), QStringLiteral("|base64")))
                     ->description(),
                 QStringLiteral("Invalid response: Missing IMAP attachment part identifier"));
        QCOMPARE(mailErrorOf(imap->deleteMessage(QString(), QStringLiteral("2")))->kind(), Kind::folderNotFound);
        QCOMPARE(mailboxCount(m_folder), 1);
        QCOMPARE(awaitTask(imap->fetchAttachmentData(m_folder, QStringLiteral("2"), QStringLiteral("1"))).left(11),
                 QByteArray("Hello Alice"));

        // Without a preparation the interface forms know no folder.
        auto fresh = connected();
        QCOMPARE(mailErrorOf(fresh->deleteMessage(QStringLiteral("2")))->providerCode(), QStringLiteral("folder_unknown"));
        QCOMPARE(mailboxCount(m_folder), 1);
    }

    // The folder recreated on the server with other messages at the same
    // UIDs: an action on a UID read under the old UIDVALIDITY reaches none of
    // them and is refused, whether the engine is new (as after a reconnect or
    // at the start: the UID's own UIDVALIDITY, or the stored token's when the
    // row has none) or has read the folder afresh since (a live session).
    void actionsOnAUIDOfARecreatedFolderAreRefused()
    {
        const QString dest = m_folder + QStringLiteral("_dest");
        createMailbox(dest);
        const qint64 before = m_server.uidValidity(QStringLiteral("alice"), m_folder);
        QVERIFY(m_server.recreateMailbox(QStringLiteral("alice"), m_folder));
        for (const QByteArray &subject : {QByteArray("new one"), QByteArray("new two")})
            QVERIFY(m_server.deliver("alice", m_folder, message(subject, "<" + subject.right(3) + "@new>")));
        const qint64 after = m_server.uidValidity(QStringLiteral("alice"), m_folder);
        // \Recent goes with the first SELECT, whatever is done after it.
        const auto flagsNow = [this] {
            return doveadmFetch(QStringLiteral("uid flags"), m_folder).replace("\\Recent", "");
        };
        const QByteArray untouched = flagsNow();
        const QString storedToken =
            IMAPProvider::encodeToken(UIDCursorMap{{m_folder, 4}}, {}, UIDCursorMap{{m_folder, before}});

        using Engine = std::shared_ptr<IMAPProvider>;
        using Action = std::function<orvane::Task<>(Engine, QString folder, QString to, qint64)>;
        const QList<std::pair<const char *, Action>> actions{
            {"read", [](Engine imap, QString folder, QString, qint64 validity) -> orvane::Task<> {
                 co_await imap->prepareMessageAction(folder, validity);
                 co_await imap->flagMessage(QStringLiteral("1"), MessageFlag::read, true);
             }},
            {"star", [](Engine imap, QString folder, QString, qint64 validity) -> orvane::Task<> {
                 co_await imap->flagMessage(folder, QStringLiteral("2"), MessageFlag::starred, true, validity);
             }},
            {"label", [](Engine imap, QString folder, QString, qint64 validity) -> orvane::Task<> {
                 co_await imap->prepareMessageAction(folder, validity);
                 co_await imap->labelMessage(QStringLiteral("1"), QStringLiteral("Work"), true);
             }},
            {"move", [](Engine imap, QString folder, QString to, qint64 validity) -> orvane::Task<> {
                 co_await imap->prepareMessageAction(folder, validity);
                 co_await imap->moveMessage(QStringLiteral("1"), to);
             }},
            {"copy", [](Engine imap, QString folder, QString to, qint64 validity) -> orvane::Task<> {
                 co_await imap->copyMessage(folder, QStringLiteral("2"), to, validity);
             }},
            {"delete", [](Engine imap, QString folder, QString, qint64 validity) -> orvane::Task<> {
                 co_await imap->prepareMessageAction(folder, validity);
                 co_await imap->deleteMessage(QStringLiteral("2"));
             }},
        };
        const auto refused = [&](const char *name, const std::shared_ptr<IMAPProvider> &imap, qint64 validity) {
            for (const auto &[action, act] : actions) {
                const std::optional<MailProviderError> error = mailErrorOf(act(imap, m_folder, dest, validity));
                QVERIFY2(error && error->providerCode() == QStringLiteral("uidvalidity_changed"),
                         qPrintable(QStringLiteral("%1 / %2: %3")
                                        .arg(QLatin1String(name), QLatin1String(action),
                                             error ? error->description() : QStringLiteral("done"))));
            }
        };

        // A new engine: the UID's own UIDVALIDITY, then the stored token's.
        auto fresh = connected();
        refused("new engine, the row's UIDVALIDITY", fresh, before);
        auto started = provider();
        started->adoptStoredValidity(storedToken);
        awaitTask(started->connect());
        refused("new engine, the token's UIDVALIDITY", started, 0);
        // A live session that has read the folder afresh under the new
        // UIDVALIDITY still refuses a UID read under the old one.
        auto live = connected();
        awaitTask(live->syncDelta(SyncToken{storedToken, QDateTime::currentDateTimeUtc()}));
        refused("live session", live, before);
        QCOMPARE(flagsNow(), untouched);
        QCOMPARE(mailboxCount(m_folder), 2);
        QCOMPARE(mailboxCount(dest), 0);

        // Under the folder's own UIDVALIDITY the label lands.
        awaitTask(live->prepareMessageAction(m_folder, after));
        awaitTask(live->labelMessage(QStringLiteral("1"), QStringLiteral("Work"), true));
        QVERIFY2(doveadmFetch(QStringLiteral("uid flags"), m_folder).contains("Work"),
                 doveadmFetch(QStringLiteral("uid flags"), m_folder).constData());
        for (const auto &imap : {fresh, started, live})
            awaitTask(imap->disconnect());
    }

    void emptiesALargeFolderInChunks()
    {
        // 3 messages, doubled by copies to 1,536, then 265 more: 1,801.
        for (int round = 0; round < 9; ++round) {
            QCOMPARE(m_server.doveadm({QStringLiteral("copy"), QStringLiteral("-u"), QStringLiteral("alice"), m_folder,
                                       QStringLiteral("mailbox"), m_folder, QStringLiteral("all")}),
                     0);
        }
        QCOMPARE(m_server.doveadm({QStringLiteral("copy"), QStringLiteral("-u"), QStringLiteral("alice"), m_folder,
                                   QStringLiteral("mailbox"), m_folder, QStringLiteral("uid"), QStringLiteral("1:265")}),
                 0);
        QCOMPARE(mailboxCount(m_folder), 1801);
        auto imap = provider();
        auto chunks = std::make_shared<QList<qsizetype>>();
        imap->setConnectionFactory([chunks](QString host, quint16 port, ConnectionSecurity tls) {
            return std::make_shared<RecordingConnection>(host, port, tls, chunks);
        });
        awaitTask(imap->connect());
        const QList<MailFolder> folders = awaitTask(imap->listFolders());
        MailFolder target;
        for (const MailFolder &folder : folders) {
            if (folder.fullPath == m_folder)
                target = folder;
        }
        QCOMPARE(target.totalCount, 1801);
        awaitTask(imap->emptyFolder(target), 120s);
        QCOMPARE(mailboxCount(m_folder), 0);
        // The cache was invalidated: the next listing asks the server.
        for (const MailFolder &folder : awaitTask(imap->listFolders())) {
            if (folder.fullPath == m_folder)
                QCOMPARE(folder.totalCount, 0);
        }
        QCOMPARE(*chunks, (QList<qsizetype>{900, 900, 1}));
    }

    void searchesAndFindsSentMessagesByMessageID()
    {
        QVERIFY(m_server.deliver("alice", "Sent", message("sent one", "<sent-1@x>")));
        auto imap = connected();
        const QList<MessageEnvelope> hits = awaitTask(imap->searchMessages(QStringLiteral("second"), m_folder));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].subject, QStringLiteral("second"));
        QCOMPARE(awaitTask(imap->searchMessages(QStringLiteral("nothing \"like\" this"), m_folder)).size(), 0);

        QCOMPARE(awaitTask(imap->findSentMessage(QStringLiteral("  <sent-1@x>\r\n"))), SentLookupResult::found);
        QCOMPARE(awaitTask(imap->findSentMessage(QStringLiteral("<sent-2@x>"))), SentLookupResult::notFound);
        QCOMPARE(awaitTask(imap->findSentMessage(QStringLiteral("<>"))), SentLookupResult::inconclusive);
        awaitTask(imap->disconnect());
        QCOMPARE(awaitTask(imap->findSentMessage(QStringLiteral("<sent-1@x>"))), SentLookupResult::inconclusive);
    }

    void idleWakesOnNewMailAndStopsAtOnce()
    {
        auto imap = connected();
        auto updates = std::make_shared<int>(0);
        awaitTask(imap->startIdle(m_folder, [updates]() { ++*updates; }));
        QVERIFY(imap->isIdleRunning());
        QVERIFY(m_server.deliver("alice", m_folder, message("pushed", "<pushed@x>")));
        QTRY_VERIFY(*updates >= 1);

        // Stopping ends the running IDLE wait (1,740 s by default) at once:
        // the loop lets go of its callback.
        const int seen = *updates;
        imap->stopIdle();
        QTRY_COMPARE(updates.use_count(), 1);
        QVERIFY(m_server.deliver("alice", m_folder, message("unheard", "<unheard@x>")));
        QTest::qWait(0);
        QCOMPARE(*updates, seen);

        // And so does disconnect.
        awaitTask(imap->startIdle(m_folder, [updates]() { ++*updates; }));
        QCOMPARE(updates.use_count(), 2);
        awaitTask(imap->disconnect());
        QTRY_COMPARE(updates.use_count(), 1);
    }

    // IDLE hears only what happens while it waits: mail that came after the
    // last pass selected the folder, before an IDLE connection selected it
    // (at the start, or while a lost connection waited to come back), is
    // reported as soon as the loop runs.
    void idleReportsWhatCameBeforeItWaited()
    {
        auto imap = connected();
        auto clock = std::make_shared<net::ManualContinuousClock>();
        imap->setClock(clock);
        auto updates = std::make_shared<int>(0);
        awaitTask(imap->syncDelta(std::nullopt));
        QVERIFY(m_server.deliver("alice", m_folder, message("after the pass", "<after-pass@x>")));
        awaitTask(imap->startIdle(m_folder, [updates]() { ++*updates; }));
        QTRY_COMPARE(*updates, 1);

        // The pass that report starts, then the connections are lost: the
        // owner is told at once, to look for itself; mail comes while the
        // loop waits out its back-off.
        awaitTask(imap->syncDelta(std::nullopt));
        QCOMPARE(m_server.doveadm({QStringLiteral("kick"), QStringLiteral("alice")}), 0);
        QTRY_COMPARE(*updates, 2);
        QVERIFY(m_server.deliver("alice", m_folder, message("while away", "<while-away@x>")));
        // The loop's back-off, its only wait on this clock now.
        QTRY_COMPARE(clock->sleeperCount(), 1);
        clock->advanceToNextDeadline();
        QTRY_COMPARE(*updates, 3);
        awaitTask(imap->disconnect());
    }

    void aDeadMainConnectionIsNoticedByTheKeepAlive()
    {
        auto imap = provider();
        IMAPProvider::Timing timing = fastTiming();
        timing.noopInterval = 20ms;
        imap->setTiming(timing);
        awaitTask(imap->connect());
        LogCapture log(kProviderCategory);
        QCOMPARE(m_server.doveadm({QStringLiteral("kick"), QStringLiteral("alice")}), 0);
        QTRY_VERIFY(!imap->isConnected());
        QVERIFY(!linesStartingWith(log.lines(), QStringLiteral("NOOP keepalive failed — connection dead: ")).isEmpty());
        QCOMPARE(mailErrorOf(imap->listFolders())->kind(), Kind::notConnected);
        // A new connect brings it back.
        awaitTask(imap->connect());
        QVERIFY(awaitTask(imap->isHealthy()));
        awaitTask(imap->disconnect());
    }

    void idleGivesUpOnAServerWithoutIt()
    {
        DovecotServer server;
        QString error;
        QVERIFY2(server.start(&error, {QStringLiteral("--without-capability"), QStringLiteral("IDLE")}),
                 qPrintable(error));
        auto imap = provider(QString(), &server);
        awaitTask(imap->connect());
        LogCapture log(kProviderCategory);
        auto updates = std::make_shared<int>(0);
        awaitTask(imap->startIdle(QStringLiteral("INBOX"), [updates]() { ++*updates; }));
        QTRY_VERIFY(!imap->isConnected());
        const QStringList failures = linesStartingWith(log.lines(), QStringLiteral("IDLE failed ("));
        QCOMPARE(failures.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(failures[i], QStringLiteral("IDLE failed (%1x): ").arg(i + 1)
                                      + privateValue(QStringLiteral("[IMAP] no_idle: Server does not support IDLE")));
        }
        QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("IDLE giving up after ")),
                 QStringList(QStringLiteral("IDLE giving up after 5 failures — push disabled for ") +
                             privateValue(QStringLiteral("INBOX"))));
        QVERIFY(!imap->isIdleRunning());
        // The first failure had the owner look for itself, once.
        QCOMPARE(*updates, 1);
        // The main connection itself is fine; the account is reported down.
        QVERIFY(!awaitTask(imap->isHealthy()));
        awaitTask(imap->disconnect());

        // A disconnect during a back-off ends the loop at once, without a
        // reconnect.
        auto patient = provider(QString(), &server);
        IMAPProvider::Timing slow = fastTiming();
        slow.idleBackoffUnit = 30s;
        patient->setTiming(slow);
        awaitTask(patient->connect());
        awaitTask(patient->startIdle(QStringLiteral("INBOX"), [updates]() { ++*updates; }));
        QTRY_COMPARE(linesStartingWith(log.lines(), QStringLiteral("IDLE failed (")).size(), 6);
        awaitTask(patient->disconnect());
        QTRY_COMPARE(updates.use_count(), 1);
        QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("IDLE failed (")).size(), 6);
        QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("IDLE reconnect failed")).size(), 0);
    }

    // Each renewal of the IDLE selects its folder again (Dovecot's process
    // for a connection that only renews grows until its memory limit cuts
    // it), and mail that came in between still reaches the owner.
    void aRenewedIdleSelectsItsFolderAgain()
    {
        auto imap = provider();
        auto selected = std::make_shared<QStringList>();
        imap->setConnectionFactory([selected](QString host, quint16 port, ConnectionSecurity security) {
            return std::make_shared<SelectRecordingConnection>(std::move(host), port, security, selected);
        });
        auto clock = std::make_shared<net::ManualContinuousClock>();
        imap->setClock(clock);
        awaitTask(imap->connect());
        awaitTask(imap->syncDelta(std::nullopt));
        LogRecorder log;
        auto updates = std::make_shared<int>(0);
        awaitTask(imap->startIdle(m_folder, [updates]() { ++*updates; }));
        QTRY_COMPARE(log.count(QStringLiteral("IDLE under way")), 1);
        const qsizetype before = selected->size();
        for (int renewal = 1; renewal <= 2; ++renewal) {
            clock->advance(IMAPProvider::Timing{}.idleRenewal);
            QTRY_COMPARE(log.count(QStringLiteral("IDLE under way")), renewal + 1);
            QCOMPARE(selected->size(), before + renewal);
            QCOMPARE(selected->last(), m_folder);
        }
        QCOMPARE(*updates, 0);
        QCOMPARE(log.count(QStringLiteral("IDLE failed")), 0);

        // Mail delivered after the DONE, before the SELECT: no IDLE hears of
        // it, the selection shows it.
        SelectRecordingConnection::beforeSelect = [this] {
            QVERIFY(m_server.deliver("alice", m_folder, message("between", "<between@x>")));
        };
        clock->advance(IMAPProvider::Timing{}.idleRenewal);
        QTRY_COMPARE(log.count(QStringLiteral("IDLE under way")), 4);
        QVERIFY(!SelectRecordingConnection::beforeSelect);
        QTRY_COMPARE(*updates, 1);

        QVERIFY(m_server.deliver("alice", m_folder, message("after renewals", "<after-renewals@x>")));
        QTRY_COMPARE(*updates, 2);
        awaitTask(imap->disconnect());
    }

    // A server that hangs with its sockets open never answers the DONE: the
    // loop, which renews its IDLE on the provider's clock, finds that out
    // within the renewal and the inactivity limit, and has its owner look at
    // the account, where the 29-minute wait would have kept it in the dark.
    void aFrozenServerIsFoundOutByTheRenewedIdle()
    {
        DovecotServer server;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        auto imap = provider(QString(), &server);
        imap->setConnectionFactory([](QString host, quint16 port, ConnectionSecurity security) {
            auto connection = std::make_shared<IMAPConnection>(std::move(host), port, security);
            connection->setInactivityTimeout(5s);
            return connection;
        });
        auto clock = std::make_shared<net::ManualContinuousClock>();
        imap->setClock(clock);
        awaitTask(imap->connect());
        // Every level, so the wait's start is seen.
        LogRecorder log;
        auto updates = std::make_shared<int>(0);
        awaitTask(imap->startIdle(QStringLiteral("INBOX"), [updates]() { ++*updates; }));
        QTRY_VERIFY(log.contains(QStringLiteral("IDLE under way")));
        QVERIFY(server.freeze());
        clock->advance(IMAPProvider::Timing{}.idleRenewal);
        // Within the renewal and the inactivity limit after it.
        QTRY_COMPARE_WITH_TIMEOUT(*updates, 1, 30000);
        QCOMPARE(log.count(QStringLiteral("IDLE failed (1x): ")), 1);
        QVERIFY(server.thaw());
        awaitTask(imap->disconnect());
    }
};

ORVANE_TEST_CLASS(IMAPProviderDovecotTests)
#include "IMAPProviderDovecotTests.moc"
