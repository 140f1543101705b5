/*
 * Delivers one phishing-style mail and one ordinary mail to Dovecot, syncs both with the real
 * SecuritySentinel among the services, and reads the verdict from the captured log. The sentinel
 * is put in m_services before buildState() runs, and the recorder is created just before the sync
 * whose lines it has to catch.
 */
#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Security/SecuritySentinel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The security phase with the real sentinel, over mail synced from Dovecot.
class SecurityDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

private Q_SLOTS:
    void aPressingSubjectIsReportedOnce()
    {
        m_services.securitySentinel = std::make_shared<SecuritySentinel>(DatabaseManager::shared());
        buildState();
        // The subject as mail clients write it: an encoded word with the dash.
        QVERIFY(deliver("From: Desk <desk@bank-notice.example>\r\nTo: alice@example.org\r\n"
                        "Subject: =?UTF-8?Q?Your_account_will_be_suspended_=E2=80=94_verify_your_account?=\r\n"
                        "Message-ID: <warn@bank-notice.example>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\n"
                        "Sign in at once.\r\n"));
        QVERIFY(deliver("From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Lunch on Friday?\r\n"
                        "Message-ID: <lunch@example.org>\r\nDate: Tue, 14 Nov 2023 09:05:00 +0100\r\n\r\nNoon?\r\n"));
        LogRecorder log;
        sync();
        // Comparing the whole list checks both mails at once: a repeated report, or one for the
        // lunch mail, would add an entry and fail.
        QCOMPARE(log.matching(u"Security:"_s),
                 QStringList{u"Security: 1 threat(s) in message "_s + idOf(u"<warn@bank-notice.example>"_s)});
    }
};

ORVANE_TEST_CLASS(SecurityDovecotTests)
#include "SecurityDovecotTests.moc"
