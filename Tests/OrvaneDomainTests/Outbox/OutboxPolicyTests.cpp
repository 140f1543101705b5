/*
 * Checks what happens to a draft with health information, from the stored policy and the scan
 * switch to the alert, the error, the log and the audit file. A draft reaches the check by two
 * roads: the preflight takes an account id and returns an optional alert, while the enforcement
 * takes a loaded account and throws to stop the send. The cases share one database, but the
 * outbox, the two settings and the audit file are reset before each case, since leftovers would
 * change the decisions and the expected lines.
 */
#include "LogRecorder.h"
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString accountID = u"acct-clinic"_s;
// What the scanner advises for a medical record number, the PHI of every
// draft below.
const QString recordAdvice =
    u"CRITICAL: This email likely contains identifiable patient health information. "
    "Consider removing medical record numbers before sending. "
    "Consider using a secure messaging platform for this communication."_s;

// Where a draft carries its health information, if anywhere.
ComposeDraft makeDraft(const QString &kind)
{
    // A kind that matches no branch, such as "clean", keeps this harmless text and gives the
    // scanner nothing to find.
    ComposeDraft draft;
    draft.from = EmailAddress{.address = u"dr@example.org"_s};
    draft.subject = u"Follow-up"_s;
    draft.textBody = u"See you Tuesday."_s;
    if (kind == u"body")
        draft.textBody = u"Chart for MRN: 1234567 attached."_s;
    else if (kind == u"attachment")
        draft.attachments.append(DraftAttachment{.filename = u"MRN 1234567.pdf"_s, .mimeType = u"application/pdf"_s});
    else if (kind == u"htmlTag")
        // Only found because the policy scans the HTML with its tags.
        draft.htmlBody = u"<p>See you.</p><img alt=\"MRN: 1234567\">"_s;
    return draft;
}

// One line of the audit file as "event|detail|account".
QStringList auditFile()
{
    QFile file(SecurityAuditLog::logFileURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A newline at the end of the file makes split() give one empty last piece, which is no
        // entry.
        if (line.isEmpty())
            continue;
        const std::optional<SecurityAuditEntry> entry = SecurityAuditJSON::decodeLine(line);
        // A line that does not decode stays in the list, so the compare fails and shows it.
        lines.append(entry ? u"%1|%2|%3"_s.arg(toString(entry->event), entry->detail, entry->accountID.value_or(u"-"_s))
                           : u"unreadable: "_s + QString::fromUtf8(line));
    }
    return lines;
}

// The line expected for a find, in the format of auditFile(). It holds the advice text, not the
// matched number.
QString detected()
{
    return u"phiDetected|PHIPA scan detected PHI in outgoing draft: "_s + recordAdvice + u'|' + accountID;
}

// Expected after detected(), not in place of it, when the policy is block.
QString blocked()
{
    return u"phiSendBlocked|PHIPA policy blocked outgoing draft: "_s + recordAdvice + u'|' + accountID;
}

} // namespace

// The outgoing health-information policy over the real encrypted database
// and the real audit file.
class OutboxPolicyTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_database;

    // Asked for anew on each use, because init() resets the process outbox and a kept reference
    // could outlive it.
    OutboxManager &outbox() { return test::processOutbox(); }

    // A fresh, empty audit file.
    void restartAudit()
    {
        // Closed before the remove, or the log could go on writing to the deleted file.
        SecurityAuditLog::shared().close();
        QFile::remove(SecurityAuditLog::logFileURL());
        SecurityAuditLog::shared().initialize();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Open before the store, whose key's events would otherwise wait for
        // the first file a case reads.
        restartAudit();
        m_database = std::make_unique<OutboxDatabase>();
        m_database->insert(testAccount(accountID, u"dr@example.org"_s));
    }

    void cleanupTestCase()
    {
        // The outbox goes first, as it works on the database that m_database closes.
        test::resetProcessOutbox();
        SecurityAuditLog::shared().close();
        m_database.reset();
    }

    void init()
    {
        test::resetProcessOutbox();
        // Removed, not set to false: a switch that was never set scans, while one that is off does
        // not.
        UserDefaults::standard().remove(OutboxManager::scanOutgoingKey());
        UserDefaults::standard().remove(OutboxManager::clinicalEmailsKey());
        restartAudit();
    }

    void decisionTable_data()
    {
        QTest::addColumn<QString>("scanSwitch"); // "never set", "on" or "off"
        QTest::addColumn<QString>("policy");     // empty: no entry
        QTest::addColumn<QString>("draft");      // where the PHI is; "clean" for none
        QTest::addColumn<QStringList>("audit");
        QTest::addColumn<QString>("answer");     // alert severity; empty: none

        // An entry forces a scan even with the switch off. On a find, allow only audits it, warn
        // also returns an alert, and block adds a second audit line; having no entry acts like
        // warn. The clean drafts leave no audit line and no alert.
        const QStringList none;
        QTest::newRow("off, no entry: not scanned") << "off" << "" << "body" << none << "";
        QTest::newRow("never set, no entry, clean") << "never set" << "" << "clean" << none << "";
        QTest::newRow("never set, no entry, PHI") << "never set" << "" << "body" << QStringList{detected()}
                                                  << "warning";
        QTest::newRow("on, no entry, PHI in HTML tags") << "on" << "" << "htmlTag" << QStringList{detected()}
                                                        << "warning";
        QTest::newRow("off, allow, clean") << "off" << "allow" << "clean" << none << "";
        QTest::newRow("off, allow, PHI") << "off" << "allow" << "body" << QStringList{detected()} << "";
        QTest::newRow("on, warn, PHI") << "on" << "warn" << "body" << QStringList{detected()} << "warning";
        QTest::newRow("off, block, PHI in a file name")
            << "off" << "block" << "attachment" << QStringList{detected(), blocked()} << "blocking";
        QTest::newRow("on, block, clean") << "on" << "block" << "clean" << none << "";
    }

    // Each row runs both roads to the check, the compose preflight and the
    // send-time enforcement, and expects the same audit trail from each.
    void decisionTable()
    {
        QFETCH(QString, scanSwitch);
        QFETCH(QString, policy);
        QFETCH(QString, draft);
        QFETCH(QStringList, audit);
        QFETCH(QString, answer);

        // For "never set" the key stays absent, as init() left it.
        if (scanSwitch != u"never set")
            UserDefaults::standard().set(OutboxManager::scanOutgoingKey(), scanSwitch == u"on");
        if (!policy.isEmpty())
            outbox().setPHIPAPolicyOverride(fromString<PHIPAPolicy>(policy), accountID);

        const std::optional<PHIPAAlert> alert = awaitTask(outbox().preflightPHIPAPolicy(accountID, makeDraft(draft)));
        if (answer.isEmpty()) {
            QVERIFY(!alert);
        } else {
            QVERIFY(alert);
            QCOMPARE(toString(alert->severity), answer);
            QCOMPARE(alert->message, recordAdvice);
            QCOMPARE(alert->accountID, accountID);
        }
        QCOMPARE(auditFile(), audit);

        // Without this, the file would still hold the preflight's lines at the second compare.
        restartAudit();
        LogRecorder log;
        const Account account = awaitTask(outbox().loadAccount(accountID));
        try {
            awaitTask(outbox().enforcePHIPAPolicy(account, makeDraft(draft)));
            // Reached only if nothing was thrown, which is right for each answer but "blocking".
            QVERIFY2(answer != u"blocking", "a blocked draft was let through");
        } catch (const MailProviderError &error) {
            QCOMPARE(answer, u"blocking"_s);
            QCOMPARE(error.kind(), MailProviderError::Kind::sendFailed);
            QCOMPARE(error.description(), u"Send failed: "_s + recordAdvice);
        }
        const QString warning = u"PHIPA warning for account "_s + accountID + u": "_s + recordAdvice;
        // Only the warn outcome logs this line, once. The recorder starts after the preflight, so
        // the count is the enforcement's alone.
        QCOMPARE(log.count(warning, QtCriticalMsg), answer == u"warning" ? 1 : 0);
        QCOMPARE(auditFile(), audit);
    }

    void matchedTextNeverReachesTheAudit()
    {
        outbox().setPHIPAPolicyOverride(PHIPAPolicy::block, accountID);
        awaitTask(outbox().preflightPHIPAPolicy(accountID, makeDraft(u"body"_s)));
        SecurityAuditLog::shared().close();
        QFile file(SecurityAuditLog::logFileURL());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // Shows that the file was written at all; an empty one would pass the next check too.
        QVERIFY(written.contains("phiSendBlocked"));
        QVERIFY(!written.contains("1234567"));
    }

    void preflightForAnUnknownAccountScansNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("no such account") << u"acct-missing"_s;
        QTest::newRow("empty id") << QString();
    }

    void preflightForAnUnknownAccountScansNothing()
    {
        QFETCH(QString, id);
        // An entry would force a scan if the preflight got that far.
        outbox().setPHIPAPolicyOverride(PHIPAPolicy::block, id);
        try {
            awaitTask(outbox().preflightPHIPAPolicy(id, makeDraft(u"body"_s)));
            QFAIL("the preflight passed without an account");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::authenticationRequired);
            QCOMPARE(error.description(), u"Authentication is required."_s);
        }
        // The draft does hold PHI, so a scan would have left a phiDetected line here.
        QCOMPARE(auditFile(), QStringList());
    }

    void policyMapEntries()
    {
        const Account account = testAccount(accountID, u"dr@example.org"_s);
        QCOMPARE(toString(outbox().phipaPolicy(account)), u"warn"_s);

        QSignalSpy changes(&outbox(), &OutboxManager::phipaPolicyOverridesChanged);
        // Clearing an entry that is not there changes nothing and sends no signal.
        outbox().setPHIPAPolicyOverride(std::nullopt, accountID);
        QCOMPARE(changes.count(), 0);
        QVERIFY(outbox().phipaPolicyOverrides().isEmpty());

        outbox().setPHIPAPolicyOverride(PHIPAPolicy::allow, u"no-such-account"_s);
        outbox().setPHIPAPolicyOverride(PHIPAPolicy::block, accountID);
        outbox().setPHIPAPolicyOverride(PHIPAPolicy::allow, accountID);
        QCOMPARE(toString(outbox().phipaPolicy(account)), u"allow"_s);
        QVERIFY(outbox().phipaPolicyOverrides().value(u"no-such-account"_s) == PHIPAPolicy::allow);
        outbox().setPHIPAPolicyOverride(std::nullopt, accountID);
        QCOMPARE(toString(outbox().phipaPolicy(account)), u"warn"_s);
        // Four real changes: allow for the id without an account, block, allow in its place, and
        // the removal. The first clear does not count.
        QCOMPARE(changes.count(), 4);
    }

    void clinicalAccountsAreBlockedAsSoonAsTheyAppear()
    {
        UserDefaults::standard().set(OutboxManager::clinicalEmailsKey(),
                                     u" Clinic@Example.org,, ,other@example.org ,"_s);
        AccountManager accounts(DatabaseManager::shared(), test::processRepository().changes());
        // These accounts exist before the outbox follows the list, so "early" shows that following
        // also covers accounts already present.
        accounts.replaceAccounts(QList<Account>{testAccount(u"early"_s, u"OTHER@example.org"_s),
                                  testAccount(u"plain"_s, u"plain@example.org"_s)});
        outbox().followAccounts(accounts);
        // Compared as a whole map: "plain" and the blank pieces must add no entry.
        QVERIFY(outbox().phipaPolicyOverrides() == (QHash<QString, PHIPAPolicy>{{u"early"_s, PHIPAPolicy::block}}));

        // Added while the program runs: blocked at once, not from the next launch.
        awaitTask(accounts.addAccount(testAccount(u"added"_s, u"clinic@example.org"_s)));
        QVERIFY(outbox().phipaPolicyOverrides().value(u"added"_s) == PHIPAPolicy::block);

        // A restore that brings the account back under a new id.
        accounts.replaceAccounts(QList<Account>{testAccount(u"restored"_s, u"clinic@example.org"_s)});
        QVERIFY(outbox().phipaPolicyOverrides().value(u"restored"_s) == PHIPAPolicy::block);
        QVERIFY(!outbox().phipaPolicyOverrides().contains(u"plain"_s));

        // Awaited here because the manager is local and is destroyed when the case ends.
        awaitTask(accounts.shutdown());
    }
};

ORVANE_TEST_CLASS(OutboxPolicyTests)
#include "OutboxPolicyTests.moc"
