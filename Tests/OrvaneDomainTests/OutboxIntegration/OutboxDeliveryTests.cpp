#include "LogRecorder.h"
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The system's monotonic clock, fifty times faster: the loops' pauses keep
// their order and proportions without stretching the suite. Every asked
// duration is recorded.
class FastClock final : public net::ContinuousClock {
public:
    Instant now() const override { return net::ContinuousClock::system()->now(); }
    orvane::Task<> sleep(Duration duration, CancellationToken token = {}) override
    {
        requested.append(duration);
        co_await net::ContinuousClock::system()->sleep(duration / 50, token);
    }
    QList<Duration> requested;
};

// The wall clock of the outbox, fifty times faster too: a row's next try,
// seconds or minutes away, comes as soon as the loops' pauses say.
class FastDates final : public DateProvider {
public:
    QDateTime now() const override { return m_start.addMSecs(50 * m_elapsed.elapsed()); }

private:
    QDateTime m_start = QDateTime::currentDateTimeUtc();
    QElapsedTimer m_elapsed = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
};

QString header(const QByteArray &message, const QByteArray &name)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    for (const QByteArray &line : message.left(end).split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return QString::fromUtf8(line.mid(name.size() + 1).trimmed());
    }
    return {};
}

// In-Reply-To and References as Python's email package reads them, one per
// line, each folded header unfolded.
QStringList pythonThreadHeaders(const QByteArray &message)
{
    QProcess python;
    python.start(u"python3"_s,
                 {u"-c"_s, u"import sys, email\n"
                           "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
                           "print(' '.join(str(m['In-Reply-To']).split()))\n"
                           "print(' '.join(str(m['References']).split()))\n"_s});
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000))
        return {};
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The outbox end to end: enqueue, the queue loop, the real IMAP engine with
// its SMTP companion against aiosmtpd, and the Sent lookup against Dovecot.
class OutboxDeliveryTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_db;
    std::unique_ptr<DovecotServer> m_dovecot;
    std::unique_ptr<SmtpServer> m_smtp;
    std::shared_ptr<FastClock> m_clock;
    std::shared_ptr<imap::IMAPProvider> m_provider;

    OutboxManager &outbox() { return test::processOutbox(); }

    // Starts aiosmtpd with `options` and an IMAP engine of account "acct"
    // that submits through it.
    bool startSmtp(const QStringList &options)
    {
        m_smtp = std::make_unique<SmtpServer>();
        QString error;
        if (!m_smtp->start(&error, options)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        SMTPProvider::Timeouts timeouts;
        timeouts.finalReply = std::chrono::seconds(3);
        timeouts.inactivity = std::chrono::seconds(3);
        connectProvider(m_smtp->host(), m_smtp->port(), SMTPAuthMethod::plain(m_smtp->user(), m_smtp->password()),
                        timeouts);
        return true;
    }
    // The IMAP engine of account "acct" against Dovecot, submitting to
    // `host` and `port` with `timeouts` and a short pause between connects.
    void connectProvider(const QString &host, quint16 port, SMTPAuthMethod method, SMTPProvider::Timeouts timeouts)
    {
        auto smtp = SMTPProvider::create(host, port, false, std::move(method));
        if (m_smtp)
            smtp->setExtraCaCertificates(m_smtp->caCertificates());
        timeouts.retryDelay = std::chrono::milliseconds(50);
        smtp->setTimeouts(timeouts);
        m_provider = std::make_shared<imap::IMAPProvider>(
            u"acct"_s, m_dovecot->host(), m_dovecot->imapsPort(), true, u"alice"_s,
            imap::IMAPProvider::IMAPAuthMethod::withPassword(m_dovecot->password(u"alice"_s)), smtp);
        m_provider->setExtraCaCertificates(m_dovecot->caCertificates());
        awaitTask(m_provider->connect());
    }
    OutboxManager::ProviderLookup lookup()
    {
        return [provider = m_provider](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? provider : nullptr;
        };
    }
    QString rowState(const QString &id)
    {
        const std::optional<Message> row = m_db->message(id);
        return row && row->outboxStatus ? toString(*row->outboxStatus) : u"none"_s;
    }
    QString onlyOutboxID()
    {
        const std::vector<Message> rows = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(db, u"SELECT * FROM messages WHERE outboxStatus IS NOT NULL"_s, {});
        }));
        return rows.size() == 1 ? rows.front().id : QString();
    }
    OutgoingMessage message(const QString &to = u"bob@example.org"_s)
    {
        return OutgoingMessage{.accountID = u"acct"_s, .from = u"alice@example.com"_s, .fromName = u"Alice"_s,
                               .to = {to}, .subject = u"Figures"_s, .bodyText = u"See attached."_s,
                               .bodyHTML = u"<html><body><p>See attached.</p></body></html>"_s};
    }

    // The UIDs of alice's Sent messages that carry `messageID`, and whether
    // each is marked read.
    QStringList sentCopies(const QString &messageID, bool *allSeen = nullptr)
    {
        QByteArray output;
        m_dovecot->doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"uid flags"_s, u"mailbox"_s, u"Sent"_s, u"header"_s,
                            u"Message-ID"_s, messageID},
                           {}, &output);
        QStringList uids;
        bool seen = true;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("uid: "))
                uids.append(QString::fromLatin1(line.mid(5).trimmed()));
            if (line.startsWith("flags:"))
                seen = seen && line.contains("\\Seen");
        }
        if (allSeen)
            *allSeen = seen;
        return uids;
    }
    // One sync pass of the account into the database, as the account manager runs it.
    void syncOnce()
    {
        SyncStore store(DatabaseManager::shared(), test::processRepository().changes());
        const SyncDelta last = awaitTask(m_provider->syncDelta(
            std::nullopt, [&store](SyncDelta page) -> orvane::Task<> { co_await store.persist(page, u"acct"_s); }));
        awaitTask(store.persist(last, u"acct"_s));
    }
    qint64 rowsWith(const QString &messageID)
    {
        return m_db->count(u"SELECT COUNT(*) FROM messages WHERE messageIDRfc5322 = ?"_s, {DatabaseValue(messageID)});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<OutboxDatabase>();
        m_db->insert(testAccount(u"acct"_s, u"alice@example.com"_s));
        m_dovecot = std::make_unique<DovecotServer>();
        QString error;
        QVERIFY2(m_dovecot->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        test::resetProcessOutbox();
        m_dovecot.reset();
        m_db.reset();
    }

    void init()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        test::resetProcessOutbox();
        m_clock = std::make_shared<FastClock>();
        outbox().setClock(m_clock);
        outbox().setDateProvider(std::make_shared<FastDates>());
        outbox().setLockPath(m_db->root() + u"/outbox.lock"_s);
        UserDefaults::standard().set(OutboxManager::trackingBaseURLKey(), u"https://track.example.org"_s);
    }

    void cleanup()
    {
        outbox().stop();
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        test::resetProcessOutbox();
        if (m_provider)
            awaitTask(m_provider->disconnect());
        m_provider.reset();
        m_smtp.reset();
    }

    void sendsWithItsHeaders()
    {
        QVERIFY(startSmtp({}));
        OutgoingMessage sent = message();
        sent.isTrackingEnabled = true;
        sent.requestReadReceipt = true;
        sent.expiresAt = QDateTime(QDate(2035, 1, 1), QTime(0, 0), Qt::UTC);
        QVERIFY(awaitTask(outbox().enqueue(sent)));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_COMPARE(rowState(id), u"sent"_s);

        const Message row = *m_db->message(id);
        QCOMPARE(row.folderPath, u"Sent"_s);
        const QList<QByteArray> received = m_smtp->receivedMessages();
        QCOMPARE(received.size(), 1);
        const QByteArray eml = received.first();
        QVERIFY(row.messageIDRfc5322);
        QCOMPARE(header(eml, "Message-ID"), *row.messageIDRfc5322);
        QVERIFY(QRegularExpression(u"^<[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}@example\\.com>$"_s)
                    .match(*row.messageIDRfc5322)
                    .hasMatch());
        QCOMPARE(header(eml, "Disposition-Notification-To"), u"alice@example.com"_s);
        QCOMPARE(header(eml, "X-Expires"), u"2035-01-01T00:00:00Z"_s);
        const QString pixel = u"https://track.example.org/api/track/open/"_s + *row.trackingPixelID;
        const QString body = QString::fromUtf8(eml).remove(u"=\r\n"_s).replace(u"=3D"_s, u"="_s);
        QVERIFY2(body.contains(pixel), qPrintable(body));
        QVERIFY(body.indexOf(pixel) < body.indexOf(u"</body>"_s));
    }

    // The default life the Privacy tab stores ("30 Days") goes out with mail
    // whose sender gave none.
    void theDefaultExpiryGoesOutAsXExpires()
    {
        QVERIFY(startSmtp({}));
        UserDefaults::standard().set(OutboxManager::expiringEmailTTLKey(), u"30d"_s);
        // The life counts from the outbox's own clock, which in this suite
        // runs fifty times faster than the wall's: here it stands still.
        const QDateTime queuedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        outbox().setDateProvider(std::make_shared<FixedDateProvider>(queuedAt));
        const std::optional<QString> queued = awaitTask(outbox().enqueue(message()));
        UserDefaults::standard().remove(OutboxManager::expiringEmailTTLKey());
        QVERIFY(queued);
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_COMPARE(rowState(id), u"sent"_s);
        const QList<QByteArray> received = m_smtp->receivedMessages();
        QCOMPARE(received.size(), 1);
        const QDateTime expires = QDateTime::fromString(header(received.first(), "X-Expires"), Qt::ISODate);
        QVERIFY(expires.isValid());
        QCOMPARE(expires, queuedAt.addDays(30));
    }

    // What may go better the next time is retried after the back-off, and
    // the message goes out once: a connection dropped before DATA, and a
    // temporary refusal (4xx), which is not final as a 5xx is.
    void transientFailuresAreRetriedAfterTheBackOff_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("attempts");
        QTest::newRow("dropped before DATA") << QStringList{u"--drop-before-data"_s, u"2"_s} << 3;
        QTest::newRow("temporary refusal at RCPT")
            << QStringList{u"--defer-recipient-once"_s, u"bob@example.org"_s} << 2;
    }

    void transientFailuresAreRetriedAfterTheBackOff()
    {
        QFETCH(QStringList, options);
        QFETCH(int, attempts);
        QVERIFY(startSmtp(options));
        LogRecorder log;
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_COMPARE_WITH_TIMEOUT(rowState(id), u"sent"_s, 30000);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        const QString first = log.matching(u"Send attempt 1 failed for"_s).value(0);
        // The reason names the recipient, so the line keeps it private.
        QVERIFY2(first.endsWith(u"<private> — retrying in 5s"_s), qPrintable(first));
        if (attempts > 2)
            QVERIFY(log.matching(u"Send attempt 2 failed for"_s).value(0).endsWith(u"retrying in 10s"_s));
        // The row is stored as sent before the line is written.
        QTRY_COMPARE(log.count(u"sent successfully on attempt %1 (Message-ID: "_s.arg(attempts)), 1);
    }

    // A submission server that takes the connection and never says a word:
    // each of the outbox's tries costs one bounded sequence of connection
    // attempts, not each connect's full reply wait, the back-off comes
    // between them, and the row waits for its next try with the time-out's
    // sentence.
    void aSilentServerCostsOneBoundedTryAtATime()
    {
        QTcpServer silent;
        QList<QTcpSocket *> accepted;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        connect(&silent, &QTcpServer::newConnection, this, [&silent, &accepted] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                accepted.append(socket);
        });
        SMTPProvider::Timeouts timeouts;
        // A reply wait the whole run could not afford three times over.
        timeouts.inactivity = std::chrono::seconds(20);
        timeouts.connectSequence = std::chrono::milliseconds(500);
        connectProvider(u"127.0.0.1"_s, silent.serverPort(), SMTPAuthMethod::plain(u"alice"_s, u"secret"_s),
                        timeouts);
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_VERIFY_WITH_TIMEOUT(m_db->message(id)->sendAttempts >= 3, 15000);
        const Message row = *m_db->message(id);
        // Waiting, or on its next try.
        QVERIFY(QStringList({u"sending"_s, u"delivering"_s}).contains(rowState(id)));
        QCOMPARE(row.lastSendError, std::optional<QString>(u"The operation timed out."_s));
        QVERIFY(row.nextSendAttemptAt.has_value());
        QVERIFY2(accepted.size() >= 3, qPrintable(QString::number(accepted.size())));
        for (QTcpSocket *socket : accepted)
            QCOMPARE(socket->bytesAvailable(), 0);
    }

    // Greylisting: the server refuses the recipient for now, again and
    // again, for longer than the three tries of a quarter minute that used
    // to fail the message. It waits, is tried again, and goes out once when
    // the server takes it.
    void aGreylistedRecipientIsTriedUntilTheServerTakesIt()
    {
        QVERIFY(startSmtp({}));
        const QString deferred = m_smtp->workdir() + u"/deferred-recipients"_s;
        m_smtp->writeWorkFile(u"deferred-recipients"_s, "bob@example.org\n");
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        const auto deferrals = [this] {
            QFile file(m_smtp->workdir() + u"/deferrals"_s);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(deferrals() >= 5, 30000);
        // Waiting, or on its next try.
        QVERIFY(QStringList({u"sending"_s, u"delivering"_s}).contains(rowState(id)));
        const Message waiting = *m_db->message(id);
        QVERIFY2(waiting.lastSendError && waiting.lastSendError->contains(u"451 4.7.1"_s),
                 qPrintable(waiting.lastSendError.value_or(QString())));
        QVERIFY(QFile::remove(deferred));
        QTRY_COMPARE_WITH_TIMEOUT(rowState(id), u"sent"_s, 30000);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        QVERIFY(m_db->message(id)->sendAttempts >= 5);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    // A server that cannot check passwords for now (454 to AUTH) says
    // nothing about the user's credentials: the message waits with the
    // server's words and goes out once when the server signs it in, instead
    // of failing at once as if the password were wrong.
    void aTemporaryAuthRefusalWaitsForTheServer()
    {
        QVERIFY(startSmtp({}));
        m_smtp->writeWorkFile(u"auth-unavailable"_s, {});
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_VERIFY_WITH_TIMEOUT(m_db->message(id)->sendAttempts >= 2 || rowState(id) == u"failed", 30000);
        QVERIFY2(rowState(id) != u"failed", qPrintable(m_db->message(id)->sendFailureReason.value_or(QString())));
        const Message waiting = *m_db->message(id);
        QVERIFY2(waiting.lastSendError && waiting.lastSendError->contains(u"454 4.7.0"_s),
                 qPrintable(waiting.lastSendError.value_or(QString())));
        QVERIFY(QFile::remove(m_smtp->workdir() + u"/auth-unavailable"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rowState(id), u"sent"_s, 30000);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    // The submission server is down: the message waits, tried again on its
    // back-off, and goes out once the server is back where it was.
    void aStoppedServerIsTriedAgainWhenItIsBack()
    {
        QVERIFY(startSmtp({}));
        const QStringList ports{u"--port"_s, QString::number(m_smtp->port()), u"--tls-port"_s,
                                QString::number(m_smtp->tlsPort())};
        m_smtp->stop();
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_VERIFY_WITH_TIMEOUT(m_db->message(id)->sendAttempts >= 3, 30000);
        // Waiting, or on its next try.
        QVERIFY(QStringList({u"sending"_s, u"delivering"_s}).contains(rowState(id)));
        QVERIFY(m_db->message(id)->lastSendError.has_value());
        m_smtp = std::make_unique<SmtpServer>();
        QString error;
        QVERIFY2(m_smtp->start(&error, ports), qPrintable(error));
        // Its certificates are made anew with each start.
        m_provider->smtpProvider()->setExtraCaCertificates(m_smtp->caCertificates());
        QTRY_COMPARE_WITH_TIMEOUT(rowState(id), u"sent"_s, 30000);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    void refusedRecipientFailsAtOnce()
    {
        QVERIFY(startSmtp({u"--refuse-recipient"_s, u"nobody@example.org"_s}));
        QVERIFY(awaitTask(outbox().enqueue(message(u"nobody@example.org"_s))));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_COMPARE(rowState(id), u"failed"_s);
        QVERIFY(m_db->message(id)->sendFailureReason->startsWith(u"Send failed: "_s));
        QCOMPARE(m_smtp->receivedMessages().size(), 0);
        QVERIFY(!m_clock->requested.contains(std::chrono::seconds(5)));
    }

    // A refused send waits in the outbox list as failed; Retry, once the
    // server takes it, sends it exactly once, and Delete removes another.
    void aRefusedSendIsListedRetriedOnceOrDeleted()
    {
        QVERIFY(startSmtp({u"--refuse-recipient"_s, u"carol@example.org"_s}));
        QVERIFY(awaitTask(outbox().enqueue(message(u"carol@example.org"_s))));
        const QString retried = onlyOutboxID();
        OutgoingMessage other = message(u"carol@example.org"_s);
        other.subject = u"Other"_s;
        const std::optional<QString> deleted = awaitTask(outbox().enqueue(other));
        QVERIFY(deleted);
        outbox().start(lookup());
        QTRY_COMPARE(rowState(retried), u"failed"_s);
        QTRY_COMPARE(rowState(*deleted), u"failed"_s);
        // The list follows the rows after their writes; wait for it to show both as failed.
        QTRY_VERIFY(std::ranges::count_if(outbox().outboxItems(), [](const OutboxItem &item) {
                        return item.status == OutboxStatus::failed;
                    }) == 2
                    && outbox().outboxItems().size() == 2);

        // The server now takes the recipient.
        outbox().stop();
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        awaitTask(m_provider->disconnect());
        QVERIFY(startSmtp({}));
        outbox().start(lookup());
        awaitTask(outbox().retryMessage(retried));
        QTRY_COMPARE(rowState(retried), u"sent"_s);
        awaitTask(outbox().cancelMessage(*deleted));
        QVERIFY(!m_db->message(*deleted));
        QTRY_COMPARE(outbox().outboxItems().size(), 0);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        QCOMPARE(header(m_smtp->receivedMessages().first(), "Subject"), u"Figures"_s);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    void anUnansweredEndIsLookedUpNotResent_data()
    {
        QTest::addColumn<bool>("copyInSent");
        QTest::newRow("copy in Sent") << true;
        QTest::newRow("no copy") << false;
    }

    void anUnansweredEndIsLookedUpNotResent()
    {
        QFETCH(bool, copyInSent);
        QVERIFY(startSmtp({u"--after-store"_s, u"drop"_s}));
        LogRecorder log;
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        // The row's Message-ID is fixed before the send, as a previous
        // attempt would have left it; the server's copy then carries it.
        const QString messageID = u"<"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                  + u"@example.com>"_s;
        m_db->execute(u"UPDATE messages SET messageIDRfc5322 = ? WHERE id = ?"_s,
                      {DatabaseValue(messageID), DatabaseValue(id)});
        if (copyInSent) {
            m_dovecot->doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Sent"_s});
            QVERIFY(m_dovecot->deliver(u"alice"_s, u"Sent"_s, sentFolderCopy(messageID, u"Figures"_s)));
        }
        outbox().start(lookup());
        const QString expected = copyInSent ? u"sent"_s : u"failed"_s;
        QTRY_COMPARE(rowState(id), expected);
        // Stored once, and never offered again.
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        QCOMPARE(header(m_smtp->receivedMessages().first(), "Message-ID"), messageID);
        if (copyInSent) {
            QCOMPARE(log.count(u"Skipped retry for 1 message(s) — already at remote (idempotency check)"_s), 1);
        } else {
            QCOMPARE(m_db->message(id)->sendFailureReason,
                     u"uncertain-retry: remote Sent-folder lookup inconclusive"_s);
        }
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    void aSentMessageIsInSentOnceWithOneRow()
    {
        QVERIFY(startSmtp({}));
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_VERIFY(m_db->message(id)->providerUID.has_value());
        const Message row = *m_db->message(id);
        QCOMPARE(rowState(id), u"sent"_s);
        // Listed at once under the account's Sent and under All Sent.
        MessageStore messages(DatabaseManager::shared());
        for (const auto &[view, account] : {std::pair{u"ALL_SENT"_s, std::optional<QString>()},
                                            std::pair{u"SENT"_s, std::optional<QString>(u"acct"_s)}}) {
            const QList<Message> listed = awaitTask(messages.fetchMessages(view, account));
            QVERIFY2(std::any_of(listed.begin(), listed.end(), [&id](const Message &m) { return m.id == id; }),
                     qPrintable(view));
        }
        bool seen = false;
        QCOMPARE(sentCopies(*row.messageIDRfc5322, &seen), QStringList{*row.providerUID});
        QVERIFY(seen);
        QCOMPARE(row.folderPath, u"Sent"_s);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);

        syncOnce();
        QCOMPARE(rowsWith(*row.messageIDRfc5322), 1);
        QCOMPARE(sentCopies(*row.messageIDRfc5322).size(), 1);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    // A message sent as an identity with a Reply-To: the answers must go
    // there, so the field reaches the server and the copy in Sent.
    void theReplyToGoesOutAndIntoSent()
    {
        QVERIFY(startSmtp({}));
        OutgoingMessage sent = message();
        sent.replyTo = {u"desk@example.com"_s};
        QVERIFY(awaitTask(outbox().enqueue(sent)));
        const QString id = onlyOutboxID();
        outbox().start(lookup());
        QTRY_VERIFY(m_db->message(id)->providerUID.has_value());
        const QList<QByteArray> received = m_smtp->receivedMessages();
        QCOMPARE(received.size(), 1);
        QCOMPARE(header(received.first(), "Reply-To"), u"desk@example.com"_s);

        const Message row = *m_db->message(id);
        QByteArray filed;
        m_dovecot->doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"hdr"_s, u"mailbox"_s, u"Sent"_s, u"header"_s,
                            u"Message-ID"_s, *row.messageIDRfc5322},
                           {}, &filed);
        QVERIFY2(filed.contains("Reply-To: desk@example.com"), filed.constData());
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    void aStopBeforeFilingIsMendedOnceAtTheNextStart()
    {
        QVERIFY(startSmtp({}));
        // Submitted and marked sent, but the program ended before filing it.
        const QString messageID = u"<"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                  + u"@example.com>"_s;
        Message row = outboxRow(u"owed"_s, OutboxStatus::sent);
        row.fromAddress = u"alice@example.com"_s;
        row.messageIDRfc5322 = messageID;
        row.folderPath = u"Sent"_s;
        row.labels = {u"SENT"_s};
        row.updatedAt = QDateTime::currentDateTimeUtc();
        m_db->insert(row);
        outbox().start(lookup());
        QTRY_COMPARE(sentCopies(messageID).size(), 1);
        QTRY_VERIFY(m_db->message(u"owed"_s)->providerUID.has_value());
        outbox().stop();
        // A server without APPENDUID leaves the row untied: the next start
        // finds the copy by its Message-ID and files no second one.
        m_db->execute(u"UPDATE messages SET providerUID = NULL WHERE id = 'owed'"_s);
        awaitTask(outbox().fileOwedSentCopies(lookup()));
        QCOMPARE(sentCopies(messageID).size(), 1);
        QCOMPARE(m_smtp->receivedMessages().size(), 0);

        syncOnce();
        QCOMPARE(rowsWith(messageID), 1);
        QVERIFY(m_db->message(u"owed"_s)->providerUID.has_value());
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    // The account's IMAP session was gone when the message went out over
    // SMTP, so its copy could not be filed in Sent then. It is filed, once,
    // when the account connects again, not only at some later start.
    void aCopyOwedWhileTheAccountWasAwayIsFiledOnceWhenItConnects()
    {
        QVERIFY(startSmtp({}));
        AccountManager::Services services;
        services.clock = m_clock;
        services.createProvider = [provider = m_provider](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return provider;
        };
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes(), nullptr, services);
        const Account account = testAccount(u"acct"_s, u"alice@example.com"_s);
        awaitTask(manager.connectAccount(account));
        outbox().start(manager);
        // Logged out of IMAP; submission goes on.
        awaitTask(m_provider->disconnect());
        LogRecorder log;
        QVERIFY(awaitTask(outbox().enqueue(message())));
        const QString id = onlyOutboxID();
        QTRY_VERIFY(log.contains(u"Failed to file the sent copy of"_s));
        QCOMPARE(rowState(id), u"sent"_s);
        const QString messageID = *m_db->message(id)->messageIDRfc5322;
        QVERIFY(sentCopies(messageID).isEmpty());

        awaitTask(manager.connectAccount(account));
        // Heard of twice at once: still one copy.
        Q_EMIT manager.accountConnected(u"acct"_s);
        QTRY_VERIFY(m_db->message(id)->providerUID.has_value());
        outbox().stop();
        QTRY_COMPARE(outbox().tasksRunning(), 0);
        QCOMPARE(sentCopies(messageID).size(), 1);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        awaitTask(manager.shutdown());
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    void aReplyLeavesThreaded()
    {
        QVERIFY(startSmtp({}));
        Message parent = outboxRow(u"parent"_s, std::nullopt);
        parent.messageIDRfc5322 = u"<parent@example.org>"_s;
        parent.inReplyTo = u"<root@example.org>"_s;
        m_db->insert(parent);
        OutgoingMessage reply = message();
        reply.subject = u"Re: Figures"_s;
        reply.inReplyTo = u"<parent@example.org>"_s;
        QVERIFY(awaitTask(outbox().enqueue(reply)));
        outbox().start(lookup());
        QTRY_COMPARE(m_smtp->receivedMessages().size(), 1);
        QCOMPARE(pythonThreadHeaders(m_smtp->receivedMessages().first()),
                 (QStringList{u"<parent@example.org>"_s, u"<root@example.org> <parent@example.org>"_s}));
        m_db->execute(u"DELETE FROM messages WHERE id = 'parent'"_s);
    }

    void scheduledAndHeldRows()
    {
        QVERIFY(startSmtp({}));
        OutgoingMessage later = message();
        later.scheduledFor = QDateTime::currentDateTimeUtc().addSecs(3600);
        QVERIFY(awaitTask(outbox().enqueue(later)));
        const QString scheduled = onlyOutboxID();
        awaitTask(outbox().enqueuePending(u"HELD"_s, u"acct"_s, u"alice@example.com"_s, std::nullopt,
                                          {u"bob@example.org"_s}, {}, {}, u"Held"_s, u"Body"_s, std::nullopt));
        outbox().start(lookup());
        awaitTask(outbox().cancelMessage(u"HELD"_s));
        QTRY_VERIFY(m_clock->requested.count(std::chrono::seconds(10)) >= 2);
        QCOMPARE(m_smtp->receivedMessages().size(), 0);
        QCOMPARE(rowState(scheduled), u"scheduled"_s);
        outbox().setDateProvider(std::make_shared<FixedDateProvider>(QDateTime::currentDateTimeUtc().addSecs(3601)));
        QTRY_COMPARE(rowState(scheduled), u"sent"_s);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        QVERIFY(!m_db->message(u"HELD"_s));
    }

    void fiveRowsAtMostThreeAtOnce()
    {
        QVERIFY(startSmtp({u"--delay-reply"_s, u"0.4"_s}));
        // One submission engine per account: five accounts, five rows.
        QList<std::shared_ptr<SMTPProvider>> engines;
        QHash<QString, std::shared_ptr<MailProvider>> providers;
        for (int i = 0; i < 5; ++i) {
            const QString account = u"acct%1"_s.arg(i);
            m_db->insert(testAccount(account, account + u"@example.com"_s));
            auto smtp = SMTPProvider::create(m_smtp->host(), m_smtp->port(), false,
                                             SMTPAuthMethod::plain(m_smtp->user(), m_smtp->password()));
            smtp->setExtraCaCertificates(m_smtp->caCertificates());
            providers.insert(account, std::make_shared<imap::IMAPProvider>(
                                          account, m_dovecot->host(), m_dovecot->imapsPort(), true, u"alice"_s,
                                          imap::IMAPProvider::IMAPAuthMethod::withPassword(u"unused"_s), smtp));
            OutgoingMessage row = message();
            row.accountID = account;
            row.subject = u"Row %1"_s.arg(i);
            QVERIFY(awaitTask(outbox().enqueue(row)));
            QTest::qWait(5);
        }
        outbox().start([providers](const QString &id) { return providers.value(id); });
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp->receivedMessages().size(), 5, 30000);
        QFile counts(m_smtp->messagesDir() + u"/connections.json"_s);
        QVERIFY(counts.open(QIODevice::ReadOnly));
        // Each engine keeps its connection for the next message, so what the
        // cap bounds is the number of transactions under way at once.
        const int most = QJsonDocument::fromJson(counts.readAll()).object().value(u"mostBusy"_s).toInt();
        QVERIFY2(most >= 1 && most <= 3, qPrintable(QString::number(most)));
        // Oldest first: the first three stored are the first three written.
        QStringList firstThree;
        for (const QByteArray &eml : m_smtp->receivedMessages().mid(0, 3))
            firstThree.append(header(eml, "Subject"));
        firstThree.sort();
        QCOMPARE(firstThree, (QStringList{u"Row 0"_s, u"Row 1"_s, u"Row 2"_s}));
        outbox().stop();
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        for (const auto &provider : providers)
            awaitTask(std::static_pointer_cast<imap::IMAPProvider>(provider)->smtpProvider()->disconnect());
        for (int i = 0; i < 5; ++i)
            m_db->execute(u"DELETE FROM accounts WHERE id = ?"_s, {DatabaseValue(u"acct%1"_s.arg(i))});
    }
};

ORVANE_TEST_CLASS(OutboxDeliveryTests)
#include "OutboxDeliveryTests.moc"
