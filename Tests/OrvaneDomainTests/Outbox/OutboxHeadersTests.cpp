/*
 * Checks the headers that OutboxManager makes for outgoing mail, calling its static functions
 * directly with no database. One data-driven test covers the Message-ID and how its domain comes
 * from the sender's address; the other covers the receipt and expiry headers.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/App/AppConstants.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The Message-ID and the read-receipt and expiry headers of outgoing mail.
class OutboxHeadersTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageIDDomain_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("domain");
        const QString fallback = AppConstants::bundleIdentifier();
        QTest::newRow("upper-case domain, blanks around") << u" me@Example.ORG \n"_s << u"example.org"_s;
        QTest::newRow("two at signs: after the last") << u"a@b@Host.net"_s << u"host.net"_s;
        QTest::newRow("no at sign: the whole address") << u" Local "_s << u"local"_s;
        // An empty piece after the at sign is passed over, so the text before it serves; the blank
        // piece in the last row is taken, trims to nothing and leaves the fallback.
        QTest::newRow("trailing at sign: the text before") << u"Me@"_s << u"me"_s;
        QTest::newRow("empty") << QString() << fallback;
        QTest::newRow("a lone at sign") << u"@"_s << fallback;
        QTest::newRow("blank last piece") << u"me@  "_s << fallback;
    }

    void messageIDDomain()
    {
        QFETCH(QString, from);
        QFETCH(QString, domain);
        // The left part is an upper-case version 4 UUID. The domain group takes anything, so a
        // wrong domain fails at the compare below and shows its text.
        static const QRegularExpression form(
            u"^<([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})@(.*)>$"_s);
        const QString first = OutboxManager::makeRfc5322MessageID(from);
        const QRegularExpressionMatch match = form.match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        QCOMPARE(match.captured(2), domain);
        // Same sender, new ID: the UUID is made per call.
        QVERIFY(OutboxManager::makeRfc5322MessageID(from) != first);
    }

    void extraHeaders()
    {
        Message row;
        row.fromAddress = u"me@example.org"_s;
        row.fromName = u"Me"_s;
        QVERIFY(OutboxManager::extraHeaders(row).isEmpty());

        row.requestReadReceipt = true;
        // The 999 ms must be cut, not rounded up to 09:30:01.
        row.expirationDate = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0, 999), Qt::UTC);
        QCOMPARE(OutboxManager::extraHeaders(row),
                 (QMap<QString, QString>{{u"Disposition-Notification-To"_s, u"me@example.org"_s},
                                         {u"X-Expires"_s, u"2026-03-01T09:30:00Z"_s}}));

        row.requestReadReceipt = false;
        // expirationDate is still set, so this also shows that expiresAt wins. 01:00 at an offset
        // of 3600 s is 00:00 UTC.
        row.expiresAt = QDateTime(QDate(2026, 3, 2), QTime(1, 0), QTimeZone(3600));
        QCOMPARE(OutboxManager::extraHeaders(row),
                 (QMap<QString, QString>{{u"X-Expires"_s, u"2026-03-02T00:00:00Z"_s}}));
    }
};

ORVANE_TEST_CLASS(OutboxHeadersTests)
#include "OutboxHeadersTests.moc"
